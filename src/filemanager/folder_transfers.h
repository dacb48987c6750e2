#pragma once

#include "ftp/folder_copy.h"
#include "ftp/wait_point.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <QTimer>

#include <memory>

class BrowsingFtpClient;
class CopyQueuePanel;
class FileManagerWindow;
class QAction;
class QContextMenuEvent;
class QMessageBox;
class SuiPopupMenu;

// Whole-folder copies in an FTP window: the list's popup menu ("Download Folder...", "Upload
// Folder..."), files and folders dropped on the list from the desktop, the overwrite question,
// and the feedback of a running copy (a line per file, the bar over all its bytes, rate and
// time left in the bar's tooltip, the queue of its files under the list). The copying itself is
// FolderCopy's, over as many sessions as the window's "Connections" says.
class FolderTransfers : public QObject
{
    Q_OBJECT
public:
    explicit FolderTransfers(FileManagerWindow& window);
    ~FolderTransfers() override;

    SuiPopupMenu* FolderMenu;
    QAction* DownloadFolder;
    QAction* UploadFolder;

    bool running() const { return m_copy.running(); }
    // The copy itself, for its settings (retries and their waits).
    FolderCopy& copy() { return m_copy; }
    // "Abort" during a copy: it stops at once, in the middle of the running file.
    void abort() { m_copy.abort(); }

    // The directory row the menu was opened on (else the selected one) into a chosen folder.
    QCoro::Task<> downloadFolderClick();
    // The folder `name` of the server's current directory into a chosen folder.
    QCoro::Task<> downloadFolder(QString name);
    // Files and folders of the server's current directory, by name, into one chosen folder.
    QCoro::Task<> downloadEntries(QStringList names);
    // A chosen local folder into the server's current directory.
    QCoro::Task<> uploadFolderClick();
    // Files and folders into the server's current directory; the list is refreshed once after.
    QCoro::Task<> uploadPaths(QStringList paths);
    // The queue's "Stop": the selected files of the running copy stop, the others go on.
    void stopSelected();
    // "Retry Failed": the files the last copy left failed or stopped, as a copy of their own.
    QCoro::Task<> retryFailed();

    // A time as the copies' tooltips and the desktop's notices show it: "45 s", "9 min 05 s",
    // "2 h 03 min".
    static QString durationText(qint64 seconds);
    // The bar's tooltip while a copy runs: "69.0 MB/s, 45 s left".
    static QString rateText(qint64 done, qint64 total, qint64 elapsedMs);
    // ... and while the tree is listed: "Listing: 120 folders, 4,312 files".
    static QString listingText(qint64 folders, qint64 files);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMenu(const QContextMenuEvent& request, bool onRows);
    QCoro::Task<> runCopy(std::function<QCoro::Task<FolderCopy::Summary>()> copy, bool refreshAfter);
    void applyProgress();
    void updateQueueButtons();
    // The overwrite question, its answer awaited.
    QCoro::Task<FolderCopy::Overwrite> askOverwrite(QString path);

    FileManagerWindow& m_window;
    BrowsingFtpClient& m_client;
    FolderCopy m_copy;
    QString m_menuRow;  // name of the directory row under the menu
    QTimer m_progressTimer;
    bool m_progressPending = false;
    bool m_queuePending = false;
    bool m_copying = false;       // from a copy's start to the end of its feedback
    bool m_refreshAfter = false;  // the last copy's: whether the list is refreshed after it
    CopyQueuePanel* m_panel = nullptr;  // a child of the window
    qint64 m_done = 0;
    qint64 m_total = 0;
    QString m_savedToolTip;
    QString m_listingText;  // while the tree is listed
    QString m_waitingText;  // while a retry waits
    bool m_gone = false;    // being destroyed
    std::unique_ptr<QMessageBox> m_question;  // while the overwrite question is open
    WaitPoint m_answered;  // for its answer
};
