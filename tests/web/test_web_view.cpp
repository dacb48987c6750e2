/*
 * Checks how WebView turns typed text into a page URL or a Failure, and how it sets up the process
 * before an application object exists. Each test runs once per row of its _data partner, and
 * QFETCH finds a column by the name and type declared there, so the two must change together. The
 * set-up test writes to the process environment, which outlives the row.
 */
#include "platform/failure.h"
#include "web/web_view.h"

#include <QtTest>

#include <unistd.h>

class WebViewTest : public QObject
{
    Q_OBJECT
private slots:
    void addressesBecomeHttpUrls_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("url");
        QTest::newRow("address and page") << "192.168.0.10/log.html" << "http://192.168.0.10/log.html";
        // Parsed as it stands, this text would have "localhost" as its scheme; the row requires
        // that a name before a port stays the host.
        QTest::newRow("name and port") << "localhost:8080/log.html" << "http://localhost:8080/log.html";
        QTest::newRow("typed with http") << "http://192.168.0.10/log.html" << "http://192.168.0.10/log.html";
        QTest::newRow("https") << "HTTPS://console/updates.html" << "https://console/updates.html";
        QTest::newRow("trailing slash kept") << "192.168.0.10//log.html" << "http://192.168.0.10//log.html";
    }
    void addressesBecomeHttpUrls()
    {
        QFETCH(QString, typed);
        QFETCH(QString, url);
        QCOMPARE(WebView::pageUrl(typed).toString(), url);
    }

    // Chromium cannot keep its sandbox as root: only then is it turned off, on top of the flags
    // already given, and only once.
    void sandboxFlagIsAddedOnlyForRoot_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("asRoot");
        QTest::newRow("none") << QByteArray() << QByteArray("--no-sandbox");
        QTest::newRow("others kept") << QByteArray("--enable-logging --v=1") << QByteArray("--enable-logging --v=1 --no-sandbox");
        QTest::newRow("already there") << QByteArray("--no-sandbox --v=1") << QByteArray("--no-sandbox --v=1");
    }
    void sandboxFlagIsAddedOnlyForRoot()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, asRoot);
        // Every row starts from its own value, since an earlier row run as root leaves its flag
        // behind.
        if (given.isEmpty())
            qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        else
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", given);
        WebView::prepareProcess();
        // The repeat must find the flag that the first call added: as root, "--enable-logging
        // --v=1" still ends with a single --no-sandbox.
        WebView::prepareProcess();
        // An unset variable reads as an empty array, so the "none" row also holds for an ordinary
        // user. One run checks either asRoot or given, never both.
        QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), geteuid() == 0 ? asRoot : given);
        // Asking Qt for shared OpenGL contexts loads OpenGL in every run: only where the
        // engine's shared context cannot be made on first use is it asked at start.
        QCOMPARE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts), !QUORVANE_LATE_SHARE_CONTEXT);
    }

    void refusedAddresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("no host") << "/log.html" << "Invalid address \"/log.html\"";
        QTest::newRow("blank host") << " /log.html" << "Invalid address \" /log.html\"";
        // There is no host here either, yet the expected message is about the scheme, so the
        // scheme has to be judged first.
        QTest::newRow("local file") << "file:///etc/log.html"
                                    << "Unsupported address \"file:///etc/log.html\": only http and https pages can be shown";
        QTest::newRow("other scheme") << "ftp://console/log.html"
                                      << "Unsupported address \"ftp://console/log.html\": only http and https pages can be shown";
        QTest::newRow("script") << "javascript://x/log.html"
                                << "Unsupported address \"javascript://x/log.html\": only http and https pages can be shown";
    }
    void refusedAddresses()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        try {
            WebView::pageUrl(typed);
            // Reached only if nothing was thrown; QFAIL records the failure and leaves the
            // function.
            QFAIL("accepted");
        } catch (const Failure& failure) {
            QCOMPARE(failure.message(), message);
        }
    }
};

// No application object: the process set-up must run before one exists.
QTEST_APPLESS_MAIN(WebViewTest)
#include "test_web_view.moc"
