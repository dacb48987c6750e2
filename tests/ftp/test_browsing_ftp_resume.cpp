// Transfers that go on where an earlier one stopped: a download from its part file, an upload
// after the server's copy was cut, each against a recording server that drops the connection
// in the middle of the file and then takes the client's new one.

#include "browsing_ftp_harness.h"
#include "fixtures/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The sizes all slots work with: a file of 600000 bytes whose first transfer stops after 200000,
// leaving 400000. The client's status line shows the cut as 200000 / 1024 = 195.3 KB.
constexpr qint64 kSize = 600000;
constexpr qint64 kCut = 200000;
const QByteArray kAnnounce = "150 Opening BINARY mode data connection for big.bin (600000 bytes).";

// The server takes the client's next connection and its log-in.
RecordingFtpServer& loginAgain(Harness& h)
{
    // Takes two lines, user and password, so each log-in adds two to the recorded lines. The
    // server is returned so that the caller can go on scripting the second connection.
    return h.server.acceptAgain().reply("220 console ready").expect().reply("331 Password required").expect().reply("230 Logged in");
}

// The client sees the drop, then connects again; the lines of each connection, log-in left out.
void reconnect(Harness& h)
{
    // The client hears of the drop only through the event loop, so this wait has to come before
    // the new Connect.
    QTRY_VERIFY_WITH_TIMEOUT(!h.client.connected(), 30000);
    awaitTask(h.client.Connect());
    QVERIFY(h.client.connected());
}

} // namespace

// Each slot scripts the whole conversation before the client connects, in the order the client
// will send its commands. The resume slots let a first attempt fail, call reconnect and run the
// same transfer again. The recorded lines are then checked by index, counting two for each log-in.
class BrowsingFtpResumeTest : public QObject
{
    Q_OBJECT
private slots:
    void cutDownloadGoesOnFromItsPart_data()
    {
        QTest::addColumn<QByteArray>("sizeReply");
        QTest::addColumn<QByteArray>("restReply");
        QTest::addColumn<QByteArray>("announce");  // the reply to RETR after REST
        const QByteArray restarting = "350 Restarting at position 200000.";
        QTest::newRow("REST accepted") << QByteArray("213 600000") << restarting << kAnnounce;
        QTest::newRow("REST refused: over in a fresh part") << QByteArray("213 600000") << QByteArray("502 Command not implemented.")
                                                           << kAnnounce;
        // proftpd counts only what is left, vsftpd the whole file: SIZE tells them apart.
        QTest::newRow("only the rest announced") << QByteArray("213 600000") << restarting
                                                 << QByteArray("150 Opening BINARY mode data connection for big.bin (400000 bytes)");
        QTest::newRow("SIZE refused: the announced size judges") << QByteArray("500 Unknown command.") << restarting << kAnnounce;
    }
    void cutDownloadGoesOnFromItsPart()
    {
        QFETCH(QByteArray, sizeReply);
        QFETCH(QByteArray, restReply);
        QFETCH(QByteArray, announce);
        // Decides what the second connection sends and what is expected of it: the remaining
        // 400000 bytes from offset 200000, or all 600000 from the start.
        const bool accepted = restReply.startsWith("350");
        QTemporaryDir dir;
        const QString target = dir.filePath("big.bin");
        // The part file lies beside the target, under the target's name with a dot before it and
        // ".part" after it.
        const QString part = dir.filePath(".big.bin.part");
        Harness h;
        QStringList status;
        h.client.OnStatusLine = [&](const QString& line) { status << line; };
        h.login().expect().reply("200 PORT ok").expect().reply(kAnnounce).sendGeneratedDataThenDrop(kCut);
        // The order the client must keep on the second connection: SIZE, PORT, REST, RETR. REST
        // comes directly before the RETR it applies to.
        loginAgain(h).expect().reply(sizeReply).expect().reply("200 PORT ok").expect().reply(restReply).expect().reply(announce);
        h.server.sendGeneratedData(accepted ? kSize - kCut : kSize, accepted ? kCut : 0).reply("226 Transfer complete.");
        h.connect();

        QVERIFY(!failureOf([&] { awaitTask(h.client.Download("big.bin", target)); }).isEmpty());
        // What arrived before the drop stays in the part file, and the target's own name does not
        // appear until the file is whole.
        QCOMPARE(QFileInfo(part).size(), kCut);
        QVERIFY(!QFileInfo::exists(target));
        reconnect(h);
        QCOMPARE(failureOf([&] { awaitTask(h.client.Download("big.bin", target)); }), QString());

        // The server has to be done with its script before its record is read, or the last lines
        // could be absent.
        QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
        const Lines lines = h.server.lines();
        // Two log-in lines, PORT and RETR, then two log-in lines, SIZE, PORT, REST and RETR make
        // 10. A refused REST does not change the count, since RETR follows it either way.
        QCOMPARE(lines.size(), 10);
        // The first attempt's lines are today's; only the second asks to go on.
        QVERIFY(lines[2].startsWith("PORT "));
        QCOMPARE(lines[3], QByteArray("RETR big.bin\r\n"));
        QCOMPARE(lines[6], QByteArray("SIZE big.bin\r\n"));
        QVERIFY(lines[7].startsWith("PORT "));
        QCOMPARE(lines.mid(8), (Lines{"REST 200000\r\n", "RETR big.bin\r\n"}));
        QCOMPARE(fileBytes(target), RecordingFtpServer::generatedBytes(kSize));
        QVERIFY(!QFileInfo::exists(part));
        // With REST accepted 200000 + 400000 bytes crossed the wire; with REST refused it was
        // 200000 + 600000 = 800000.
        QCOMPARE(h.server.dataBytesSent(), accepted ? kSize : kSize + kCut);
        // The count tells how much of the file is there, not what crossed the wire: it is 600000
        // whether the second attempt fetched 400000 bytes or all of them.
        QCOMPARE(h.client.bytesReceived(), kSize);
        QCOMPARE(status, accepted ? QStringList{"Resuming big.bin at 195.3 KB"} : QStringList{});
    }

