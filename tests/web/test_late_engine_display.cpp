// The page view as the program runs it: the web engine is not linked into this test, so it is
// loaded as a module on the first navigation, after the application object exists.
#include "fixtures/recording_http_server.h"
#include "platform/failure.h"
#include "web/web_view.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

namespace {

// Whether a library whose file name starts with `prefix` is mapped into this process.
bool mapped(const QByteArray& prefix)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.mid(line.lastIndexOf('/') + 1).startsWith(prefix))
            return true;
    return false;
}

// The colour shown on the screen at the middle of a widget.
QColor shownColour(QWidget* widget)
{
    const QImage shot = widget->screen()->grabWindow(widget->window()->winId()).toImage();
    return shot.pixelColor(widget->mapTo(widget->window(), widget->rect().center()));
}

} // namespace

// A window holding one page view, as the log viewer and the update page do.
struct PageWindow {
    QWidget window;
    PageView* view = new PageView(QStringLiteral("HTTP"), &window);

    PageWindow(int x)
    {
        window.setGeometry(x, 20, 320, 240);
        view->setGeometry(10, 10, 300, 220);
    }
};

class LateEngineTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs first, before the engine is loaded: a missing module is reported, and a later
    // navigation with the module in place still works.
    void aMissingEngineIsReported()
    {
        const QString missing = QDir::temp().filePath(QStringLiteral("no-such-folder/quorvane-web-engine.so"));
        WebView::setEngineModule(missing);
        PageView view(QStringLiteral("HTTP"), nullptr);
        try {
            view.navigate(QStringLiteral("127.0.0.1:9/log.html"));
            QFAIL("navigated without an engine");
        } catch (const Failure& failure) {
            QCOMPARE(failure.message(), QStringLiteral("The web engine could not be loaded: %1 not found").arg(missing));
        }
        QVERIFY(!view.engineView());
        QVERIFY(!mapped("libQt6WebEngineCore"));
        WebView::setEngineModule(QStringLiteral(QUORVANE_WEB_ENGINE_MODULE));
    }

    void pagesRenderWhenTheEngineIsLoadedOnFirstNavigation()
    {
        RecordingHttpServer server;
        server.setPage("/log.html", "<html><body style='margin:0;background:#c03020'></body></html>");
        server.setPage("/updates.html", "<html><body style='margin:0;background:#2050a0'></body></html>");
        // The engine warns so when it finds no shared context to render with, and then crashes.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("initialized from a plugin")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("AA_ShareOpenGLContexts")));

        PageWindow log(20), update(400);
        log.window.show();
        update.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log.window));
        QVERIFY(QTest::qWaitForWindowExposed(&update.window));
        QCOMPARE(shownColour(log.view), QColor(Qt::white));
        QVERIFY(!mapped("libQt6WebEngineCore"));
#if QUORVANE_LATE_SHARE_CONTEXT
        // Nor an OpenGL driver: a run that shows no page never loads one.
        QVERIFY(!mapped("libGLX_"));
        QVERIFY(!mapped("libEGL_"));
#endif

        log.view->navigate(server.address() + QStringLiteral("/log.html"));
        QVERIFY(mapped("libQt6WebEngineCore"));
        QVERIFY(log.view->engineView());
        QCOMPARE(log.view->engineView()->metaObject()->className(), "QWebEngineView");
        QSignalSpy finished(log.view->engineView(), SIGNAL(loadFinished(bool)));
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().first().toBool(), true);
        // Finished loading is not yet shown: the page's own colour must reach the screen.
        QTRY_COMPARE_WITH_TIMEOUT(shownColour(log.view), QColor(0xc0, 0x30, 0x20), 30000);

        // A second window's view renders through the same engine.
        update.view->navigate(server.address() + QStringLiteral("/updates.html"));
        QTRY_COMPARE_WITH_TIMEOUT(shownColour(update.view), QColor(0x20, 0x50, 0xa0), 30000);
        QCOMPARE(shownColour(log.view), QColor(0xc0, 0x30, 0x20));
    }
};

int main(int argc, char** argv)
{
    WebView::prepareProcess();
    QApplication app(argc, argv);
    LateEngineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_late_engine_display.moc"
