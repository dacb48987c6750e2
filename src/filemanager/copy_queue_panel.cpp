/*
 * Presents a copy queue as a table with buttons beside it. The model keeps a reference to the
 * queue and, of its own, only a row count; cell texts are read from the queue at the moment the
 * view asks for them. The row count trails the queue until a refresh moves it, so the view hears
 * of every added or dropped row through the model's begin and end calls. The panel works out which
 * rows are in view and refreshes those, and it passes selection changes on as its own signal, by
 * which an owner can enable the buttons.
 */
#include "filemanager/copy_queue_panel.h"

#include "ftp/folder_copy.h"
#include "skin/popup_menu.h"
#include "skin/skin.h"
#include "skin/skinned_controls.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>

CopyQueueModel::CopyQueueModel(const CopyQueue& queue, QObject* parent)
    : QAbstractTableModel(parent)
    , m_queue(queue)
{
}

// Answers with the rows announced so far, not with the queue's present count: a view must not meet
// rows that no insert or reset has told it of. A valid parent has none, as a table's cells have no
// children.
int CopyQueueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(std::min<qsizetype>(m_rows, std::numeric_limits<int>::max()));
}

int CopyQueueModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QString CopyQueueModel::stateText(CopyQueue::State state)
{
    switch (state) {
    case CopyQueue::State::Waiting:
        return QStringLiteral("Waiting");
    case CopyQueue::State::Moving:
        return QStringLiteral("Moving");
    case CopyQueue::State::Done:
        return QStringLiteral("Done");
    case CopyQueue::State::Skipped:
        return QStringLiteral("Skipped");
    case CopyQueue::State::Failed:
        return QStringLiteral("Failed");
    case CopyQueue::State::Stopped:
        return QStringLiteral("Stopped");
    }
    return QString();
}

QString CopyQueueModel::rateText(qint64 bytesPerSecond)
{
    return bytesPerSecond > 0 ? FolderCopy::formatBytes(bytesPerSecond) + QStringLiteral("/s") : QString();
}

QVariant CopyQueueModel::data(const QModelIndex& index, int role) const
{
    const qsizetype i = index.row();
    // A new copy may have emptied the queue since the last refresh: its rows wait for the next.
    if (!index.isValid() || i >= m_queue.count())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(index.column() == File || index.column() == State ? Qt::AlignLeft | Qt::AlignVCenter
                                                                                      : Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole) {
        // A failed or skipped file explains itself over the whole row, so the reason is found from
        // any column. Other rows show only the path, over the "File" column, where the column may
        // cut it.
        const CopyQueue::State state = m_queue.state(i);
        if (state == CopyQueue::State::Failed || state == CopyQueue::State::Skipped)
            return m_queue.why(i);
        return index.column() == File ? QVariant(m_queue.path(i)) : QVariant();
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case File:
        return m_queue.path(i);
    case Size:
        return FolderCopy::formatBytes(m_queue.size(i));
    case State:
        return stateText(m_queue.state(i));
    case Done:
        return FolderCopy::formatBytes(m_queue.done(i));
    case Rate:
        return rateText(m_queue.rate(i));
    default:
        return QVariant();
    }
}

QVariant CopyQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case File:
        return QStringLiteral("File");
    case Size:
        return QStringLiteral("Size");
    case State:
        return QStringLiteral("State");
    case Done:
        return QStringLiteral("Done");
    case Rate:
        return QStringLiteral("Rate");
    default:
        return QVariant();
    }
}

// Needed because refresh() knows a new queue only by its being shorter. One as long as the old or
// longer would pass for the same queue grown, and the selection would stay on rows that now mean
// other files. The reset drops selection and current row.
void CopyQueueModel::restart()
{
    beginResetModel();
    m_rows = 0;
    endResetModel();
}

// With 3 rows shown and 5 files queued, rows 3 to 4 are inserted and then the asked range is
// announced as changed. With 5 shown and 3 queued the table is reset and the range is left aside,
// since a reset makes the view read everything again.
void CopyQueueModel::refresh(qsizetype first, qsizetype last)
{
    const qsizetype count = std::min<qsizetype>(m_queue.count(), std::numeric_limits<int>::max());
    if (count < m_rows) {
        beginResetModel();
        m_rows = count;
        endResetModel();
        return;
    }
    if (count > m_rows) {
        // Qt wants the first and last new row, both included, hence count - 1; and the row count
        // may change only between the begin and end calls.
        beginInsertRows(QModelIndex(), int(m_rows), int(count - 1));
        m_rows = count;
        endInsertRows();
    }
    // With an empty queue this makes last -1, so the test below fails and no index is made for a
    // row that does not exist.
    last = std::min(last, m_rows - 1);
    if (first <= last)
        emit dataChanged(index(int(first), 0), index(int(last), Columns - 1));
}

