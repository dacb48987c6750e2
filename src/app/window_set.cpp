#include "app/window_set.h"

#include "about/about_window.h"
#include "filemanager/file_manager_window.h"
#include "platform/guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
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
    // Lets the main window paint and the keyring's answers make progress between windows.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Quits its loop when the watched widget is about to paint; the paint itself runs on.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget* watched, QEventLoop* loop) : QObject(watched), m_loop(loop)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_loop->quit();
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop* m_loop;
};

// A shown window paints once the display has mapped it, which takes a round trip to the
// display server (or longer through a window manager). Building the hidden windows meanwhile
// would hold that first paint up by a whole window's building, so it is waited for, a short
// while at most.
void waitForFirstPaint(QWidget* window)
{
    QEventLoop loop;
    PaintWatch watch(window, &loop);
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

void create(const std::function<void()>& mainCreated)
{
    // Every window but the main one is owned by it, so the application keeps one taskbar entry.
    createOne(Form1, [] { return new MainRemoteWindow(); });
    runGuarded([] { if (Form1) Form1->formCreate(); });
    if (Form1 && mainCreated)
        runGuarded(mainCreated);
    if (Form1 && Form1->isVisible())
        waitForFirstPaint(Form1);
    // The keyring is asked for the FTP windows' passwords ahead of their creation steps, so the
    // answers come while the windows are built. Not before the main window has painted: loading
    // the keyring's library and sending the first request take milliseconds.
    for (FileManagerKind kind : {FileManagerKind::Nexgen, FileManagerKind::Evox})
        SettingsFile::prefetchPassword(FileManagerWindow::settingsFileName(kind));
    QWidget* owner = Form1;
    createOne(Form2, [owner] { return new LogViewerWindow(owner); });
    createOne(Form5, [owner] { return new FileManagerWindow(FileManagerKind::Nexgen, owner); });
    runGuarded([] { if (Form5) Form5->formCreate(); });
    runGuarded([] { attachXmlEditorButton(Form5); });
    createOne(Form4, [owner] { return new FileManagerWindow(FileManagerKind::Evox, owner); });
    runGuarded([] { if (Form4) Form4->formCreate(); });
    runGuarded([] { attachEvoxCommands(Form4); });
    createOne(Form6, [owner] { return new AboutWindow(owner); });
    createOne(Form7, [owner] { return new IniEditorWindow(owner); });
    createOne(Form8, [owner] { return new XmlEditorWindow(owner); });
    createOne(Form9, [owner] { return new UtilitiesWindow(owner); });
    createOne(Form10, [owner] { return new UpdatePageWindow(owner); });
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
