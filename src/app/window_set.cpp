#include "app/window_set.h"

#include "about/about_window.h"
#include "filemanager/file_manager_window.h"
#include "platform/cancelled.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include "settings/settings_file.h"
#include "remote/log_viewer_window.h"
#include "remote/main_remote_window.h"
#include "remote/update_page_window.h"
#include "tools/evox_command_channel.h"
#include "tools/ini_editor_window.h"
#include "tools/utilities_window.h"
#include "tools/xml_editor_window.h"

namespace WindowSet {
namespace {
QList<SkinnedWindow*> g_windows;
// Taken down with the minimised main window.
QList<QPointer<SkinnedWindow>> g_putDown;

template<typename W, typename Make>
void createOne(W*& global, Make make)
{
    runGuarded([&] {
        global = make();
        g_windows << global;
    });
}

// Resumes its awaiter once the watched window has painted (the paint itself runs on), when
// the limit passes, or, with Cancelled, when the window goes away first.
class FirstPaint
{
public:
    FirstPaint(QWidget* watched, int limitMs) : m_watched(watched), m_limitMs(limitMs) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_watch = std::make_shared<Watch>();
        Watch* watch = m_watch.get();
        watch->waiting = waiting;
        m_watched->installEventFilter(watch);
        QObject::connect(m_watched, &QObject::destroyed, watch, [watch] {
            watch->gone = true;
            watch->resumeOnce();
        });
        QTimer::singleShot(m_limitMs, watch, [watch] { watch->resumeOnce(); });
    }
    void await_resume()
    {
        const bool gone = m_watch->gone;
        m_watch.reset();
        if (gone)
            throw Cancelled{};
    }

private:
    class Watch : public QObject
    {
    public:
        std::coroutine_handle<> waiting;
        bool gone = false;
        void resumeOnce()
        {
            if (std::coroutine_handle<> w = std::exchange(waiting, nullptr))
                w.resume();
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Resumed after the paint: building windows inside the paint event would hold it up.
            if (event->type() == QEvent::Paint && waiting)
                QTimer::singleShot(0, this, [this] { resumeOnce(); });
            return QObject::eventFilter(watched, event);
        }
    };

    QWidget* m_watched;
    int m_limitMs;
    std::shared_ptr<Watch> m_watch;
};

// A creation step that awaits (the FTP windows read their passwords from the keyring), started
// guarded like every other.
QCoro::Task<void> startCreationStep(FileManagerWindow* window)
{
    if (window)
        co_await GuardedTask::run([window] { return window->formCreate(); });
}

} // namespace

QCoro::Task<void> create(std::function<void()> mainCreated)
{
    // Every window but the main one is owned by it, so the application keeps one taskbar entry.
    createOne(Form1, [] { return new MainRemoteWindow(); });
    runGuarded([] { if (Form1) Form1->formCreate(); });
    if (Form1 && mainCreated)
        runGuarded(mainCreated);
    // A shown window paints once the display has mapped it, which takes a round trip to the
    // display server (or longer through a window manager). Building the hidden windows meanwhile
    // would hold that first paint up by a whole window's building, so they are built after it,
    // a short while at most.
    if (Form1 && Form1->isVisible())
        co_await FirstPaint(Form1, 50);
    // The keyring is asked for the FTP windows' passwords ahead of their creation steps, so the
    // answers come while the windows are built. Not before the main window has painted: loading
    // the keyring's library and sending the first request take milliseconds.
    for (FileManagerKind kind : {FileManagerKind::Nexgen, FileManagerKind::Evox})
        SettingsFile::prefetchPassword(FileManagerWindow::settingsFileName(kind));
    QWidget* owner = Form1;
    createOne(Form2, [owner] { return new LogViewerWindow(owner); });
    createOne(Form5, [owner] { return new FileManagerWindow(FileManagerKind::Nexgen, owner); });
    QCoro::Task<void> form5Settings = startCreationStep(Form5);
    runGuarded([] { attachXmlEditorButton(Form5); });
    createOne(Form4, [owner] { return new FileManagerWindow(FileManagerKind::Evox, owner); });
    QCoro::Task<void> form4Settings = startCreationStep(Form4);
    runGuarded([] { attachEvoxCommands(Form4); });
    createOne(Form6, [owner] { return new AboutWindow(owner); });
    createOne(Form7, [owner] { return new IniEditorWindow(owner); });
    createOne(Form8, [owner] { return new XmlEditorWindow(owner); });
    createOne(Form9, [owner] { return new UtilitiesWindow(owner); });
    createOne(Form10, [owner] { return new UpdatePageWindow(owner); });
    // Start-up is done once the password fields hold what the keyring answered.
    co_await std::move(form5Settings);
    co_await std::move(form4Settings);
}

QList<SkinnedWindow*> all()
{
    return g_windows;
}

void minimiseWithMain()
{
    for (SkinnedWindow* w : std::as_const(g_windows))
        if (w != Form1 && w->isVisible()) {
            g_putDown << w;
            w->hide();
        }
    if (Form1)
        Form1->showMinimized();
}

void restoreWithMain()
{
    const auto windows = std::exchange(g_putDown, {});
    for (const QPointer<SkinnedWindow>& w : windows)
        if (w)
            w->show();
    if (Form1)
        Form1->raise();
}

void destroy()
{
    const auto putDown = std::exchange(g_putDown, {});
    for (SkinnedWindow* w : g_windows)
        if (w->isVisible() || putDown.contains(w))
            runGuarded([w] { w->hideWindow(); });
    // Owned windows go first, the main window last.
    for (auto it = g_windows.rbegin(); it != g_windows.rend(); ++it)
        delete *it;
    g_windows.clear();
    Form1 = nullptr;
    Form2 = nullptr;
    Form4 = nullptr;
    Form5 = nullptr;
    Form6 = nullptr;
    Form7 = nullptr;
    Form8 = nullptr;
    Form9 = nullptr;
    Form10 = nullptr;
}

} // namespace WindowSet
