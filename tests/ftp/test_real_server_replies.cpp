// The browsing client against what real servers answer: proftpd (also with SIZE denied, and
// with AllowStoreRestart off), pure-ftpd, vsftpd (plain and converting) and inetutils ftpd,
// their words and data replayed from tests/fixtures/servers/. Each test runs once per server.

#include "browsing_ftp_harness.h"
#include "fixtures/recorded_replies.h"
#include "fixtures/test_files.h"
#include "ftp/folder_copy.h"
#include "ftp/listing_parser.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

void addServerColumn()
{
    QTest::addColumn<QString>("server");
}

// One row per recorded server.
void addServers()
{
    addServerColumn();
    for (const QString& name : RecordedReplies::names())
        QTest::newRow(qPrintable(name)) << name;
}

// The client logs in as the recording did.
void useRecordedLogin(Harness& h, const RecordedReplies& rec)
{
    h.client.UserID = QString::fromLatin1(rec.value("user"));
    h.client.Password = QString::fromLatin1(rec.value("password"));
}

void reconnect(Harness& h)
{
    QTRY_VERIFY_WITH_TIMEOUT(!h.client.connected(), 30000);
    h.run(h.client.Connect());
    QVERIFY(h.client.connected());
}

// The lines of a session without the PORT numbers, which change with every run.
Lines withoutPortNumbers(Lines lines)
{
    for (QByteArray& line : lines)
        if (line.startsWith("PORT "))
            line = "PORT\r\n";
    return lines;
}

} // namespace

#define RECORDING(rec)                                                                                                 \
    QFETCH(QString, server);                                                                                           \
    const RecordedReplies rec(server);                                                                                 \
    QVERIFY2(rec.error().isEmpty(), qPrintable(rec.error()))

class RealServerRepliesTest : public QObject
{
    Q_OBJECT
private slots:
    void everyServerIsRecorded()
    {
        const QStringList names = RecordedReplies::names();
        for (const char* name : {"proftpd", "proftpd-size-denied", "proftpd-no-store-restart", "pure-ftpd", "vsftpd",
                                 "vsftpd-ascii", "inetutils"})
            QVERIFY2(names.contains(QLatin1String(name)), name);
        for (const QString& name : names) {
            const RecordedReplies rec(name);
            QVERIFY2(rec.error().isEmpty(), qPrintable(rec.error()));
        }
    }

    // A fresh download is whole whatever the 150 says of the size: "(1048576 bytes)",
    // "(1 byte)", nothing for an empty file, or pure-ftpd's kbytes over two lines.
    void wholeDownload_data()
    {
        addServerColumn();
        QTest::addColumn<QByteArray>("exchange");
        QTest::addColumn<QByteArray>("suffix");  // of the SIZE and MDTM exchanges
        QTest::addColumn<QString>("file");
        for (const QString& name : RecordedReplies::names())
            for (const auto& [exchange, suffix, file] : {std::tuple{"retr", "", "big.bin"}, {"retr-one", "-one", "one.bin"},
                                                          {"retr-empty", "-empty", "empty.bin"}})
                QTest::newRow(qPrintable(name + ' ' + file)) << name << QByteArray(exchange) << QByteArray(suffix) << QString(file);
    }
    // SIZE and MDTM first, for the part file to keep; whole at SIZE's size, or where SIZE is
    // denied, at the 150's.
    void wholeDownload()
    {
        RECORDING(rec);
        QFETCH(QByteArray, exchange);
        QFETCH(QByteArray, suffix);
        QFETCH(QString, file);
        QTemporaryDir dir;
        const QString target = dir.filePath(file);
        Harness h;
        useRecordedLogin(h, rec);
        rec.playLogin(h.server).play(h.server, "size" + suffix).play(h.server, "mdtm" + suffix).play(h.server, "port").play(h.server, exchange);
        h.connect();
        QCOMPARE(failureOf([&] { h.run(h.client.Download(file, target)); }), QString());
        QCOMPARE(h.events, QStringList{"Success Download"});
        QCOMPARE(withoutPortNumbers(h.sentAfterLogin()), (Lines{"SIZE " + file.toLatin1() + "\r\n", "MDTM " + file.toLatin1() + "\r\n",
                                                                 "PORT\r\n", "RETR " + file.toLatin1() + "\r\n"}));
        QCOMPARE(fileBytes(target), rec.data(exchange));
        QCOMPARE(QFileInfo(target).size(), qint64(rec.data(exchange).size()));
    }