// The model refers to the queue rather than copying it, so the queue must outlive the panel.
CopyQueuePanel::CopyQueuePanel(const CopyQueue& queue, QWidget* parent)
    : QWidget(parent)
    , m_model(queue)
{
    setObjectName(QStringLiteral("QueuePanel"));
    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("QueueView"));
    m_view->setAccessibleName(QStringLiteral("Copy queue"));
    m_view->setFont(Skin::dialogFont());
    // Every row as high as the first, so the view never asks the model for more than it shows.
    m_view->setUniformRowHeights(true);
    m_view->setRootIsDecorated(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setModel(&m_model);
    QHeaderView* header = m_view->header();
    // A tree view's header stretches its last column by default; left on, "Rate" would take part
    // of the spare width meant for "File".
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(CopyQueueModel::File, QHeaderView::Stretch);
    for (int column : {int(CopyQueueModel::Size), int(CopyQueueModel::Done), int(CopyQueueModel::Rate)})
        m_view->setColumnWidth(column, 64);
    m_view->setColumnWidth(CopyQueueModel::State, 56);

    // Only after setModel(), which gives the view a new selection model; a connection made earlier
    // would hang on the old one.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit selectionChanged(); });

    StopButton = new SuiButton(QStringLiteral("QueueStop"), QStringLiteral("Stop"), this);
    RetryButton = new SuiButton(QStringLiteral("QueueRetry"), QStringLiteral("Retry Failed"), this);
    CloseButton = new SuiButton(QStringLiteral("QueueClose"), QStringLiteral("Close"), this);
    for (SuiButton* button : {StopButton, RetryButton, CloseButton})
        button->setFont(Skin::dialogFont());
    RowMenu = new SuiPopupMenu(QStringLiteral("QueueMenu"), this);
    StopItem = RowMenu->addItem(QStringLiteral("QueueMenuStop"), QStringLiteral("Stop"));
    // The item clicks the button, so both take one path. The button is asked again here because it
    // may have been disabled while the menu stood open.
    connect(StopItem, &QAction::triggered, StopButton, [this] {
        if (StopButton->isEnabled())
            StopButton->click();
    });
    m_view->viewport()->installEventFilter(this);
    m_view->installEventFilter(this);
    setTabOrder(m_view, StopButton);
    setTabOrder(StopButton, RetryButton);
    setTabOrder(RetryButton, CloseButton);
}

// Opens the row menu for mouse and keyboard alike and returns true, so the view does not handle
// the event a second time.
bool CopyQueuePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ContextMenu || (watched != m_view && watched != m_view->viewport()))
        return QWidget::eventFilter(watched, event);
    auto* request = static_cast<QContextMenuEvent*>(event);
    QPoint at = request->pos();
    if (watched == m_view->viewport() && request->reason() != QContextMenuEvent::Keyboard) {
        // A click on one of several selected rows keeps them selected.
        const QModelIndex row = m_view->indexAt(at);
        if (row.isValid() && !m_view->selectionModel()->isRowSelected(row.row(), QModelIndex())) {
            m_view->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            m_view->setCurrentIndex(row);
        }
    } else {
        // From the keyboard there is no meaningful mouse position: the menu opens over the middle
        // of the current row, or in the top left corner without one.
        const QModelIndex current = m_view->currentIndex();
        at = current.isValid() ? m_view->visualRect(current).center() : QPoint(0, 0);
    }
    // Copied after the selection above has changed, so an owner that sets the button on
    // selectionChanged() has already done so.
    StopItem->setEnabled(StopButton->isEnabled());
    RowMenu->popup(m_view->viewport()->mapToGlobal(at));
    return true;
}

void CopyQueuePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // At a width of 500 the buttons start at 403 and the table is 395 wide, leaving a gap of 8.
    // "Close" hangs on the bottom edge, the other two on the top.
    const int buttons = width() - ButtonWidth;
    m_view->setGeometry(0, 0, std::max(0, buttons - 8), height());
    StopButton->setGeometry(buttons, 0, ButtonWidth, 19);
    RetryButton->setGeometry(buttons, 24, ButtonWidth, 19);
    CloseButton->setGeometry(buttons, height() - 19, ButtonWidth, 19);
}

// Finds the visible range from the rows at the top and bottom pixel of the viewport. When the rows
// end above the bottom, the last known row is taken; rows gained since are read through their
// insertion anyway.
void CopyQueuePanel::refresh()
{
    const QModelIndex top = m_view->indexAt(QPoint(0, 0));
    const QModelIndex bottom = m_view->indexAt(QPoint(0, m_view->viewport()->height() - 1));
    const qsizetype first = top.isValid() ? top.row() : 0;
    const qsizetype last = bottom.isValid() ? bottom.row() : m_model.rowCount() - 1;
    m_model.refresh(first, last);
}

QList<qsizetype> CopyQueuePanel::selectedFiles() const
{
    QList<qsizetype> files;
    for (const QModelIndex& row : m_view->selectionModel()->selectedRows())
        files << row.row();
    // Rows are queue positions one to one, but the selection gives them in its own order: rows 5
    // and 2 may come in that order and leave here as 2, 5.
    std::sort(files.begin(), files.end());
    return files;
}
