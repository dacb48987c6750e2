/*
 * Checks that the log and update windows start no web engine until their button is pressed, and
 * that they then load the right page from a local server that records what it is asked for. One
 * set of windows serves all the tests, which build on each other in the order they are written:
 * first no engine may run, then the log page is loaded, reloaded, hidden and shown again. Failure
 * reports and messages are collected in one list that must be empty after each test. Page text and
 * requests arrive through the event loop, so the helpers wait for them with a time limit.
 */
#include "app/application.h"
#include "app/window_set.h"
#include "fixtures/recording_http_server.h"
#include "platform/dialogs.h"
#include "web/web_view.h"
#include "remote/log_viewer_window.h"
#include "remote/main_remote_window.h"
#include "remote/update_page_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>

#include <unistd.h>

namespace {

// Web-engine helper processes among the descendants of this process.
int webEngineHelpers()
{
    struct Proc {
        int pid, parent;
        QByteArray name;
    };
    QList<Proc> all;
    // Not every folder in /proc is a process, and a process can end while the list is read.
    // Entries without a readable stat file are therefore passed over.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The name stands in brackets and may itself hold blanks or brackets, so its end is the
        // last closing one. In "42 (a b) c) S 7" the name is "a b) c".
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        // Skips the bracket and the blank after it. What remains starts with the state, so the
        // second field, at index 1, is the parent's number.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1)
            all << Proc{entry.toInt(), rest[1].toInt(), line.mid(open + 1, close - open - 1)};
    }
    // Begins with this process and grows while it is walked, so children of children are found
    // too. It is walked by index because appending can move the list's storage.
    QList<int> family{int(getpid())};
    for (qsizetype i = 0; i < family.size(); ++i)
        for (const Proc& p : all)
            if (p.parent == family[i] && !family.contains(p.pid))
                family << p.pid;
    int helpers = 0;
    // Linux keeps just the first 15 characters of a process name, and "QtWebEngineProc" has
    // exactly 15, so the full name would never match.
    for (const Proc& p : all)
        if (family.contains(p.pid) && p.pid != getpid() && p.name.startsWith("QtWebEngineProc"))
            ++helpers;
    return helpers;
}

// The engine view behind a page view; this test links the engine to look inside it.
QWebEngineView* engineOf(PageView* view)
{
    // Null as long as the view has no engine, so callers check for that first or run after a page
    // was loaded.
    return qobject_cast<QWebEngineView*>(view->engineView());
}

QString pageText(PageView* view)
{
    if (!view->engineView())
        return {};
    QString text;
    bool done = false;
    // The text is delivered later through a callback, and the loop below keeps events running
    // until it has come. The result is empty both without an engine and when 30 seconds pass
    // without an answer.
    engineOf(view)->page()->toPlainText([&](const QString& t) {
        text = t;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 30000)
        QTest::qWait(10);
    return text;
}

// The page requests of a server, leaving out the icon the engine asks for by itself.
QList<QByteArray> pageRequests(const RecordingHttpServer& server)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : server.requestLines())
        if (!line.endsWith("/favicon.ico"))
            lines << line;
    return lines;
}