    // A part longer than the file holds something else: nothing is appended to it, and it goes,
    // so that the next download starts over.
    void partLongerThanTheFileIsNotAppendedTo_data()
    {
        QTest::addColumn<bool>("sizeKnown");
        QTest::newRow("by SIZE") << true;
        QTest::newRow("by the announced size") << false;
    }
    void partLongerThanTheFileIsNotAppendedTo()
    {
        QFETCH(bool, sizeKnown);
        QTemporaryDir dir;
        const QString target = dir.filePath("big.bin");
        const QString part = dir.filePath(".big.bin.part");
        // One hundred bytes more than the file, so no offset inside the file can match the part's
        // end.
        putFile(part, QByteArray(kSize + 100, 'p'));
        Harness h;
        // With SIZE answered the client can stop after that one line. Without it the size first
        // shows in the reply to RETR, so PORT, REST 600100 and RETR go out too; hence 1 or 4 lines
        // below.
        if (sizeKnown)
            h.login().expect().reply("213 600000");
        else
            h.login().expect().reply("500 Unknown command.").expect().reply("200 PORT ok").expect().reply("350 Restarting at position 600100.").expect().reply(kAnnounce);
        h.connect();
        const QString failure = failureOf([&] { awaitTask(h.client.Download("big.bin", target)); });
        QCOMPARE(failure, QString("Cannot resume big.bin: its part file holds 600100 bytes, more than the 600000 bytes of the "
                                  "file; the next download starts over"));
        QCOMPARE(h.events, QStringList{"Failure Download"});
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(!QFileInfo::exists(target));
        const Lines sent = h.sentAfterLogin();
        QCOMPARE(sent.size(), sizeKnown ? 1 : 4);
        QCOMPARE(sent[0], QByteArray("SIZE big.bin\r\n"));
    }

