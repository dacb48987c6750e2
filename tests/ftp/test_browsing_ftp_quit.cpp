// Quitting the application while the browsing client waits. Its own executable: once the
// application is told to quit, no event loop of this process runs again.

#include "browsing_ftp_harness.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtTest>

class BrowsingFtpQuitTest : public QObject
{
    Q_OBJECT
private slots:
    void quitDuringAListingEndsItAsAnAbort()
    {
        Harness h;
        h.login().expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 go").delay(120000);
        h.connect();
        QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureOf([&] { h.client.List(); }), QString("Accepting Canceled"));
        QVERIFY(clock.elapsed() < 30000);
        // Closed without QUIT and without OnDisconnect, as at program end.
        QVERIFY(!h.client.connected());
        QCOMPARE(h.events, QStringList{"Success DoCommand"});
        QVERIFY(!h.client.busy());
        // Later requests end at once instead of hanging.
        QCOMPARE(failureOf([&] { h.client.List(); }), QString("Not Connected"));
    }
};

QTEST_GUILESS_MAIN(BrowsingFtpQuitTest)
#include "test_browsing_ftp_quit.moc"