    // In TYPE A the converting servers change the line ends on the way (CR LF kept or doubled
    // to CR CR LF): the bytes as they came are the download, whatever the 150 announced.
    void downloadInTypeA_data() { addServers(); }
    void downloadInTypeA()
    {
        RECORDING(rec);
        QTemporaryDir dir;
        const QString target = dir.filePath("text.txt");
        Harness h;
        useRecordedLogin(h, rec);
        rec.playLogin(h.server).play(h.server, "type-a").play(h.server, "port").play(h.server, "retr-text-a");
        h.connect();
        h.run(h.client.Mode(1));
        QCOMPARE(failureOf([&] { h.run(h.client.Download("text.txt", target)); }), QString());
        QCOMPARE(withoutPortNumbers(h.sentAfterLogin()), (Lines{"TYPE A\r\n", "PORT\r\n", "RETR text.txt\r\n"}));
        QCOMPARE(fileBytes(target), rec.data("retr-text-a"));
    }

    // A download cut after `rest` bytes goes on from its part: SIZE and MDTM say it is the
    // same file, REST asks for the 64 KiB before the part's end again, and the file is whole
    // whether the 150 after REST announces the rest (proftpd, pure-ftpd in kbytes) or the
    // whole file (vsftpd, inetutils), SIZE denied too; cut at the very end, the 64 KiB again
    // are all that comes.
    void resumedDownload_data()
    {
        addServerColumn();
        QTest::addColumn<QByteArray>("rest");
        for (const QString& name : RecordedReplies::names()) {
            QTest::newRow(qPrintable(name + " in the middle")) << name << QByteArray("rest");
            QTest::newRow(qPrintable(name + " at the end")) << name << QByteArray("rest-end");
        }
    }
    void resumedDownload()
    {
        RECORDING(rec);
        QFETCH(QByteArray, rest);
        const qint64 size = rec.number("big.bin");
        const qint64 cut = rest == "rest" ? rec.number("rest") : size;
        QTemporaryDir dir;
        const QString target = dir.filePath("big.bin");
        const QString part = dir.filePath(".big.bin.part");
        Harness h;
        useRecordedLogin(h, rec);
        // The first attempt loses its connection after `cut` bytes, before the closing reply.
        rec.playLogin(h.server).play(h.server, "size").play(h.server, "mdtm").play(h.server, "port");
        h.server.expect("RETR big.bin").reply(rec.reply("retr")).sendGeneratedDataThenDrop(cut).acceptAgain();
        const QByteArray overlap = rest + "-overlap";
        rec.playLogin(h.server).play(h.server, "size").play(h.server, "mdtm").play(h.server, "port").play(h.server, overlap);
        rec.play(h.server, "retr-after-" + overlap);
        h.connect();
        QVERIFY(!failureOf([&] { h.run(h.client.Download("big.bin", target)); }).isEmpty());
        QCOMPARE(QFileInfo(part).size(), cut);
        reconnect(h);
        h.events.clear();
        QCOMPARE(failureOf([&] { h.run(h.client.Download("big.bin", target)); }), QString());
        QCOMPARE(h.events, QStringList{"Success Download"});

        QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
        const Lines lines = withoutPortNumbers(h.server.lines());
        QCOMPARE(lines.mid(2, 4), (Lines{"SIZE big.bin\r\n", "MDTM big.bin\r\n", "PORT\r\n", "RETR big.bin\r\n"}));
        QCOMPARE(lines.mid(8), (Lines{"SIZE big.bin\r\n", "MDTM big.bin\r\n", "PORT\r\n", rec.command(overlap) + "\r\n", "RETR big.bin\r\n"}));
        QCOMPARE(rec.command(overlap), "REST " + QByteArray::number(cut - 65536));
        QCOMPARE(fileBytes(target), RecordingFtpServer::generatedBytes(size));
        QVERIFY(!QFileInfo::exists(part));
        QCOMPARE(h.server.dataBytesSent(), size + 65536);
    }

