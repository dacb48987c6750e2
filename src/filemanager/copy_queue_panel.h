#pragma once

#include "ftp/copy_queue.h"

#include <QAbstractTableModel>
#include <QWidget>

class QAction;
class QTreeView;
class SuiButton;
class SuiPopupMenu;

// A copy's files as a table: "File", "Size", "State", "Done", "Rate". The queue changes with
// every block; the table reads it only when refreshed, and then only the rows asked for, so a
// queue of a great many files costs the copy nothing while it runs.
class CopyQueueModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { File, Size, State, Done, Rate, Columns };

    explicit CopyQueueModel(const CopyQueue& queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A new copy begins: no rows until the next refresh.
    void restart();
    // As many rows as the queue holds now (files it gained are inserted; a queue that shrank,
    // being a new one, resets the table), and rows first to last read again.
    void refresh(qsizetype first, qsizetype last);

    // "Waiting", "Moving", "Done", "Skipped", "Failed", "Stopped".
    static QString stateText(CopyQueue::State state);
    // "1.20 MB/s"; empty while unknown.
    static QString rateText(qint64 bytesPerSecond);

private:
    const CopyQueue& m_queue;
    qsizetype m_rows = 0;
};

// The queue of a copy under the directory list of an FTP window: its table, and the buttons
// beside it.
class CopyQueuePanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ButtonWidth = 97;

    CopyQueuePanel(const CopyQueue& queue, QWidget* parent);

    QTreeView* view() const { return m_view; }
    CopyQueueModel& model() { return m_model; }
    // "Stop" acts on the selected rows, "Retry Failed" on the copy that ended; both are the
    // owner's to enable. The rows' menu holds "Stop" too.
    SuiButton* StopButton;
    SuiButton* RetryButton;
    SuiButton* CloseButton;
    SuiPopupMenu* RowMenu;
    QAction* StopItem;

    // The rows in view read again, the rows the queue gained added.
    void refresh();
    // Queue positions of the selected rows, in order.
    QList<qsizetype> selectedFiles() const;

signals:
    void selectionChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CopyQueueModel m_model;
    QTreeView* m_view;
};
