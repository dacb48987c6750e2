// The program with a first page load after start-up: once the main window has painted and the
// start-up figures are out, the log viewer is shown and "Load Log File" pressed with the address
// in STARTUP_PAGE_ADDRESS (a page whose background is #c03020). Prints how long the click took
// to return (it loads the web engine), when the page's colour first reached the screen, both
// counted from the click, and the resident memory then, of the process and its helpers.
#include "first_paint_probe.h"

#include "app/application.h"
#include "platform/failure.h"
#include "remote/log_viewer_window.h"
#include "remote/main_remote_window.h"
#include "web/web_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

bool pageShown()
{
    QWidget* view = Form2->HTTP;
    const QPoint middle = view->mapTo(Form2, view->rect().center());
    const QImage shot = Form2->screen()->grabWindow(Form2->winId(), middle.x(), middle.y(), 1, 1).toImage();
    return !shot.isNull() && shot.pixelColor(0, 0) == QColor(0xc0, 0x30, 0x20);
}

void loadPage()
{
    Form1->Edit1->setText(qEnvironmentVariable("STARTUP_PAGE_ADDRESS"));
    Form2->showWindow();
    QElapsedTimer exposed;
    exposed.start();
    while (!(Form2->windowHandle() && Form2->windowHandle()->isExposed()) && exposed.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Let the window settle so its own painting is not counted.
    QTimer::singleShot(300, qApp, [] {
        const long long click = StartupProbe::monotonicNs();
        try {
            Form2->suiButton1Click();
        } catch (const Failure& failure) {
            std::printf("page-failed %s\n", qPrintable(failure.message()));
            std::fflush(stdout);
            QCoreApplication::exit(1);
            return;
        }
        const long long returned = StartupProbe::monotonicNs();
        auto* poll = new QTimer(qApp);
        poll->start(5);
        QObject::connect(poll, &QTimer::timeout, qApp, [poll, click, returned] {
            const long long now = StartupProbe::monotonicNs();
            if (!pageShown()) {
                if (now - click > 30'000'000'000LL) {
                    std::printf("page-failed not shown within 30 s\n");
                    std::fflush(stdout);
                    QCoreApplication::exit(1);
                }
                return;
            }
            poll->stop();
            const StartupProbe::Tree tree = StartupProbe::processTree();
            std::printf("page-paint click-ns %lld shown-ns %lld rss-kib %ld helpers-rss-kib %ld helpers %d\n",
                        returned - click, now - click, tree.selfKiB, tree.descendantsKiB, tree.helpers);
            std::fflush(stdout);
            // exit(), not quit(): quit() asks the windows to close first, and they only hide.
            QCoreApplication::exit(0);
        });
    });
}

void installPageLoad()
{
    WebView::setEngineModule(QStringLiteral(QUORVANE_WEB_ENGINE_MODULE));
    StartupProbe::afterFirstPaint = loadPage;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installPageLoad)

int main(int argc, char** argv)
{
    return runQuorvaneRemote(argc, argv);
}