    void wholeUpload_data() { addServers(); }
    void wholeUpload()
    {
        RECORDING(rec);
        QTemporaryDir dir;
        const QString local = dir.filePath("up.bin");
        const QByteArray bytes = RecordingFtpServer::generatedBytes(rec.number("upload"));
        putFile(local, bytes);
        Harness h;
        useRecordedLogin(h, rec);
        rec.playLogin(h.server).play(h.server, "port").play(h.server, "stor").play(h.server, "size-after-stor");
        // Whole only once the console's size says so: SIZE, or where it is denied, the listing.
        Lines expected{"PORT\r\n", "STOR up.bin\r\n", "SIZE up.bin\r\n"};
        if (!rec.reply("size-after-stor").startsWith("213")) {
            rec.play(h.server, "port").play(h.server, "list");
            expected << "PORT\r\n" << "LIST\r\n";
        }
        h.connect();
        QCOMPARE(failureOf([&] { h.run(h.client.Upload(local, "up.bin")); }), QString());
        QCOMPARE(h.events, QStringList{"Success Upload"});
        QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
        QCOMPARE(withoutPortNumbers(h.sentAfterLogin()), expected);
        QCOMPARE(h.server.receivedData(), QList<QByteArray>{bytes});
    }

    // An upload cut after `cut` bytes goes on: SIZE says what the server kept, then REST +
    // STOR sends the rest. proftpd with AllowStoreRestart off answers REST with 350 but
    // refuses the STOR and the APPE with 451: only the whole file again makes it whole. With
    // SIZE denied nothing tells what the server kept, so the whole file goes.
    void resumedUpload_data() { addServers(); }
    void resumedUpload()
    {
        RECORDING(rec);
        const qint64 cut = rec.number("cut");
        QTemporaryDir dir;
        const QString local = dir.filePath("cut.bin");
        const QByteArray bytes = RecordingFtpServer::generatedBytes(rec.number("upload"));
        putFile(local, bytes);
        const bool sizeKnown = rec.reply("size-after-cut").startsWith("213");
        const bool storeRestart = rec.reply("stor-after-rest").startsWith("150");
        Harness h;
        useRecordedLogin(h, rec);
        rec.playLogin(h.server).play(h.server, "port");
        h.server.expect("STOR cut.bin").reply(rec.reply("stor-cut")).receiveDataThenDrop(cut).acceptAgain();
        rec.playLogin(h.server).play(h.server, "size-after-cut").play(h.server, "port");
        Lines expected{"SIZE cut.bin\r\n", "PORT\r\n"};
        QByteArray sent = bytes;
        if (sizeKnown) {
            rec.play(h.server, "rest-stor").play(h.server, "stor-after-rest");
            expected << "REST " + QByteArray::number(cut) + "\r\n" << "STOR cut.bin\r\n";
            if (storeRestart) {
                sent = bytes.mid(cut);
            } else {
                rec.play(h.server, "appe", "APPE cut.bin");
                expected << "APPE cut.bin\r\n" << "STOR cut.bin\r\n";
            }
        } else {
            expected << "STOR cut.bin\r\n";
        }
        if (sent.size() == bytes.size())
            h.server.expect("STOR cut.bin").reply(rec.reply("stor-cut")).receiveData().reply(rec.reply("stor-cut", 1));
        // Then the console's size: SIZE, else the listing, which shows cut.bin whole.
        rec.play(h.server, sent.size() == bytes.size() ? "size-after-stor" : "size-after-rest-stor", "SIZE cut.bin");
        expected << "SIZE cut.bin\r\n";
        if (!sizeKnown) {
            rec.play(h.server, "port").play(h.server, "list");
            expected << "PORT\r\n" << "LIST\r\n";
        }
        h.connect();

        QVERIFY(!failureOf([&] { h.run(h.client.Upload(local, "cut.bin")); }).isEmpty());
        reconnect(h);
        h.events.clear();
        QCOMPARE(failureOf([&] { h.run(h.client.Upload(local, "cut.bin")); }), QString());
        QCOMPARE(h.events, QStringList{"Success Upload"});
        QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
        const Lines lines = withoutPortNumbers(h.server.lines());
        QCOMPARE(lines.mid(2, 2), (Lines{"PORT\r\n", "STOR cut.bin\r\n"}));
        QCOMPARE(lines.mid(6), expected);
        QCOMPARE(h.server.receivedData().value(1), sent);
    }

