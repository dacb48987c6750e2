// The program ending while the browsing client waits. Its own executable: the application's
// own event loop is ended here.

#include "browsing_ftp_harness.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtTest>

#include <memory>

class BrowsingFtpQuitTest : public QObject
{
    Q_OBJECT
private slots:
    // Quitting does not wait for a listing: the application's loop ends at once while the
    // listing stays suspended, and when the client goes with its window the listing ends with
    // a cancellation, without QUIT and without OnDisconnect, as at program end.
    void quitDuringAListingEndsItAsAnAbort()
    {
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("215 UNIX").expect().reply("200 ok")
            .expect().reply("150 go").delay(120000);
        server.start();
        auto client = std::make_unique<BrowsingFtpClient>();
        client->Host = QStringLiteral("127.0.0.1");
        client->Port = server.port();
        client->UserID = QStringLiteral("bob");
        QStringList events;
        client->OnDisconnect = [&] { events << "Disconnect"; };
        awaitTask(client->Connect());

        bool cancelled = false;
        bool ended = false;
        const auto listing = [&]() -> QCoro::Task<> {
            try {
                co_await client->List();
            } catch (const Cancelled&) {
                cancelled = true;
            } catch (const Failure&) {
                events << "Failure";
            }
            ended = true;
        };
        QCoro::Task<> running = listing();
        QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(clock.elapsed() < 30000);
        QVERIFY(!ended);
        QVERIFY(client->busy());
        client.reset();
        QVERIFY(ended);
        QVERIFY(cancelled);
        QCOMPARE(events, QStringList());
        QVERIFY(!server.lines().contains("QUIT\r\n"));
    }
};

QTEST_GUILESS_MAIN(BrowsingFtpQuitTest)
#include "test_browsing_ftp_quit.moc"
