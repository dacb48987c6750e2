/*
 * Checks how a typed address becomes the URL of a page, or is refused with a Failure whose exact
 * text is compared. Qt Test runs each slot once per row of its "_data" twin, and QFETCH finds the
 * columns by name and type, so both must change together.
 */
#include "platform/failure.h"
#include "platform/web_view.h"

#include <QtTest>

class WebViewTest : public QObject
{
    Q_OBJECT
private slots:
    void addressesBecomeHttpUrls_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("url");
        QTest::newRow("address and page") << "192.168.0.10/log.html" << "http://192.168.0.10/log.html";
        // Plain URL parsing would take "localhost" before the colon for a scheme; here it must
        // stay the host, with 8080 as its port.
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

    void refusedAddresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("no host") << "/log.html" << "Invalid address \"/log.html\"";
        // The message quotes the text as typed, leading blank included.
        QTest::newRow("blank host") << " /log.html" << "Invalid address \" /log.html\"";
        // This address has no host either, yet the scheme's message is expected, so the scheme
        // must be judged first.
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
            // QFAIL leaves the slot, so an accepted address cannot pass for want of a comparison.
            QFAIL("accepted");
        } catch (const Failure& failure) {
            QCOMPARE(failure.message(), message);
        }
    }
};

// Runs without a GUI application, so pageUrl has to work without one.
QTEST_GUILESS_MAIN(WebViewTest)
#include "test_web_view.moc"
