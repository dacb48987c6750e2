#include "screenshots/screenshot_registry.h"

#include "remote/log_viewer_window.h"
#include "remote/main_remote_window.h"
#include "remote/update_page_window.h"
#include "fixtures/recording_http_server.h"

#include <QApplication>
#include <QSignalSpy>

namespace {

// Loads a page into the view and waits for it, so the picture shows the page, not a blank.
void loadAndWait(PageView* view, const std::function<void()>& click)
{
    click();
    if (!view->engineView())
        return;
    // By name: the engine is loaded as a module, and this tool links no engine of its own.
    QSignalSpy finished(view->engineView(), SIGNAL(loadFinished(bool)));
    Screenshots::waitUntil([&finished] { return !finished.isEmpty(); }, 10000);
    Screenshots::wait(300);
}

QString simulatorAddress()
{
    return QStringLiteral("127.0.0.1:%1").arg(Screenshots::simulatorHttpPort());
}

} // namespace

QUORVANE_SCREENSHOT(Form2, [] {
    if (Screenshots::simulatorHttpPort() == 0)
        return;
    // The log viewer reads the main window's address at the click; put it back afterwards.
    const QString typed = Form1->Edit1->text();
    loadAndWait(Form2->HTTP, [] {
        Form1->Edit1->setText(simulatorAddress());
        Form2->suiButton1Click();
    });
    Form1->Edit1->setText(typed);
});

// The update page lives on the makers' site, not on the console: a local server stands in.
QUORVANE_SCREENSHOT(Form10, [] {
    auto* site = new RecordingHttpServer(qApp);
    site->setPage("/updates.html",
                 "<html><head><title>Quorvane Remote updates</title></head><body style='font-family:sans-serif'>"
                 "<h2>Quorvane Remote updates</h2><p>The newest version is <b>1.0.0.12</b>.</p>"
                 "<p>You already have it: there is nothing to update.</p></body></html>");
    Form10->setUpdateUrl(QStringLiteral("http://%1/updates.html").arg(site->address()));
    loadAndWait(Form10->Update, [] { Form10->suiButton1Click(); });
});