    void downloadInTypeAStartsOver()
    {
        // TYPE A turns line ends round on the way: the part's length says nothing of the file's.
        QTemporaryDir dir;
        const QString target = dir.filePath("big.bin");
        putFile(dir.filePath(".big.bin.part"), QByteArray(kCut, 'p'));
        Harness h;
        // No SIZE and no REST are scripted: the client is expected to send TYPE, PORT and RETR,
        // the three lines counted below.
        h.login().expect().reply("200 Type set to A").expect().reply("200 PORT ok").expect().reply("150 go");
        h.server.sendData("line\r\n").reply("226 done");
        h.connect();
        awaitTask(h.client.Mode(1));
        QCOMPARE(failureOf([&] { awaitTask(h.client.Download("big.bin", target)); }), QString());
        const Lines sent = h.sentAfterLogin();
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[2], QByteArray("RETR big.bin\r\n"));
        // Just the six new bytes: nothing of the 200000 old ones was kept in front of them.
        QCOMPARE(fileBytes(target), QByteArray("line\r\n"));
    }

    void cutUploadGoesOn_data()
    {
        QTest::addColumn<QByteArray>("sizeReply");
        QTest::addColumn<Lines>("storing");   // after SIZE (and a listing) and PORT
        QTest::addColumn<Lines>("answers");   // the replies to them
        // The offset in the local file from which the second attempt sends: the cut when it goes
        // on, 0 when it starts over.
        QTest::addColumn<qint64>("from");
        const QByteArray restarting = "350 Restarting at position 200000.";
        const QByteArray refused = "502 Command not implemented.";
        const QByteArray go = "150 Ok to send data.";
        QTest::newRow("REST + STOR") << QByteArray("213 200000") << Lines{"REST 200000\r\n", "STOR big.bin\r\n"}
                                     << Lines{restarting, go} << kCut;
        // APPE adds to the end of what the server holds, so it needs no accepted REST to go on at
        // 200000.
        QTest::newRow("APPE when REST is refused") << QByteArray("213 200000") << Lines{"REST 200000\r\n", "APPE big.bin\r\n"}
                                                   << Lines{refused, go} << kCut;
        QTest::newRow("both refused: the whole file")
            << QByteArray("213 200000") << Lines{"REST 200000\r\n", "APPE big.bin\r\n", "STOR big.bin\r\n"}
            << Lines{refused, refused, go} << qint64(0);
        // With SIZE refused, the 200000 in the listing made after the reconnect tells the client
        // where to go on.
        QTest::newRow("SIZE refused: the listing's size") << QByteArray("500 Unknown command.")
                                                          << Lines{"REST 200000\r\n", "STOR big.bin\r\n"}
                                                          << Lines{restarting, go} << kCut;
    }
    void cutUploadGoesOn()
    {
        QFETCH(QByteArray, sizeReply);
        QFETCH(Lines, storing);
        QFETCH(Lines, answers);
        QFETCH(qint64, from);
        const bool listed = sizeReply.startsWith("500");
        QTemporaryDir dir;
        const QString local = dir.filePath("big.bin");
        const QByteArray bytes = RecordingFtpServer::generatedBytes(kSize);
        putFile(local, bytes);
        Harness h;
        QStringList status;
        h.client.OnStatusLine = [&](const QString& line) { status << line; };
        h.login().expect().reply("200 PORT ok").expect().reply("150 Ok to send data.").receiveDataThenDrop(kCut);
        loginAgain(h);
        // The listing is scripted ahead of SIZE because the test calls List between the reconnect
        // and the second upload; the script has to follow the order of the commands.
        if (listed)
            h.listing("-rw-r--r-- 1 u g 200000 Jan 01 12:00 big.bin\r\n", true);
        h.server.expect().reply(sizeReply).expect().reply("200 PORT ok");
        for (const QByteArray& answer : answers)
            h.server.expect().reply(answer);
        h.server.receiveData().reply("226 Transfer complete.");
        h.connect();

        QVERIFY(!failureOf([&] { awaitTask(h.client.Upload(local, "big.bin")); }).isEmpty());
        reconnect(h);
        if (listed)
            awaitTask(h.client.List());
        // Drops the events of the cut attempt and the reconnect, so that the check below sees
        // those of the second upload alone.
        h.events.clear();
        QCOMPARE(failureOf([&] { awaitTask(h.client.Upload(local, "big.bin")); }), QString());
        QCOMPARE(h.events, QStringList{"Success Upload"});

        QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
        Lines lines = h.server.lines();
        QCOMPARE(lines[3], QByteArray("STOR big.bin\r\n"));  // the first attempt's lines are today's
        // The first connection gave four lines (log-in, PORT, STOR) and the second log-in two, so
        // the second upload starts at 6. A listing puts three more before it, which makes 9.
        lines = lines.mid(listed ? 9 : 6);
        QCOMPARE(lines.value(0), QByteArray("SIZE big.bin\r\n"));
        QVERIFY(lines.value(1).startsWith("PORT "));
        QCOMPARE(lines.mid(2), storing);
        const QList<QByteArray> received = h.server.receivedData();
        QCOMPARE(received.size(), 2);
        // The data must start exactly where the server's copy ends; an overlap or a gap would
        // spoil the joined file without any reply showing it.
        QCOMPARE(received[1], bytes.mid(from));
        // Going on at 200000 gives 200000 + 600000 - 200000 = 600000 bytes in all; starting over
        // gives 800000.
        QCOMPARE(h.server.dataBytesReceived(), kCut + kSize - from);
        // The cut attempt says what the console may hold; the next one where it goes on.
        QCOMPARE(status, QStringList{"The console may keep a partial file named big.bin"}
                             + (from ? QStringList{"Resuming big.bin at 195.3 KB"} : QStringList{}));
    }

    // Only a cut upload of this very file to the same place goes on: another file of the name,
    // or the same file in another directory, replaces what is there.
    void uploadElsewhereIsNoResume_data()
    {
        QTest::addColumn<bool>("otherFile");
        QTest::newRow("another file of the name") << true;
        QTest::newRow("the same file into another directory") << false;
    }
    void uploadElsewhereIsNoResume()
    {
        QFETCH(bool, otherFile);
        QTemporaryDir dir;
        // Both files have the same name and length and differ only in their bytes, so neither name
        // nor size can tell the client which one was cut off.
        putFile(dir.filePath("big.bin"), QByteArray(kSize, 'a'));
        QDir().mkpath(dir.filePath("other"));
        putFile(dir.filePath("other/big.bin"), QByteArray(kSize, 'b'));
        Harness h;
        h.login().expect().reply("200 PORT ok").expect().reply("150 Ok to send data.").receiveDataThenDrop(kCut);
        loginAgain(h);
        if (!otherFile)
            h.server.expect().reply("250 Directory changed.");
        h.server.expect().reply("200 PORT ok").expect().reply("150 Ok to send data.").receiveData().reply("226 done");
        h.connect();
        QVERIFY(!failureOf([&] { awaitTask(h.client.Upload(dir.filePath("big.bin"), "big.bin")); }).isEmpty());
        reconnect(h);
        if (!otherFile)
            awaitTask(h.client.ChangeDir("Other"));
        const QString second = dir.filePath(otherFile ? "other/big.bin" : "big.bin");
        QCOMPARE(failureOf([&] { awaitTask(h.client.Upload(second, "big.bin")); }), QString());
        QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
        // Four lines of the first connection and two of the second log-in come before, plus the
        // change of directory in that row. STOR directly after PORT shows that neither SIZE nor
        // REST was tried.
        QCOMPARE(h.server.lines().mid(otherFile ? 6 : 7).value(1), QByteArray("STOR big.bin\r\n"));
        QCOMPARE(h.server.receivedData().value(1), QByteArray(kSize, otherFile ? 'b' : 'a'));
    }
};

QTEST_GUILESS_MAIN(BrowsingFtpResumeTest)
#include "test_browsing_ftp_resume.moc"
