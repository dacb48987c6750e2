#include "app/application.h"

#include "app/command_line.h"
#include "app/window_set.h"
#include "platform/guarded_task.h"
#include "skin/skin.h"
#include "skin/skin_style.h"
#include "web/web_view.h"
#include "remote/main_remote_window.h"

#include <QApplication>
#include <QEvent>

namespace {

// Restoring the main window brings back the windows that were visible when it went down.
class RestoreTogether : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == Form1 && event->type() == QEvent::WindowStateChange && !Form1->isMinimized())
            WindowSet::restoreWithMain();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void setApplicationNames()
{
    // The name also names the configuration folder of an installed program.
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane Remote"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
}

void configureApplication(QApplication& app)
{
    setApplicationNames();
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvane Remote"));
    // Lets the desktop match the windows to the menu entry and its icon (Wayland needs it).
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane-remote"));
    Skin::loadFonts();
    QApplication::setFont(Skin::dialogFont());
    QApplication::setStyle(new SkinStyle(QStringLiteral("Fusion")));
    app.setStyleSheet(Skin::applicationStyle());
    // Hiding the other windows must never end the program: only the main window does.
    QApplication::setQuitOnLastWindowClosed(false);
}

void wireMainWindow()
{
    if (!Form1)
        return;
    // The taskbar entry shows the application title, not the main window's caption.
    Form1->setWindowTitle(QApplication::applicationDisplayName());
    Form1->setCloseAction(endProgram);
    Form1->setExitAction(endProgram);
    Form1->installEventFilter(new RestoreTogether(Form1));
    Form1->setMinimiseAction(WindowSet::minimiseWithMain);
}

void endProgram()
{
    // exit(), not quit(): quit() first asks every window to close, and our windows only hide.
    QCoreApplication::exit(0);
}

int runQuorvaneRemote(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (CommandLine::answersWithoutDisplay(arguments) || !CommandLine::displayConfigured(arguments)) {
        std::optional<int> code;
        {
            QCoreApplication app(argc, argv);
            setApplicationNames();
            code = CommandLine::handle(app);
        }
        if (code)
            return *code;
    }

    Skin::startReadingFontConfiguration();
    WebView::prepareProcess();
    QApplication app(argc, argv);
    configureApplication(app);
    if (const std::optional<int> code = CommandLine::handle(app))
        return *code;
    GuardedTask::run([] {
        return WindowSet::create([] {
            wireMainWindow();
            Form1->showWindow();
        });
    });
    const int code = app.exec();
    WindowSet::destroy();
    return code;
}