// Counts after the icon requests are left out, since one of those could otherwise make up the
// number.
bool waitForPageRequests(const RecordingHttpServer& server, int n)
{
    QElapsedTimer timer;
    timer.start();
    while (pageRequests(server).size() < n) {
        if (timer.elapsed() > 30000)
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool waitForLoad(PageView* view)
{
    if (!view->engineView())
        return false;
    // The spy sees only loads that finish from now on. If the page was done before the call, the
    // result is false after 10 seconds, so callers also look at the page's text.
    QSignalSpy finished(engineOf(view), &QWebEngineView::loadFinished);
    return finished.wait(10000);
}

} // namespace

class PageWindowsTest : public QObject
{
    Q_OBJECT
private:
    Dialogs::Handler m_dialogs;
    QStringList m_reports;
    // Two servers with different pages under the same path show which address a click really used.
    RecordingHttpServer m_console;
    RecordingHttpServer m_otherConsole;

private slots:
    void initTestCase()
    {
        m_dialogs.failureReport = [this](const QString& text) { m_reports << text; };
        // Messages go into the same list with a mark in front, so an unexpected one fails the test
        // too.
        m_dialogs.messageBox = [this](const QString& text) { m_reports << "message: " + text; };
        Dialogs::setHandler(&m_dialogs);
        // The links sit at fixed places so that a click can hit them.
        m_console.setPage("/log.html",
                          "<html><body><a href='/log2.html' style='position:absolute;left:0;top:0;width:400px;"
                          "height:90px'>next</a><a href='/popup.html' target='_blank' style='position:absolute;"
                          "left:0;top:100px;width:400px;height:90px'>popup</a><pre style='position:absolute;"
                          "top:200px'>neXgen log\nFTP server started</pre></body></html>");
        m_console.setPage("/log2.html", "<html><body>second page</body></html>");
        m_console.setPage("/popup.html", "<html><body>opened from a new-window link</body></html>");
        m_otherConsole.setPage("/log.html", "<html><body>other console log</body></html>");

        configureApplication(*qApp);
        // The windows are built once for the whole run, after the dialog handler is in place, so
        // problems during start-up are recorded.
        WindowSet::create();
        wireMainWindow();
        Form1->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
    }

    void cleanupTestCase()
    {
        // The windows go first, so that anything they report while closing still reaches the
        // handler.
        WindowSet::destroy();
        Dialogs::setHandler(nullptr);
    }

    // Runs after each test. A test that expects a report has to take it out of the list itself.
    void cleanup() { QCOMPARE(m_reports, QStringList()); }

    // Has to be the first test: once a page has been loaded, engine processes are running and the
    // count is no longer zero.
    void startUpStartsNoWebEngine()
    {
        // Gives a start that was merely put off the time to show itself.
        QTest::qWait(300);
        QVERIFY(!Form2->HTTP->engineView());
        QVERIFY(!Form10->Update->engineView());
        QCOMPARE(webEngineHelpers(), 0);
    }

    void showingTheWindowsRequestsNothing()
    {
        Form1->Edit1->setText(m_console.address());
        Form2->showWindow();
        Form10->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        QVERIFY(!m_console.anyRequestWithin(500));
        QVERIFY(!Form2->HTTP->engineView());
        QCOMPARE(webEngineHelpers(), 0);
        Form10->hideWindow();
    }

    void loadLogFileUsesTheAddressTypedAtTheClick()
    {
        Form1->Edit1->setText(m_console.address());
        QTest::mouseClick(Form2->suiButton1, Qt::LeftButton);
        QVERIFY(waitForPageRequests(m_console, 1));
        QCOMPARE(pageRequests(m_console), QList<QByteArray>{"GET /log.html"});
        QCOMPARE(m_console.requests()[0].host, m_console.address().toLatin1());
        // The load may have finished before the wait began, in which case the text decides.
        QVERIFY(waitForLoad(Form2->HTTP) || pageText(Form2->HTTP).contains("neXgen log"));
        QTRY_VERIFY_WITH_TIMEOUT(pageText(Form2->HTTP).contains("FTP server started"), 30000);
        QVERIFY(webEngineHelpers() > 0);
        QVERIFY(engineOf(Form2->HTTP)->page()->profile()->isOffTheRecord());

        // Typed, not saved: the next click reads the field again.
        Form1->Edit1->setText("http://" + m_otherConsole.address());
        QTest::mouseClick(Form2->suiButton1, Qt::LeftButton);
        QVERIFY(waitForPageRequests(m_otherConsole, 1));
        QCOMPARE(pageRequests(m_otherConsole), QList<QByteArray>{"GET /log.html"});
        QTRY_VERIFY_WITH_TIMEOUT(pageText(Form2->HTTP).contains("other console log"), 30000);
        // Still the one request from the first click, so the second went to the other server
        // alone.
        QCOMPARE(pageRequests(m_console).size(), 1);
    }

    void pressingAgainLoadsAfresh()
    {
        // Forgets the requests so far, so that the wait below is met by a new one. The changed
        // page then shows that the text did not come from a cache.
        m_otherConsole.clear();
        m_otherConsole.setPage("/log.html", "<html><body>newer lines</body></html>");
        QTest::mouseClick(Form2->suiButton1, Qt::LeftButton);
        QVERIFY(waitForPageRequests(m_otherConsole, 1));
        QTRY_VERIFY_WITH_TIMEOUT(pageText(Form2->HTTP).contains("newer lines"), 30000);
    }

    void thePageSurvivesHideAndShow()
    {
        // The page loaded by the test before is the starting point. Closing the window must only
        // hide it, with the address and text kept and nothing requested again.
        const QUrl shown = engineOf(Form2->HTTP)->url();
        m_otherConsole.clear();
        Form2->requestClose();
        QVERIFY(!Form2->isVisible());
        Form2->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        QVERIFY(!m_otherConsole.anyRequestWithin(500));
        QCOMPARE(engineOf(Form2->HTTP)->url(), shown);
        QVERIFY(pageText(Form2->HTTP).contains("newer lines"));
    }

    void linksAreFollowedInsideTheView_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("text");
        // The links are 90 pixels high and start at y = 0 and y = 100, so 45 and 145 are their
        // middles.
        QTest::newRow("plain link") << 45 << QByteArray("GET /log2.html") << "second page";
        QTest::newRow("new-window link") << 145 << QByteArray("GET /popup.html") << "opened from a new-window link";
    }
    void linksAreFollowedInsideTheView()
    {
        QFETCH(int, y);
        QFETCH(QByteArray, request);
        QFETCH(QString, text);
        Form1->Edit1->setText(m_console.address());
        m_console.clear();
        QTest::mouseClick(Form2->suiButton1, Qt::LeftButton);
        QVERIFY(waitForPageRequests(m_console, 1));
        QTRY_VERIFY_WITH_TIMEOUT(pageText(Form2->HTTP).contains("FTP server started"), 30000);

        // Input for the page goes to a widget inside the engine view, which is the view's focus
        // proxy.
        QWidget* surface = engineOf(Form2->HTTP)->focusProxy();
        QVERIFY(surface);
        // A click that comes before the engine takes input for the page is lost: click again
        // until the link is followed.
        for (int i = 0; i < 10 && pageRequests(m_console).size() < 2; ++i) {
            QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(30, y));
            // The loop's condition reads the outcome.
            (void)QTest::qWaitFor([&] { return pageRequests(m_console).size() >= 2; }, 3000);
        }
        QVERIFY(waitForPageRequests(m_console, 2));
        // The first request is the log page loaded above, so the link's request is the second.
        QCOMPARE(pageRequests(m_console).at(1), request);
        QTRY_VERIFY_WITH_TIMEOUT(pageText(Form2->HTTP).contains(text), 30000);
    }

    void refusedAddressGoesToTheFailureReport()
    {
        const QUrl shown = engineOf(Form2->HTTP)->url();
        Form1->Edit1->setText(QString());
        QTest::mouseClick(Form2->suiButton1, Qt::LeftButton);
        // Takes the report out and empties the list in one step, so cleanup() finds nothing left.
        // With an empty field only "/log.html" remains as the address.
        QCOMPARE(std::exchange(m_reports, {}), QStringList{"Invalid address \"/log.html\""});
        Form1->Edit1->setText("file://" + QDir::tempPath());
        QTest::mouseClick(Form2->suiButton1, Qt::LeftButton);
        QCOMPARE(std::exchange(m_reports, {}),
                 QStringList{"Unsupported address \"file://" + QDir::tempPath()
                             + "/log.html\": only http and https pages can be shown."});
        QTest::qWait(200);
        QCOMPARE(engineOf(Form2->HTTP)->url(), shown);
    }

    void checkLoadsTheUpdatePage()
    {
        QVERIFY(QString(QUORVANE_UPDATE_URL).startsWith("http://"));
        QVERIFY(QString(QUORVANE_UPDATE_URL).endsWith("/updates.html"));
        QCOMPARE(Form10->updateUrl(), QString(QUORVANE_UPDATE_URL));

        m_console.clear();
        m_console.setPage("/updates.html", "<html><body>You have the latest version</body></html>");
        // Points the window at the local server before the button is pressed, so the test does not
        // depend on the real update page.
        Form10->setUpdateUrl("http://" + m_console.address() + "/updates.html");
        Form10->showWindow();
        QVERIFY(!Form10->Update->engineView());
        QTest::mouseClick(Form10->suiButton1, Qt::LeftButton);
        QVERIFY(waitForPageRequests(m_console, 1));
        QCOMPARE(pageRequests(m_console), QList<QByteArray>{"GET /updates.html"});
        QTRY_VERIFY_WITH_TIMEOUT(pageText(Form10->Update).contains("latest version"), 30000);
        Form10->hideWindow();
    }
};

int main(int argc, char** argv)
{
    // Both calls come before the application object is built, which is why main() is written out
    // here instead of using QTEST_MAIN.
    WebView::prepareProcess();
    WebView::setEngineModule(QStringLiteral(QUORVANE_WEB_ENGINE_MODULE));
    QApplication app(argc, argv);
    PageWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_page_windows_display.moc"
