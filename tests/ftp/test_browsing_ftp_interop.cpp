// The browsing client against a real FTP server (pyftpdlib, active mode), as a console runs it.

#include "fixtures/await_task.h"
#include "fixtures/console_simulator.h"
#include "ftp/browsing_ftp_client.h"
#include "platform/failure.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// One simulator and one logged-in client serve the whole run, and Qt Test calls the slots in the
// order they are declared. The client's directory and transfer mode carry over from slot to slot,
// so a slot that depends on either sets it first, with an absolute path.
class BrowsingFtpInteropTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(console.start(), qPrintable(console.error()));
        client.Host = "127.0.0.1";
        client.Port = console.ftpPort();
        client.UserID = ConsoleSimulator::user();
        client.Password = ConsoleSimulator::password();
        awaitTask(client.Connect());
        QVERIFY(client.connected());
    }

    void listsAndEntersDirectoriesWithBlanks()
    {
        awaitTask(client.ChangeDir("/E/Games"));
        lines.clear();
        awaitTask(client.List(&lines));
        QStringList names;
        for (const TFTPDirectoryEntry& entry : *client.directoryList())
            names << entry.name;
        // The line parse alone keeps only the last word of a name with blanks.
        QVERIFY2(names.contains("Halo") && names.contains("Sweeper"), qPrintable(names.join(',')));
        // One raw line was observed for each entry kept, so the parse neither dropped nor doubled
        // a line.
        QCOMPARE(lines.size(), names.size());
        QVERIFY(lines.filter("Blinx The Time Sweeper").size() == 1);

        // The full name has to be typed here, because the parsed entry is just "Sweeper". It is
        // relative to /E/Games, where the client still stands.
        awaitTask(client.ChangeDir("Blinx The Time Sweeper"));
        QCOMPARE(awaitTask(client.CurrentDir()), QString("/E/Games/Blinx The Time Sweeper"));
        awaitTask(client.List(&lines));
        bool found = false;
        // Name, size and type are tested in one expression so that a single entry has to meet all
        // three. The size is text, and a leading '-' marks a regular file in a Unix listing.
        for (const TFTPDirectoryEntry& entry : *client.directoryList())
            found = found || (entry.name == "default.XBE" && entry.size == "10" && entry.attributes.startsWith('-'));
        QVERIFY(found);
    }

    void binaryRoundTripInImageMode()
    {
        QTemporaryDir dir;
        QByteArray content(5 * 1024 * 1024 + 123, Qt::Uninitialized);
        // The factor is odd, so any 2048 successive indexes give every byte value eight times, CR
        // and LF among them, which a text-mode transfer could change. Index 1 gives 7919 >> 3 =
        // 989, stored as its low byte 221.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 7919) >> 3);
        const QString up = dir.filePath("up.bin");
        {
            // The inner block closes the file before the upload reads it; bytes still in QFile's
            // buffer would otherwise be missing from the disk.
            QFile file(up);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        awaitTask(client.ChangeDir("/F"));
        awaitTask(client.Mode(2));
        awaitTask(client.Upload(up, "round trip.bin"));
        QCOMPARE(client.bytesSent(), qint64(content.size()));
        QVERIFY(console.file("F/round trip.bin") == content);

        const QString down = dir.filePath("down.bin");
        const TransferResult done = awaitTask(client.Download("round trip.bin", down));
        QCOMPARE(int(done.outcome), int(TCmdType::Download));
        QCOMPARE(done.bytes, qint64(content.size()));
        QCOMPARE(client.transferTotal(), qint64(content.size()));
        QFile file(down);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == content);
    }

    void refusalsCarryTheServersReply()
    {
        // QFAIL leaves the slot, so an unexpected success does not fall through to the checks in
        // the catch block.
        try {
            awaitTask(client.ChangeDir("/no/such/dir"));
            QFAIL("CWD into a missing directory succeeded");
        } catch (const OperationFailure& failure) {
            QVERIFY2(failure.message().startsWith("550 "), qPrintable(failure.message()));
            QVERIFY(failure.outcome() == TCmdType::ChangeDir);
            QCOMPARE(failure.replyCode(), 550);
        }
    }

    // The slow console that takes few sessions, as the multi-session tests use it.
    void aSlowConsoleRefusesSessionsBeyondItsLimit_data()
    {
        QTest::addColumn<ConsoleSimulator::Refusal>("where");
        // What the refused session's client says: at the greeting the server's close may come
        // to it before the reply does.
        QTest::addColumn<QString>("refused");
        QTest::newRow("at USER") << ConsoleSimulator::Refusal::AtUser << "421 Too many connections";
        QTest::newRow("at the greeting") << ConsoleSimulator::Refusal::AtGreeting << "";
    }

    void aSlowConsoleRefusesSessionsBeyondItsLimit()
    {
        QFETCH(ConsoleSimulator::Refusal, where);
        QFETCH(QString, refused);
        // The rate and the session limit would disturb the other slots, so this one has its own
        // simulator and its own clients.
        ConsoleSimulator slow;
        constexpr qint64 kRate = 150000;
        slow.setRate(kRate);
        slow.setMaxSessions(2, where);
        QVERIFY2(slow.start(), qPrintable(slow.error()));
        QByteArray content(300000, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 131) >> 2);
        slow.writeFile("F/slow.bin", content);

        std::unique_ptr<BrowsingFtpClient> clients[3];
        for (auto& c : clients) {
            c = std::make_unique<BrowsingFtpClient>();
            c->Host = "127.0.0.1";
            c->Port = slow.ftpPort();
            c->UserID = ConsoleSimulator::user();
            c->Password = ConsoleSimulator::password();
        }
        // The clients connect one after the other, which fixes their session numbers: 1 and 2 are
        // taken and 3 is the refused one. The checks by session below rest on that.
        awaitTask(clients[0]->Connect());
        awaitTask(clients[1]->Connect());
        try {
            awaitTask(clients[2]->Connect());
            QFAIL("a third session was taken");
        } catch (const Failure& failure) {
            QVERIFY2(failure.message().contains(refused), qPrintable(failure.message()));
        }
        for (int i : {0, 1})
            awaitTask(clients[i]->Mode(2));

        QTemporaryDir dir;
        QElapsedTimer clock;
        clock.start();
        // Both downloads run at once: a task starts as it is made.
        QCoro::Task<TransferResult> first = clients[0]->Download("/F/slow.bin", dir.filePath("1"));
        QCoro::Task<TransferResult> second = clients[1]->Download("/F/slow.bin", dir.filePath("2"));
        // Awaiting the first task runs the event loop, which serves the second download too.
        QCOMPARE(awaitTask(std::move(first)).bytes, content.size());
        QCOMPARE(awaitTask(std::move(second)).bytes, content.size());
        // At 150000 bytes a second one file of 300000 bytes takes 2000 ms. Three quarters of that,
        // 1500 ms, is the least accepted, which leaves room for coarse pacing.
        QVERIFY2(clock.elapsed() >= 1000 * content.size() / kRate * 3 / 4, qPrintable(QString::number(clock.elapsed())));
        for (const char* name : {"1", "2"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == content);
        }

        QCOMPARE(slow.mostFileTransfers(), 2);
        QCOMPARE(slow.mostDataConnections(), 2);
        // The refused session counts here as well, hence 3 with a limit of 2.
        QCOMPARE(slow.mostSessions(), 3);
        const QMap<int, QStringList> sessions = slow.commandsBySession();
        QVERIFY(sessions.value(1).contains("RETR /F/slow.bin"));
        QVERIFY(sessions.value(2).contains("RETR /F/slow.bin"));
        // A refusal at USER comes after the server has read that line; one at the greeting comes
        // before the client has sent anything.
        QCOMPARE(sessions.value(3), where == ConsoleSimulator::Refusal::AtUser ? QStringList{"USER xbox"} : QStringList{});
        awaitTask(clients[0]->Disconnect());
        awaitTask(clients[1]->Disconnect());
    }

    void cleanupTestCase()
    {
        awaitTask(client.Disconnect());
        QVERIFY(!client.connected());
    }

private:
    // Declared before the client, so it is destroyed after it and the client never outlives its
    // server.
    ConsoleSimulator console;
    BrowsingFtpClient client;
    // The listing's lines, as they came.
    struct Lines : ListingObserver, QStringList {
        // Keeps the raw text and leaves the entry alone, so that a test can hold the parsed names
        // against the lines they came from.
        void listed(const QString& line, TFTPDirectoryEntry*) override { append(line); }
    } lines;
};

QTEST_GUILESS_MAIN(BrowsingFtpInteropTest)
#include "test_browsing_ftp_interop.moc"
