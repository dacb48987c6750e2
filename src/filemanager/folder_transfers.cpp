/*
 * Drives folder copies for one FTP window and shows their progress, while FolderCopy does the
 * copying itself. Menu commands, drops on the list and the Retry button all lead to runCopy, which
 * holds the window's commands, awaits the copy, restores the bar and lists the folder again after
 * an upload. Meanwhile the copy's callbacks note numbers and texts in members, and applyProgress
 * carries them to the bar, its tooltip and the queue panel, usually when a short timer fires. The
 * object keeps references to the window and its client, so both must exist before it and outlive
 * it.
 */
#include "filemanager/folder_transfers.h"

#include "filemanager/copy_queue_panel.h"
#include "filemanager/file_manager_window.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/listing_parser.h"
#include "platform/dialogs.h"
#include "platform/failure.h"
#include "platform/scope_exit.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "skin/controls_hold.h"
#include "skin/popup_menu.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>


namespace {

// Local files among the dropped URLs; nothing when any of them is not one.
QStringList localPaths(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        // One remote URL rejects the whole drop, so a mixed selection is never uploaded in part.
        if (!url.isLocalFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

// Cancel leaves the switch for the final return, so a value outside the listed cases also cancels
// instead of overwriting.
FolderCopy::Overwrite overwrite(Dialogs::OverwriteAnswer answer)
{
    switch (answer) {
    case Dialogs::OverwriteAnswer::Replace:
        return FolderCopy::Overwrite::Replace;
    case Dialogs::OverwriteAnswer::SkipExisting:
        return FolderCopy::Overwrite::Skip;
    case Dialogs::OverwriteAnswer::Cancel:
        break;
    }
    return FolderCopy::Overwrite::Cancel;
}

} // namespace

FolderTransfers::FolderTransfers(FileManagerWindow& window)
    : m_window(window)
    , m_client(*window.client())
    , m_copy(*window.client(), FolderCopy::Events{
                                   // A line per file: in the pane's batches, as the blocks' lines go.
                                   [this](const QString& line) { m_window.Memo1->appendDeferred(line); },
                                   [this](qint64 done, qint64 total) {
                                       // The first bytes end the listing phase: with this text
                                       // empty, applyProgress shows the rate instead of the
                                       // counts.
                                       m_listingText.clear();
                                       m_done = done;
                                       m_total = total;
                                       m_progressPending = true;
                                       // A running timer is left alone. Restarting it on each
                                       // block would push the timeout back, and a fast transfer
                                       // could keep the bar from ever moving.
                                       if (!m_progressTimer.isActive())
                                           m_progressTimer.start();
                                   },
                                   [this](QString path) { return askOverwrite(std::move(path)); },
                                   [this](qint64 folders, qint64 files) {
                                       m_listingText = listingText(folders, files);
                                       m_progressPending = true;
                                       if (!m_progressTimer.isActive())
                                           m_progressTimer.start();
                                   },
                                   [this](const QString& text) {
                                       // A wait may bring no further events, so the text is shown
                                       // at once and not on the timer. An empty text gives the
                                       // tooltip back to the listing counts or the rate.
                                       m_waitingText = text;
                                       m_progressPending = true;
                                       applyProgress();
                                   },
                                   // Per block too: the panel reads the queue on the bar's timer.
                                   [this] {
                                       // Kept apart from m_progressPending, so a change in the
                                       // queue alone refreshes the panel without touching the bar.
                                       m_queuePending = true;
                                       if (!m_progressTimer.isActive())
                                           m_progressTimer.start();
                                   },
                               })
{
    FolderMenu = new SuiPopupMenu(QStringLiteral("FolderMenu"), &window);
    DownloadFolder = FolderMenu->addItem(QStringLiteral("DownloadFolder"), QStringLiteral("Download Folder..."));
    UploadFolder = FolderMenu->addItem(QStringLiteral("UploadFolder"), QStringLiteral("Upload Folder..."));
    connectGuardedTask(DownloadFolder, &QAction::triggered, this, [this](bool) { return downloadFolderClick(); });
    connectGuardedTask(UploadFolder, &QAction::triggered, this, [this](bool) { return uploadFolderClick(); });

    m_panel = new CopyQueuePanel(m_copy.queue(), &window);
    m_panel->hide();
    // The window only borrows this pointer; the destructor clears it before deleting the panel.
    window.QueuePanel = m_panel;
    connect(m_panel->CloseButton, &QPushButton::clicked, this, [this] { m_window.showQueue(false); });
    connect(m_panel->StopButton, &QPushButton::clicked, this, [this] { stopSelected(); });
    connectGuardedTask(m_panel->RetryButton, &QPushButton::clicked, this, [this](bool) { return retryFailed(); });
    connect(m_panel, &CopyQueuePanel::selectionChanged, this, [this] { updateQueueButtons(); });
    // Whether Retry is enabled depends on the hold as well as on the queue, so each change of the
    // hold needs another pass.
    connect(&window.commands(), &HeldControls::heldChanged, this, [this] { updateQueueButtons(); });
    updateQueueButtons();

    // The menu comes from the mouse on the rows (the viewport) and from the keyboard's menu key
    // on the list itself.
    SuiListView* list = window.listView();
    list->setAcceptDrops(true);
    list->viewport()->setAcceptDrops(true);
    list->viewport()->installEventFilter(this);
    list->installEventFilter(this);

    m_progressTimer.setSingleShot(true);
    // The same interval as the log pane's flush, so the bar and the deferred lines advance at one
    // pace.
    m_progressTimer.setInterval(LogPane::FlushIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { applyProgress(); });
}

FolderTransfers::~FolderTransfers()
{
    // A copy waiting (for the server, or before a retry) unwinds now, while the timer and the
    // window it would touch are still there; it touches neither on the way out.
    m_gone = true;
    m_progressTimer.stop();
    m_answered.cancel();
    m_copy.cancel();
    // The panel reads the copy's queue: it goes with it.
    m_window.QueuePanel = nullptr;
    // The panel is a child of the window, which would otherwise delete it only later, after the
    // queue it reads is gone. Deleting a child early is fine in Qt, as it removes itself from its
    // parent.
    delete m_panel;
}

QCoro::Task<FolderCopy::Overwrite> FolderTransfers::askOverwrite(QString path)
{
    // Brings the bar and the log up to date first, since they stand still while the question is
    // open.
    applyProgress();
    const Dialogs::OverwriteRequest request{path};
    if (const std::optional<Dialogs::OverwriteAnswer> answer = Dialogs::handledOverwrite(request))
        co_return overwrite(*answer);
    // Shown, not run: the copy waits here while the event loop (and every other window's
    // work) goes on; the window's destructor ends the wait with a cancellation.
    m_question = Dialogs::overwriteBox(&m_window, request);
    connect(m_question.get(), &QDialog::finished, &m_answered, [this] { m_answered.wake(); });
    // A wake left from an earlier question would end the wait before this one is answered.
    m_answered.clearPending();
    m_question->show();
    co_await m_answered.wait(-1);
    // The answer is read from the box, so this has to precede the reset.
    const Dialogs::OverwriteAnswer answer = Dialogs::overwriteAnswer(*m_question);
    m_question.reset();
    co_return overwrite(answer);
}

// Shows the two largest units, the smaller one padded to two digits: 59 gives "59 s", 125 gives "2
// min 05 s", and 3725 gives "1 h 02 min", its 5 seconds dropped.
QString FolderTransfers::durationText(qint64 seconds)
{
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" s");
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

// Uses the average rate since the start, not the current one. With 1000 of 2500 bytes done after
// 1000 ms, the rate is 1000 bytes a second and the remaining 1.5 s round to "2 s left".
QString FolderTransfers::rateText(qint64 done, qint64 total, qint64 elapsedMs)
{
    // Also keeps both divisions below from dividing by zero.
    if (done <= 0 || elapsedMs <= 0)
        return QStringLiteral("Starting");
    const double rate = double(done) * 1000.0 / double(elapsedMs);
    // If more arrived than the total announced, the remainder is clamped to zero, giving "0 s
    // left" and not a negative time.
    const qint64 left = qint64((double(std::max<qint64>(0, total - done)) / rate) + 0.5);
    return FolderCopy::formatBytes(qint64(rate)) + QStringLiteral("/s, ") + durationText(left) + QStringLiteral(" left");
}

// Each noun follows its own number: 1 folder and 3 files read "Listing: 1 folder, 3 files".
QString FolderTransfers::listingText(qint64 folders, qint64 files)
{
    return QStringLiteral("Listing: %1 %2, %3 %4")
        .arg(FolderCopy::count(folders), folders == 1 ? QStringLiteral("folder") : QStringLiteral("folders"),
             FolderCopy::count(files), files == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

// Picks the row the menu is for and remembers its name for downloadFolderClick. onRows says the
// request came from the viewport, whose coordinates itemAt expects.
void FolderTransfers::showMenu(const QContextMenuEvent& request, bool onRows)
{
    if (m_window.commands().held())
        return;
    SuiListView* list = m_window.listView();
    QTreeWidgetItem* row = nullptr;
    QPoint at = request.pos();
    if (onRows && request.reason() != QContextMenuEvent::Keyboard) {
        row = list->itemAt(at);
        // A click on one of several selected rows keeps them selected, for the commands on all.
        if (row && !row->isSelected()) {
            list->clearSelection();
            row->setSelected(true);
            list->setCurrentItem(row);
        }
    } else {
        // From the keyboard: the row the keyboard is on.
        row = list->currentItem() ? list->currentItem() : list->selected();
        at = row ? list->visualItemRect(row).center() : QPoint(0, 0);
    }
    const bool directory = row && Listing::isDirectory(row->text(2));
    // The name as listed is kept, not the caption, which may show blanks and control bytes
    // differently. It stays empty for a file or no row.
    m_menuRow = directory ? FileManagerWindow::rowName(row) : QString();
    DownloadFolder->setEnabled(directory);
    // A position taken from the viewport or from a row is in viewport coordinates and needs
    // mapping. Only a request on the list itself with no row uses the event's own global position.
    FolderMenu->popup(onRows || row ? list->viewport()->mapToGlobal(at) : request.globalPos());
}

bool FolderTransfers::eventFilter(QObject* watched, QEvent* event)
{
    SuiListView* list = m_window.listView();
    if (event->type() == QEvent::ContextMenu && (watched == list || watched == list->viewport())) {
        // The event is consumed even when showMenu declines because commands are held, so no other
        // menu appears in its place.
        showMenu(*static_cast<QContextMenuEvent*>(event), watched == list->viewport());
        return true;
    }
    if (watched != list->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Qt's drag enter and drag move events both derive from QDropEvent, so one cast serves the
        // two cases.
        auto* drag = static_cast<QDropEvent*>(event);
        if (!m_window.commands().held() && !localPaths(drag->mimeData()).isEmpty()) {
            // Forces a copy whatever the source proposed; after a move the source could delete the
            // user's local files.
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Read now, as the mime data belongs to the drag and may be gone when the deferred upload
        // starts.
        const QStringList paths = localPaths(drop->mimeData());
        if (paths.isEmpty() || m_window.commands().held()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The desktop's drag ends first; the copy then runs from the event loop. Should another
        // command have started on this connection meanwhile, the drop is dropped with a line.
        QTimer::singleShot(0, this, [this, paths] {
            if (m_window.commands().held()) {
                m_window.Memo1->appendLine(QStringLiteral("Nothing uploaded: the connection was busy when the files were dropped"));
                return;
            }
            GuardedTask::run([this, paths] { return uploadPaths(paths); });
        });
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

void FolderTransfers::applyProgress()
{
    // askOverwrite, the waiting callback and runCopy call this directly too, so a timeout still
    // due is dropped as already served.
    m_progressTimer.stop();
    // The exchange clears the flag even while the panel is hidden, so hidden changes do not pile
    // up; runCopy refreshes the panel when the copy ends.
    if (std::exchange(m_queuePending, false) && m_panel->isVisible())
        m_panel->refresh();
    if (!m_progressPending)
        return;
    m_progressPending = false;
    const auto [max, position] = SuiProgressBar::scaled(m_total, m_done);
    m_window.ProgressBar1->setMax(max);
    m_window.ProgressBar1->setPosition(position);
    // Until the bar knows every byte, its tooltip counts what the listing found.
    if (!m_waitingText.isEmpty())
        m_window.ProgressBar1->setToolTip(m_waitingText);
    else
        m_window.ProgressBar1->setToolTip(m_listingText.isEmpty() ? rateText(m_done, m_total, m_copy.elapsedMs()) : m_listingText);
    m_window.Memo1->flush();
}

// The shared path of every copy. The factory is called only after the checks and the setup, so no
// operation starts on a busy connection. refreshAfter is set for uploads, which change the listed
// folder.
QCoro::Task<> FolderTransfers::runCopy(std::function<QCoro::Task<FolderCopy::Summary>()> copy, bool refreshAfter)
{
    // Checked before anything is changed, so a refused call leaves the bar, tooltip and queue of
    // the running copy as they are.
    if (m_copy.running() || m_client.busy())
        throw Failure(QStringLiteral("The FTP connection is busy with another command; wait for it or abort it"));
    m_savedToolTip = m_window.ProgressBar1->toolTip();
    m_window.ProgressBar1->setMin(0);
    m_window.ProgressBar1->setToolTip(rateText(0, 0, 0));
    m_progressPending = false;
    m_listingText.clear();
    // Read once per run: a choice made in the Connections menu later counts from the next copy.
    m_copy.connections = m_window.connections();
    m_refreshAfter = refreshAfter;
    m_copying = true;
    m_panel->model().restart();
    m_window.showQueue(true);
    // The window's commands wait from the copy's first operation to the refresh after its last.
    const ControlsHold hold(m_window.commands());
    // C++ does not allow co_await inside a catch handler, so the failure is carried out of it and
    // dealt with after the block, where the refresh can be awaited.
    std::exception_ptr failed;
    FolderCopy::Summary result;
    {
        // Runs however the block is left, also for exceptions other than Failure, which are not
        // caught below and leave runCopy right after it.
        ScopeExit restore{[this, &failed] {
            if (m_gone)
                return;
            m_waitingText.clear();
            applyProgress();
            // Set after applyProgress, which would otherwise put the last pending position and
            // tooltip back.
            m_window.ProgressBar1->setPosition(0);
            m_window.ProgressBar1->setToolTip(m_savedToolTip);
            m_window.Memo1->flush();
            // The queue stays in view while it shows what did not arrive.
            m_panel->refresh();
            const CopyQueue& queue = m_copy.queue();
            // Hides the queue only when every file is done or skipped: of 10 files, 7 done, 2
            // skipped and 1 failed make 9, so it stays. An empty queue without a failure is hidden
            // too.
            if (!failed && queue.count(CopyQueue::State::Done) + queue.count(CopyQueue::State::Skipped) == queue.count())
                m_window.showQueue(false);
            // Cleared before updateQueueButtons, which keeps Retry hidden while it is set.
            m_copying = false;
            updateQueueButtons();
        }};
        try {
            result = co_await copy();
        } catch (const Failure&) {
            failed = std::current_exception();
        }
    }
    if (failed) {
        try {
            std::rethrow_exception(failed);
        } catch (const Failure& failure) {
            m_window.tellDesktop(m_copy.elapsedMs(), QStringLiteral("Folder copy failed: ") + failure.message());
        }
    } else {
        m_window.tellDesktop(result.milliseconds, FolderCopy::summaryLine(result));
    }
    if (failed) {
        // What arrived before the failure is shown, but the failure is what gets reported.
        if (refreshAfter && m_client.connected()) {
            // A failing refresh must not replace the copy's own failure, which is rethrown below.
            try {
                co_await m_window.list();
            } catch (const Failure&) {
            }
        }
        std::rethrow_exception(failed);
    }
    if (refreshAfter)
        co_await m_window.list();
    // Whatever was left out is reported, never passed over as a success.
    if (result.skipped > 0 && !result.aborted && !result.cancelled)
        throw Failure(FolderCopy::skipReport(result));
}

QCoro::Task<> FolderTransfers::downloadFolderClick()
{
    QString name = m_menuRow;
    // Taken once: a later trigger without a menu row falls back to the selection, not to an old
    // name.
    m_menuRow.clear();
    if (name.isEmpty()) {
        QTreeWidgetItem* row = m_window.listView()->selected();
        if (!row || !Listing::isDirectory(row->text(2)))
            co_return;
        name = FileManagerWindow::rowName(row);
    }
    co_await downloadFolder(name);
}

QCoro::Task<> FolderTransfers::downloadFolder(QString name)
{
    FolderCopy::checkFolderName(name);  // before anything is asked or sent
    if (!m_client.connected()) {
        // The client's own answer: "You must connect to your XBOX first." and "Not Connected".
        co_await m_window.currentDir();
        co_return;
    }
    const std::optional<QString> folder =
        Dialogs::chooseFolder(&m_window, Dialogs::FolderRequest{QStringLiteral("Download Folder")});
    if (!folder)
        co_return;
    const QString parent = *folder;
    // Named: g++ 12 destroys the captures of a lambda temporary in a co_await expression twice.
    std::function<QCoro::Task<FolderCopy::Summary>()> copy = [this, name, parent] { return m_copy.download(name, parent); };
    // No refresh, since a download leaves the console's folder unchanged.
    co_await runCopy(copy, false);
}

QCoro::Task<> FolderTransfers::downloadEntries(QStringList names)
{
    if (!m_client.connected()) {
        co_await m_window.currentDir();
        co_return;
    }
    const std::optional<QString> folder = Dialogs::chooseFolder(&m_window, Dialogs::FolderRequest{QStringLiteral("Download")});
    if (!folder)
        co_return;
    const QString parent = *folder;
    std::function<QCoro::Task<FolderCopy::Summary>()> copy = [this, names, parent] { return m_copy.downloadEntries(names, parent); };
    co_await runCopy(copy, false);
}

QCoro::Task<> FolderTransfers::uploadFolderClick()
{
    // Checked before the dialog, so nobody picks a folder in vain. uploadPaths checks again
    // because drops reach it directly.
    if (!m_client.connected()) {
        co_await m_window.currentDir();
        co_return;
    }
    const std::optional<QString> folder =
        Dialogs::chooseFolder(&m_window, Dialogs::FolderRequest{QStringLiteral("Upload Folder")});
    if (!folder)
        co_return;
    QStringList paths;
    paths << *folder;
    co_await uploadPaths(paths);
}

QCoro::Task<> FolderTransfers::uploadPaths(QStringList paths)
{
    if (!m_client.connected()) {
        co_await m_window.currentDir();
        co_return;
    }
    std::function<QCoro::Task<FolderCopy::Summary>()> copy = [this, paths] { return m_copy.upload(paths); };
    co_await runCopy(copy, true);
}

// Runs on a new selection, on a change of the hold and at the end of a copy. At that end runCopy
// still holds the commands, so Retry can appear but stays disabled until the release brings
// another pass.
void FolderTransfers::updateQueueButtons()
{
    const CopyQueue& queue = m_copy.queue();
    m_panel->StopButton->setEnabled(m_copy.running() && !m_panel->selectedFiles().isEmpty());
    const bool left = !m_copying && queue.count(CopyQueue::State::Failed) + queue.count(CopyQueue::State::Stopped) > 0;
    m_panel->RetryButton->setVisible(left);
    m_panel->RetryButton->setEnabled(left && m_copy.canRetryFailed() && !m_window.commands().held());
}

void FolderTransfers::stopSelected()
{
    if (!m_copy.running())
        return;
    for (const qsizetype file : m_panel->selectedFiles())
        m_copy.stopFile(file);
    // Shows the stopped files at once, without waiting for the timer.
    m_panel->refresh();
}

QCoro::Task<> FolderTransfers::retryFailed()
{
    if (!m_copy.canRetryFailed())
        co_return;
    if (!m_client.connected()) {
        co_await m_window.currentDir();
        co_return;
    }
    std::function<QCoro::Task<FolderCopy::Summary>()> copy = [this] { return m_copy.retryFailed(); };
    // Repeats the choice of the run being retried: a retried upload lists the folder again, a
    // retried download does not.
    co_await runCopy(copy, m_refreshAfter);
}
