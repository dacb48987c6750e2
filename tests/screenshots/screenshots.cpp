// Writes one PNG per window of the program to the folder given on the command line.
#include "screenshots/screenshot_registry.h"

#include "app/application.h"
#include "app/window_set.h"
#include "filemanager/copy_queue_panel.h"
#include "filemanager/file_manager_window.h"
#include "filemanager/folder_transfers.h"
#include "skin/popup_menu.h"
#include "tools/utilities_window.h"
#include "platform/dialogs.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "skin/skinned_window.h"
#include "web/web_view.h"
#include "remote/main_remote_window.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QHeaderView>
#include <QStandardPaths>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTextStream>
#include <QWindow>

#include <cstdio>

namespace Screenshots {
namespace {
// The QUORVANE_SCREENSHOT lines call add() while the statics of their own files are being
// initialised, and the order between files is not fixed. A map at namespace scope could be used
// before it is constructed; a static inside the function is built on the first call, whoever makes
// it.
QMap<QString, std::function<void()>>& preparations()
{
    static QMap<QString, std::function<void()>> map;
    return map;
}
} // namespace

// The result is there so the macro can initialise a static bool with it, which is what makes the
// call run before main(). A second registration for the same window replaces the first, as
// QMap::insert overwrites.
bool add(const char* window, std::function<void()> prepare)
{
    preparations().insert(QString::fromLatin1(window), std::move(prepare));
    return true;
}

// An unset variable, or one that is no number, gives 0, the value the preparations test for before
// they connect.
int simulatorFtpPort() { return qEnvironmentVariableIntValue("QUORVANE_SIM_FTP_PORT"); }
int simulatorHttpPort() { return qEnvironmentVariableIntValue("QUORVANE_SIM_HTTP_PORT"); }

// Keeps painting, timers and sockets going while it waits, which a plain sleep would not. The 20
// ms limit hands control back often enough to look at the clock, but one slow event handler can
// still make the wait longer than ms.
void wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The condition is tested before the clock, so one that already holds returns true without running
// an event, and one that comes true in the last slice of events still counts even if the time is
// up by then.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace Screenshots

namespace {

// A box over the window it belongs to, as the screen shows both: the window's area, grown to
// hold the box where it sticks out.
bool grabOver(SkinnedWindow* owner, QWidget* box, const QString& file)
{
    owner->showWindow();
    box->show();
    // The native window handle is null until the box is first shown, and its contents are on
    // screen only once it is exposed. The result is ignored: after 3 seconds the picture is taken
    // as things stand.
    Screenshots::waitUntil([box] { return box->windowHandle() && box->windowHandle()->isExposed(); }, 3000);
    Screenshots::wait(400);
    // With the owner at (100, 100) sized 400x300 and the box at (50, 200) sized 200x100, the union
    // is 450x300 at (50, 100), and the margin of 8 makes it 466x316 at (42, 92).
    const QRect area = owner->frameGeometry().united(box->frameGeometry()).adjusted(-8, -8, 8, 8);
    // Window 0 stands for the whole screen. Owner and box are separate top-level windows, so
    // grabbing either by its own id would not be a picture of both.
    const QPixmap shot = box->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // Only hidden, not deleted: the box belongs to the caller, and the owner window stays shown
    // for the caller to hide.
    box->hide();
    if (!shot.save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(file));
    return true;
}

// The neXgen window in the middle of a folder upload over two sessions (the simulator moves
// 3 MB/s on each): the queue under the list with files done, moving and waiting; then the copy
// is aborted.
bool grabQueue(const QDir& out)
{
    // Relies on the connection that Form5's preparation opened. Without a simulator there is none,
    // and the queue's picture is left out.
    if (!Form5 || !Form5->client()->connected())
        return false;
    // The folder is deleted when this function returns, so the upload reading from it must have
    // ended by then; the abort and the loop after it see to that.
    QTemporaryDir source;
    const QString saves = source.filePath(QStringLiteral("Saves"));
    QDir().mkpath(saves);
    const QStringList names{QStringLiteral("halo2.sav"), QStringLiteral("blinx.sav"), QStringLiteral("profile.dat"),
                            QStringLiteral("music.wma"), QStringLiteral("intro.xmv"), QStringLiteral("level1.map"),
                            QStringLiteral("level2.map"), QStringLiteral("level3.map"), QStringLiteral("level4.map"),
                            QStringLiteral("level5.map"), QStringLiteral("credits.xmv"), QStringLiteral("readme.txt")};
    const QByteArray block(1 << 20, 'x');
    for (int i = 0; i < names.size(); ++i) {
        QFile f(saves + QLatin1Char('/') + names[i]);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // Sizes run from 3 to 11 MiB: file 0 gets 3, file 1 gets 3 + 7 = 10, file 2 gets 3 + 14 %
        // 9 = 8. Neighbouring files differ, so the two sessions do not finish theirs in step.
        for (int mb = 0; mb < 3 + (i * 7) % 9; ++mb)
            f.write(block);
    }
    Form5->showWindow();
    // The rows of the folder the files go into.
    Form5->suiButton14->click();
    // The listing has to finish before the upload starts on the same window. WaitForMoreEvents
    // sleeps until something happens, so this loop does not spin.
    while (GuardedTask::running() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Started but not awaited: the events run by waitUntil below carry the upload on while the
    // queue is watched.
    GuardedTask::run([saves] { return Form5->folders()->uploadPaths({saves}); });
    const CopyQueue& queue = Form5->folders()->copy().queue();
    const bool midCopy = Screenshots::waitUntil([&queue] {
        // A moving file shows its rate from its second second on.
        qsizetype rated = 0;
        for (qsizetype i = 0; i < queue.count(); ++i)
            if (queue.state(i) == CopyQueue::State::Moving && queue.rate(i) > 0)
                ++rated;
        // Together these ask for at least seven rows, three done, two moving and two waiting, out
        // of the twelve files. An upload that passes this state between two polls never meets the
        // condition, and the wait then ends after its 60 seconds.
        return queue.count(CopyQueue::State::Done) >= 3 && rated >= 1 && queue.count(CopyQueue::State::Moving) >= 2
               && queue.count(CopyQueue::State::Waiting) >= 2;
    }, 60000);
    bool written = false;
    if (midCopy) {
        Form5->QueuePanel->refresh();
        // A waiting file selected, as for its "Stop".
        QTreeView* view = Form5->QueuePanel->view();
        // Third row from the end, index 9 of 12. The condition above guarantees at least seven
        // rows, so the index cannot be negative.
        view->setCurrentIndex(view->model()->index(int(queue.count()) - 3, 0));
        Screenshots::wait(300);
        const QPixmap shot = Form5->screen()->grabWindow(Form5->winId());
        const QString file = out.filePath(QStringLiteral("Form5-copy-queue.png"));
        written = shot.save(file);
        std::printf(written ? "wrote %s\n" : "could not write %s\n", qPrintable(file));
    } else {
        std::fprintf(stderr, "the upload for the queue's picture ended before it was half-way (%lld done of %lld)\n",
                     qint64(queue.count(CopyQueue::State::Done)), qint64(queue.count()));
    }
    // Done whether or not the picture was taken, so that no task still uses the window or the
    // temporary folder afterwards.
    Form5->abortRunning();
    while (GuardedTask::running() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Form5->showQueue(false);
    return written;
}

// The questions and the save dialog, each over its window.
int grabBoxes(const QDir& out)
{
    // The grab functions return bool, so adding their results counts the pictures that were saved.
    int written = 0;
    if (Form9 && Form4) {
        Form4->Edit1->setText(QStringLiteral("192.168.1.20"));
        const auto box = Dialogs::questionBox(Form9, Dialogs::QuestionRequest{QStringLiteral(
            "Format drive C: of the console at 192.168.1.20? Everything on it is erased.")});
        written += grabOver(Form9, box.get(), out.filePath(QStringLiteral("Form9-format-question.png")));
        Form9->hideWindow();
    }
    if (Form5) {
        {
            // Each box has a block of its own and is destroyed at its end, before the next one is
            // made for the same window.
            const auto box = Dialogs::questionBox(
                Form5, Dialogs::QuestionRequest{QStringLiteral("Delete default.xbe on the console?\n\nThis cannot be undone."),
                                                QStringLiteral("Delete"), QStringLiteral("Cancel")});
            written += grabOver(Form5, box.get(), out.filePath(QStringLiteral("Form5-delete-question.png")));
        }
        {
            const auto box = Dialogs::questionBox(
                Form5, Dialogs::QuestionRequest{QStringLiteral("A download is running in the neXgen FTP window. Stop it and close?")});
            written += grabOver(Form5, box.get(), out.filePath(QStringLiteral("Form5-close-question.png")));
        }
        {
            const auto dialog = Dialogs::saveFileDialog(
                Form5, Dialogs::SaveFileRequest{QStringLiteral("All Files|*.*"),
                                                QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                                                QStringLiteral("default.xbe")});
            written += grabOver(Form5, dialog.get(), out.filePath(QStringLiteral("Form5-save-as.png")));
        }
        {
            // The list as a file list: the window enlarged, every file, by size, its menu open.
            Form5->resize(760, 520);
            // trigger() toggles the action, so without the check a list that already shows every
            // file would be switched back.
            if (!Form5->ShowAllFiles->isChecked())
                Form5->ShowAllFiles->trigger();
            QHeaderView* header = Form5->listView()->header();
            // Emits the signal a click on the header would send, so the list is sorted by its own
            // handler. An order already on column 1 is left alone.
            if (Form5->listOrder().column != 1)
                emit header->sectionClicked(1);
            Form5->listView()->setColumnWidth(0, 260);
            Form5->listView()->setColumnWidth(1, 90);
            Form5->listView()->setColumnWidth(2, 110);
            SuiPopupMenu* menu = Form5->folders()->FolderMenu;
            menu->move(Form5->listView()->viewport()->mapToGlobal(QPoint(300, 20)));
            written += grabOver(Form5, menu, out.filePath(QStringLiteral("Form5-list-menu.png")));
            Form5->resize(Form5->frame().size);
        }
        written += grabQueue(out);
        Form5->hideWindow();
    }
    return written;
}

} // namespace

// Exit codes: 2 without an output folder, 1 when no picture at all was written, 0 as soon as one
// was, even if others failed.
int main(int argc, char** argv)
{
    WebView::prepareProcess();
    WebView::setEngineModule(QStringLiteral(QUORVANE_WEB_ENGINE_MODULE));
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    // A failure while preparing a window is printed, never shown as a box nobody can close.
    Dialogs::Handler handler;
    // Only the address of handler is registered. As a local of main() it outlives the windows,
    // which WindowSet::destroy() takes down before the return.
    handler.failureReport = [](const QString& text) { std::fprintf(stderr, "failure: %s\n", qPrintable(text)); };
    handler.messageBox = [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); };
    // The two questions are answered at once with an empty optional, so a preparation that asks
    // one does not wait for a person.
    handler.openFile = [](const Dialogs::OpenFileRequest&) { return std::optional<QString>(); };
    handler.textPrompt = [](const Dialogs::TextPromptRequest&) { return std::optional<QString>(); };
    Dialogs::setHandler(&handler);

    configureApplication(app);
    WindowSet::create();
    wireMainWindow();
    Form1->showWindow();
    Screenshots::wait(300);

    int written = 0;
    for (SkinnedWindow* window : WindowSet::all()) {
        const QString name = window->objectName();
        // The macro turns its window argument into the key, so that name must equal the window's
        // objectName. A window with no registration gets an empty std::function, which tests
        // false, and is pictured as it is.
        if (auto prepare = Screenshots::preparations().value(name))
            runGuarded(prepare);
        window->showWindow();
        Screenshots::waitUntil([window] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }, 3000);
        Screenshots::wait(400);
        const QPixmap shot = window->screen()->grabWindow(window->winId());
        const QString file = out.filePath(name + QStringLiteral(".png"));
        if (shot.save(file)) {
            std::printf("wrote %s\n", qPrintable(file));
            ++written;
        } else {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        }
        // Form1 stays on screen for the whole run; the others make room for the next window.
        if (window != Form1)
            window->hideWindow();
    }
    // Has to follow the loop, because the queue's picture needs the connection made while Form5
    // was prepared, and has to come before the windows are destroyed.
    written += grabBoxes(out);
    WindowSet::destroy();
    return written == 0 ? 1 : 0;
}