    // The answer to a download the client cut (proftpd's and vsftpd's 426, inetutils' 426
    // naming the reset, pure-ftpd's bare 150 line) is never taken for the next command's.
    void answerAfterAbortIsNotTheNextReply_data() { addServers(); }
    void answerAfterAbortIsNotTheNextReply()
    {
        RECORDING(rec);
        QTemporaryDir dir;
        Harness h;
        useRecordedLogin(h, rec);
        rec.playLogin(h.server).play(h.server, "size-huge").play(h.server, "mdtm-huge").play(h.server, "port");
        rec.play(h.server, "retr-abort").play(h.server, "pwd");
        h.onBlock = [&] { h.client.Abort(); };
        h.connect();
        QCOMPARE(failureOf([&] { h.run(h.client.Download("huge.bin", dir.filePath("huge.bin"), true, &h)); }),
                 QString("Socket send aborted"));
        QString where;
        QCOMPARE(failureOf([&] { where = h.run(h.client.CurrentDir()); }), QString());
        QCOMPARE(where, QString("/"));
        QCOMPARE(h.events, (QStringList{"Failure Download", "Success CurrentDir"}));
        QCOMPARE(withoutPortNumbers(h.sentAfterLogin()),
                 (Lines{"SIZE huge.bin\r\n", "MDTM huge.bin\r\n", "PORT\r\n", "RETR huge.bin\r\n", "PWD\r\n"}));
        QVERIFY(!QFileInfo::exists(dir.filePath("huge.bin")));
    }

    // An upload the client aborts ends its data connection with a reset, never a plain close
    // that every server takes for the end of the file; their answer to it (426, pure-ftpd's
    // 451) is never taken for the next command's.
    void abortedUploadIsReset_data() { addServers(); }
    void abortedUploadIsReset()
    {
        RECORDING(rec);
        QTemporaryDir dir;
        const QString local = dir.filePath("reset.bin");
        putFile(local, RecordingFtpServer::generatedBytes(rec.number("upload")));
        Harness h;
        useRecordedLogin(h, rec);
        rec.playLogin(h.server).play(h.server, "port").play(h.server, "stor-reset").play(h.server, "pwd");
        h.onBlock = [&] { h.client.Abort(); };
        QStringList status;
        h.onStatus = [&](const QString& line) { status << line; };
        h.connect();
        QCOMPARE(failureOf([&] { h.run(h.client.Upload(local, "reset.bin", true, &h)); }), QString("Socket send aborted"));
        QString where;
        QCOMPARE(failureOf([&] { where = h.run(h.client.CurrentDir()); }), QString());
        QCOMPARE(where, QString("/"));
        QCOMPARE(withoutPortNumbers(h.sentAfterLogin()), (Lines{"PORT\r\n", "STOR reset.bin\r\n", "PWD\r\n"}));
        QCOMPARE(h.server.dataConnectionsReset(), 1);
        QCOMPARE(status, QStringList{"The console may keep a partial file named reset.bin"});
    }

    // A folder copy with each server's words: the folder is listed and its file arrives whole.
    // Where a session's other process dies (pure-ftpd answers every PORT with 425, vsftpd
    // says "500 OOPS: child died" and hangs up), the copy goes on in a new session.
    void folderDownload_data()
    {
        addServerColumn();
        QTest::addColumn<bool>("sessionDies");
        for (const QString& name : RecordedReplies::names()) {
            QTest::newRow(qPrintable(name)) << name << false;
            if (RecordedReplies(name).has("helper-died"))
                QTest::newRow(qPrintable(name + ", its session dies")) << name << true;
        }
    }
    void folderDownload()
    {
        RECORDING(rec);
        QFETCH(bool, sessionDies);
        QTemporaryDir dir;
        Harness h;
        useRecordedLogin(h, rec);
        rec.playLogin(h.server).play(h.server, "pwd").play(h.server, "cwd-root", "CWD /").play(h.server, "type-i");
        rec.play(h.server, "cwd-games").play(h.server, "syst").play(h.server, "port").play(h.server, "list-games");
        Lines expected{"PWD\r\n", "CWD /\r\n", "TYPE I\r\n", "CWD /games\r\n", "SYST\r\n", "PORT\r\n", "LIST\r\n"};
        // MDTM, for the part file to keep, before each try of the file (100 KB, so a cut part of
        // it could go on); its size is the listed one.
        rec.play(h.server, "mdtm-a");
        expected << "MDTM a.bin\r\n";
        if (sessionDies) {
            // The session's other process dies before the file's PORT.
            const bool hangsUp = rec.replies("helper-died").size() > 0;
            if (hangsUp) {
                h.server.expect("PORT *").reply(rec.reply("helper-died")).drop();
                expected << "PORT\r\n";
            } else {
                rec.play(h.server, "port-after-helper-died").play(h.server, "quit-after-helper-died");
                expected << "PORT\r\n" << "QUIT\r\n";
            }
            h.server.acceptAgain();
            rec.playLogin(h.server).play(h.server, "type-i").play(h.server, "cwd-games").play(h.server, "mdtm-a");
            expected << "USER " + rec.value("user") + "\r\n" << "PASS " + rec.value("password") + "\r\n" << "TYPE I\r\n"
                     << "CWD /games\r\n" << "MDTM a.bin\r\n";
        }
        rec.play(h.server, "port").play(h.server, "retr-a").play(h.server, "cwd-root", "CWD /");
        expected << "PORT\r\n" << "RETR a.bin\r\n" << "CWD /\r\n";
        h.connect();

        QStringList log;
        FolderCopy copy(h.client, {[&](const QString& line) { log << line; }, {}, {}, {}, {}, {}});
        copy.retryDelayMs = 1;
        // The one retry a dying session needs, and none else: a script out of step fails at once.
        copy.retries = sessionDies ? 1 : 0;
        FolderCopy::Summary summary;
        QCOMPARE(failureOf([&] { summary = awaitTask(copy.download("games", dir.path())); }), QString());
        QCOMPARE(summary.files, 1);
        QCOMPARE(fileBytes(dir.filePath("games/a.bin")), RecordingFtpServer::generatedBytes(rec.number("a.bin")));
        QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
        Lines lines = withoutPortNumbers(h.server.lines()).mid(2);
        QCOMPARE(lines, expected);
        QCOMPARE(h.server.controlConnections(), sessionDies ? 2 : 1);
        QCOMPARE(log.contains("Waiting for the console: retry 1 in 0.001 s"), sessionDies);
        QVERIFY2(log.last().startsWith("Copied 1 file, 100 KB"), qPrintable(log.last()));
    }

    // proftpd and vsftpd double a quote inside the path, pure-ftpd and inetutils do not.
    void pathOfQuotedFolder_data() { addServers(); }
    void pathOfQuotedFolder()
    {
        RECORDING(rec);
        Harness h;
        useRecordedLogin(h, rec);
        rec.playLogin(h.server).play(h.server, "cwd-quoted").play(h.server, "pwd-quoted");
        h.connect();
        h.run(h.client.ChangeDir("dir \"quoted\""));
        QCOMPARE(h.run(h.client.CurrentDir()), QString("/dir \"quoted\""));
        QCOMPARE(h.sentAfterLogin(), (Lines{"CWD dir \"quoted\"\r\n", "PWD\r\n"}));
    }

    // Every "ls -l" line gives its name from one blank after the time or year on: a leading
    // blank, a quote and a blank inside stay; inetutils' "total" line gives none.
    void listingNameColumn_data() { addServers(); }
    void listingNameColumn()
    {
        RECORDING(rec);
        Harness h;
        useRecordedLogin(h, rec);
        rec.playLogin(h.server).play(h.server, "syst").play(h.server, "port").play(h.server, "list");
        h.connect();
        h.run(h.client.List(&h));
        QCOMPARE(withoutPortNumbers(h.sentAfterLogin()), (Lines{"SYST\r\n", "PORT\r\n", "LIST\r\n"}));

        const QList<QByteArray> recorded = rec.data("list").split('\n');
        QStringList names;
        QMap<QString, QString> sizes;
        int listed = 0;
        for (const QString& event : h.events) {
            if (!event.startsWith("ListItem "))
                continue;
            ++listed;
            const QString line = event.mid(9);
            const std::optional<Listing::Columns> columns = Listing::nameColumn(line);
            if (line.startsWith("total ")) {
                QVERIFY2(!columns, qPrintable(line));
                continue;
            }
            QVERIFY2(columns, qPrintable(line));
            names << columns->name;
            sizes[columns->name] = columns->size;
        }
        QCOMPARE(listed, recorded.size() - 1);  // the data ends with a line end
        QVERIFY2(names.contains(" leading blank.txt"), qPrintable(names.join('|')));
        QVERIFY2(names.contains("dir \"quoted\""), qPrintable(names.join('|')));
        // pure-ftpd stores a leading blank as "_".
        QVERIFY2(names.contains(" lead.bin") || names.contains("_lead.bin"), qPrintable(names.join('|')));
        QCOMPARE(sizes.value("big.bin"), QString::number(rec.number("big.bin")));
        QCOMPARE(sizes.value("text.txt"), QString("15"));
    }
};

QTEST_GUILESS_MAIN(RealServerRepliesTest)
#include "test_real_server_replies.moc"
