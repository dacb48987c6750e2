// Download, Upload, Abort and the file commands of both FTP windows, against a server that
// records every line.
#include "filemanager/file_manager_test_support.h"
#include "fixtures/recording_ftp_server.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

// Drives the two FTP windows through their buttons and checks what reached the server, the log,
// the disk and the user. A test queues the dialog answers and scripts the server's replies, then
// starts the server, builds a window and clicks. A click returns once its command has ended, so
// results are read straight after it, and what happens in mid-transfer is caught by timers that
// fire inside the click. The script must hold one expect for each line the client sends, in the
// same order, or replies and commands drift apart.
Q_DECLARE_METATYPE(FileManagerKind)

namespace {
// Works on a copy of the server's lines and cuts a PORT command down to its word, because the data
// port in it changes from run to run and could not be compared. A PORT line that names another
// address or lacks its CRLF is left whole, so it still fails the comparison.
QList<QByteArray> recorded(const RecordingFtpServer& s)
{
    QList<QByteArray> lines = s.lines();
    for (QByteArray& l : lines)
        if (l.startsWith("PORT 127,0,0,1,") && l.endsWith("\r\n"))
            l = "PORT";
    return lines;
}

// The greeting goes out before anything is expected, as FTP has the server speak first. The one
// expected line is USER, and answering it with 230 instead of 331 completes the log-in without a
// PASS.
void scriptLogin(RecordingFtpServer& s)
{
    s.reply("220 ready").expect().reply("230 in");
}

// Form5's Connect: the log-in and the listing that follows it (an empty root, so no ".." row).
void scriptConnect(RecordingFtpServer& s)
{
    scriptLogin(s);
    // Four expects for SYST, PORT, LIST and PWD, which with the USER of the log-in make the five
    // entries of connectLines. The data is sent between 150 and 226, the order in which FTP opens
    // and closes a transfer.
    s.expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 here").sendData("").reply("226 ok")
        .expect().reply("257 \"/\"");
}

// What Form5's Connect sends, PORT lines cut to their word.
const QList<QByteArray> connectLines{"USER xbox\r\n", "SYST\r\n", "PORT", "LIST\r\n", "PWD\r\n"};

// The follow-up listing of a command: PORT, LIST, PWD (SYST was asked before, or is asked now).
void scriptListing(RecordingFtpServer& s, bool first)
{
    // SYST is asked once on a connection, before its first listing. Pass true when the script so
    // far holds just a log-in, and false after scriptConnect, which has answered SYST already; a
    // wrong value shifts the later replies by one line.
    if (first)
        s.expect().reply("215 UNIX");
    // The single new.xbe entry is unlike the rows the tests add by hand, so finding
    // "new.xbe|5|-rw-r--r--" in the list proves that it was filled again from this listing.
    s.expect().reply("200 ok").expect().reply("150 here")
        .sendData("-rw-r--r-- 1 root root 5 Dec 22 14:25 new.xbe\r\n").reply("226 ok")
        .expect().reply("257 \"/E\"");
}

// What a download asks first, for its part file to keep: SIZE and MDTM.
RecordingFtpServer& scriptFileFacts(RecordingFtpServer& s, qint64 size)
{
    // Both answers use code 213; the second is a time written as YYYYMMDDHHMMSS, here 22 December
    // 2026, 14:25:00. The server is returned so that the caller can go on chaining the PORT and
    // RETR steps.
    return s.expect().reply("213 " + QByteArray::number(size)).expect().reply("213 20261222142500");
}

// Counts lines that equal the text as a whole, not lines that contain it, so a log line with
// anything added to it is not counted.
int count(const QStringList& lines, const QString& line)
{
    return int(std::count(lines.begin(), lines.end(), line));
}

QByteArray readAll(const QString& path)
{
    // The marker text keeps a file that cannot be opened apart from one that is empty, and it
    // shows up in the output of a failed comparison.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The file is closed, and its buffer written out, when f goes out of scope, so the bytes are
    // on disk before the caller lets a window read them.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

// A slot ending in _data supplies the rows for the slot named before it, which then runs once for
// each row. Inside a test the dialog answers and the server are declared before the window, so the
// window is destroyed first and does not outlive what it talks to.
class FileManagerTransfersTest : public QObject
{
    Q_OBJECT
private slots:
    void download_data()
    {
        // A column of this type needs the metatype declaration at the top, since test data is
        // stored and fetched by its registered type.
        QTest::addColumn<FileManagerKind>("kind");
        QTest::addColumn<int>("mode");  // -1: none chosen
        QTest::newRow("Form5 no mode") << FileManagerKind::Nexgen << -1;
        QTest::newRow("Form5 BYTE") << FileManagerKind::Nexgen << 2;
        QTest::newRow("Form4 IMAGE") << FileManagerKind::Evox << 1;
    }
    // Downloads 200000 bytes in both windows and follows them from the save dialog to the file,
    // the bar, the log and the list. The windows differ at two points: Form4 has no listing on its
    // connection before the transfer, and it lists afterwards, while Form5 lists at Connect and
    // not again.
    void download()
    {
        QFETCH(FileManagerKind, kind);
        QFETCH(int, mode);
        const bool evox = kind == FileManagerKind::Evox;
        const qint64 size = 200000;
        QTemporaryDir dir;
        const QString local = dir.filePath("big.bin");
        // Longer than the 200000 bytes to come and of other content, so a file that was written
        // over without being cut would keep a tail of 'x' and fail the comparison below.
        writeFile(local, QByteArray(300000, 'x'));  // replaced without a question

        DialogAnswers dialogs;
        dialogs.files.push_back(local);
        RecordingFtpServer server;
        if (evox)
            scriptLogin(server);  // the command log-in fails: no listing yet
        else
            scriptConnect(server);
        server.expect().reply("200 Type set");  // IMAGE when none is chosen
        scriptFileFacts(server, size);
        // The announced size in brackets is what the bar must take as its total, because the row
        // added below has a size text that is no number.
        server.expect().reply("200 PORT ok")
            .expect().reply("150 Opening BINARY mode data connection for Games/big.bin (200000 Bytes).")
            .sendGeneratedData(size).reply("226 Transfer complete.");
        // Scripted as a first listing, with SYST, because this connection has carried nothing but
        // the log-in and the transfer.
        if (evox)
            scriptListing(server, true);
        server.start();
        auto w = makeWindow(kind, server.port());
        // Port 1 makes the log-in of this second client fail, so the scripted server sees a single
        // connection and its lines keep one order.
        if (w->XBE)
            w->XBE->setPort(1);
        click(w->suiButton4);  // Form4's command login fails; the browsing connection stays
        // Connect leaves its own log lines, and in Form4 a failure report too. Both are cleared so
        // that the exact comparisons below see the download alone.
        dialogs.reports.clear();
        w->Memo1->clear();
        addRow(*w, "Games/big.bin", "not a number", "-rw-r--r--");
        selectRow(*w, 0);
        w->suiRadioGroup1->setItemIndex(mode);

        click(w->suiButton9);
        QCOMPARE(dialogs.reports, QStringList());
        // A download must ask through the save dialog and not through the one that picks an
        // existing file. The name it proposes is the last part of the row's path: "Games/big.bin"
        // gives "big.bin".
        QCOMPARE(dialogs.fileRequests.size(), 0);
        QCOMPARE(dialogs.saveRequests.size(), 1);
        QCOMPARE(dialogs.saveRequests[0].proposedName, QString("big.bin"));
        QCOMPARE(dialogs.saveRequests[0].filter, QString("All Files|*.*"));
        QCOMPARE(readAll(local), RecordingFtpServer::generatedBytes(size));
        // Full until the next transfer starts, saying what moved.
        QCOMPARE(w->ProgressBar1->max(), int(size));
        QCOMPARE(w->ProgressBar1->position(), int(size));
        const QString tip = w->ProgressBar1->toolTip();
        // Sizes are written in decimal units, so 200000 bytes read as 200 KB. Duration and speed
        // depend on the machine and are matched by their form alone.
        QVERIFY2(QRegularExpression("^Downloaded big\\.bin, 200 KB in [0-9.]+ s \\([0-9.]+ [a-zA-Z]+/s\\)$").match(tip).hasMatch(),
                 qPrintable(tip));

        const QStringList log = logLines(*w);
        QStringList expected{"DoCommand success"};
        // How many reads the data takes depends on timing, so the number of block lines is
        // measured and not fixed. Its lower bound is certain: three reads of 65536 bytes give
        // 196608, short of 200000, so at least four are needed.
        const int blocks = count(log, "Downloading from 127.0.0.1");
        QVERIFY2(blocks >= 4, qPrintable(QString::number(blocks)));  // reads of at most 64 KiB
        for (int i = 0; i < blocks; ++i)
            expected << "Downloading from 127.0.0.1";
        // With the measured number of block lines put in, the comparison checks the order and that
        // no other line appears. In Form4 the two extra lines belong to the SYST and the PWD of
        // the listing that follows.
        expected << "Download success";
        if (evox)
            expected << "DoCommand success" << "CurrentDir success";
        QCOMPARE(log, expected);

        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QList<QByteArray> lines = evox ? QList<QByteArray>{"USER xbox\r\n"} : connectLines;
        // The chosen mode is the index into these three commands. The -1 of no choice is turned
        // into 1, so a plain download goes as TYPE I, just as if IMAGE had been picked.
        lines << QList<QByteArray>{"TYPE A\r\n", "TYPE I\r\n", "TYPE L 8\r\n"}[mode >= 0 ? mode : 1];
        lines << "SIZE Games/big.bin\r\n" << "MDTM Games/big.bin\r\n" << "PORT" << "RETR Games/big.bin\r\n";
        if (evox)
            lines << "SYST\r\n" << "PORT" << "LIST\r\n" << "PWD\r\n";
        QCOMPARE(recorded(server), lines);
        // Form5 leaves the added row as it was. In Form4 the row is gone, replaced by the listing
        // that came after the download.
        QCOMPARE(rows(*w), evox ? QStringList{"new.xbe|5|-rw-r--r--"} : QStringList{"Games/big.bin|not a number|-rw-r--r--"});
    }

    // The bar follows the blocks while they arrive, in the pane's batches, over the announced
    // size or, without one, over the listing's.
    void progressDuringDownload_data()
    {
        // The three rows set the two sources of the total against each other. An announced 196608
        // beats a listed 1000 and also serves when the list has no number. In the last row the
        // reply holds a 40000 that is a port and not a size, so the listed 196608 must be used.
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QString>("sizeText");
        QTest::newRow("announced") << QByteArray("150 Opening (196608 bytes)") << "1000";
        QTest::newRow("announced, no listing size") << QByteArray("150 Opening (196608 bytes)") << "n/a";
        QTest::newRow("not announced") << QByteArray("150 Connecting to port 40000") << "196608";
    }
    void progressDuringDownload()
    {
        QFETCH(QByteArray, opening);
        QFETCH(QString, sizeText);
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.files.push_back(dir.filePath("f.bin"));
        RecordingFtpServer server;
        scriptConnect(server);
        // Three pieces of 65536 bytes make the 196608 announced. The long gap between them leaves
        // the bar standing at each value while the sampler looks at it many times.
        const QByteArray piece(65536, 'p');
        server.expect().reply("200 Type set");
        scriptFileFacts(server, 196608).expect().reply("200 ok").expect().reply(opening)
            .sendDataInPieces({piece, piece, piece}, 1000).reply("226 ok");
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        addRow(*w, "f.bin", sizeText, "-rw-r--r--");
        selectRow(*w, 0);

        // The sampler runs in the event loop that the click keeps turning while it waits. It notes
        // a pair of total and position when that differs from the last one, so the list holds the
        // steps of the bar and not hundreds of equal samples.
        QList<QPair<int, int>> seen;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const QPair<int, int> now{w->ProgressBar1->max(), w->ProgressBar1->position()};
            if (seen.isEmpty() || seen.last() != now)
                seen << now;
        });
        sampler.start(10);
        click(w->suiButton9);
        sampler.stop();
        QCOMPARE(dialogs.reports, QStringList());
        // The values after the first and the second piece must have been seen. The third may be
        // followed by the end of the transfer before the next sample, so the full bar is checked
        // after the click instead.
        QVERIFY2(seen.contains(qMakePair(196608, 65536)), qPrintable(QString::number(seen.size())));
        QVERIFY(seen.contains(qMakePair(196608, 131072)));
        QCOMPARE(seen.first(), qMakePair(sizeText.toInt(), 0));  // the "Size" text until the first block
        QCOMPARE(w->ProgressBar1->position(), w->ProgressBar1->max());
    }

    void upload_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::newRow("Form5") << FileManagerKind::Nexgen;
        QTest::newRow("Form4") << FileManagerKind::Evox;
    }
    // Sends a local file of 150000 bytes from both windows and checks the bytes received, the
    // commands, the log, the bar and the folder and name kept for the next upload. Unlike a
    // download, an upload is followed by a listing in either window.
    void upload()
    {
        QFETCH(FileManagerKind, kind);
        const bool evox = kind == FileManagerKind::Evox;
        QTemporaryDir dir;
        const QByteArray content = RecordingFtpServer::generatedBytes(150000);
        // The blank in the name shows that STOR and SIZE carry it as it stands, without quotes or
        // escapes.
        const QString local = dir.filePath("up load.bin");
        writeFile(local, content);
        DialogAnswers dialogs;
        dialogs.files.push_back(local);
        RecordingFtpServer server;
        if (evox)
            scriptLogin(server);  // the command log-in fails: no listing yet
        else
            scriptConnect(server);
        server.expect().reply("200 Type set").expect().reply("200 ok").expect().reply("150 Ok to send data.").receiveData().reply("226 ok");
        // After the closing 226 the client asks for the size of the stored file. The answer equals
        // the 150000 bytes sent, as it must for the upload to count as complete here.
        server.expect().reply("213 150000");
        scriptListing(server, evox);
        server.start();
        auto w = makeWindow(kind, server.port());
        if (w->XBE)
            w->XBE->setPort(1);
        click(w->suiButton4);
        dialogs.reports.clear();
        w->Memo1->clear();
        // Stands for the file of an earlier upload. The dialog must propose its last part,
        // "earlier.bin", although no such file exists.
        w->O.fileName = dir.filePath("earlier.bin");

        click(w->suiButton10);
        QCOMPARE(dialogs.reports, QStringList());
        // The last name, in the folder of the last upload (none yet: the download folder).
        QCOMPARE(dialogs.fileRequests[0].proposedName, QString("earlier.bin"));
        QCOMPARE(dialogs.fileRequests[0].folder, w->downloadFolder());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.receivedData(), QList<QByteArray>{content});
        QList<QByteArray> lines = evox ? QList<QByteArray>{"USER xbox\r\n"} : connectLines;
        lines << "TYPE I\r\n" << "PORT" << "STOR up load.bin\r\n" << "SIZE up load.bin\r\n";
        // Form4 asks SYST here because its connection had no listing yet. Form5 asked at Connect,
        // where the answer is part of connectLines.
        if (evox)
            lines << "SYST\r\n";
        lines << "PORT" << "LIST\r\n" << "PWD\r\n";
        QCOMPARE(recorded(server), lines);

        const QString blockLine = "Uploading from " + w->client()->localIp() + " (Your PC";
        const QStringList log = logLines(*w);
        const int blocks = count(log, blockLine);
        // Two blocks of 65536 bytes carry 131072, so 150000 bytes take at least three. The exact
        // number is left open, and the measured one goes into the expected log.
        QVERIFY2(blocks >= 3, qPrintable(log.join('\n')));
        QStringList expected{"DoCommand success"};
        for (int i = 0; i < blocks; ++i)
            expected << blockLine;
        expected << "Upload success";
        if (evox)
            expected << "DoCommand success";
        expected << "CurrentDir success";
        QCOMPARE(log, expected);
        QCOMPARE(rows(*w), QStringList{"new.xbe|5|-rw-r--r--"});
        QCOMPARE(w->ProgressBar1->max(), 150000);
        QCOMPARE(w->ProgressBar1->position(), 150000);
        QVERIFY2(w->ProgressBar1->toolTip().startsWith("Uploaded up load.bin, 150 KB in "), qPrintable(w->ProgressBar1->toolTip()));
        // The chosen file takes the place of the earlier one, with its whole path, and its folder
        // is kept apart from the download folder.
        QCOMPARE(w->O.fileName, local);
        QCOMPARE(w->uploadFolder(), dir.path());
    }

    // Upload only reads the file, so one that may not be written still goes, as Upload Folder
    // sends it. The file is read-only and a running program, which not even root may write.
    void uploadReadOnlyFile()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath("busy.xbe");
        QVERIFY(QFile::copy("/bin/sleep", local));
        QVERIFY(QFile::setPermissions(local, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        QProcess running;
        running.start(local, {"600"});
        QVERIFY(running.waitForStarted());
        // Read through the same permission the upload has, and before it starts, to have the bytes
        // and the size that the server must see.
        const QByteArray content = readAll(local);
        DialogAnswers dialogs;
        dialogs.files.push_back(local);
        RecordingFtpServer server;
        scriptConnect(server);
        server.expect().reply("200 Type set").expect().reply("200 ok").expect().reply("150 Ok to send data.").receiveData().reply("226 ok");
        server.expect().reply("213 " + QByteArray::number(content.size()));
        scriptListing(server, false);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);

        click(w->suiButton10);
        // The process is ended before the checks, because a failing check returns from the test at
        // once and would leave the kill undone.
        running.kill();
        running.waitForFinished();
        QCOMPARE(dialogs.reports, QStringList());
        // The last two lines are enough here; the block lines before them vary with the size of
        // the program that was copied.
        QCOMPARE(logLines(*w).mid(logLines(*w).size() - 2), QStringList({"Upload success", "CurrentDir success"}));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.receivedData(), QList<QByteArray>{content});
        QCOMPARE(recorded(server), (connectLines + QList<QByteArray>{"TYPE I\r\n", "PORT", "STOR busy.xbe\r\n", "SIZE busy.xbe\r\n",
                                                                     "PORT", "LIST\r\n", "PWD\r\n"}));
    }

    // One log line and one bar value for every 64 KiB moved, however large the reads and writes
    // are, and one for each piece a slow peer sends.
    void blockLinesFollowEvery64KiB_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QList<qint64>>("values");
        const qint64 k = 65536;
        // Four full blocks and a rest of 1000 bytes give five values, the last being 4 * 65536 +
        // 1000 = 263144. The short rest must get its own step and not be dropped or joined to the
        // fourth.
        QTest::newRow("upload of four blocks and a bit") << true << QList<qint64>{k, 2 * k, 3 * k, 4 * k, 4 * k + 1000};
        // None of these pieces fills a block of 65536 bytes, yet each must be shown on arrival:
        // 40000, 80000, 120000. Waiting for a full block would show nothing until the second
        // piece.
        QTest::newRow("download in pieces shorter than a block") << false << QList<qint64>{40000, 80000, 120000};
    }
    void blockLinesFollowEvery64KiB()
    {
        QFETCH(bool, upload);
        QFETCH(QList<qint64>, values);
        // The values are running totals, so the last one is the size of the whole file, 263144 for
        // the upload and 120000 for the download. The script, the local file and the bar's total
        // are derived from it.
        const qint64 size = values.last();
        QTemporaryDir dir;
        const QString local = dir.filePath("f.bin");
        if (upload)
            writeFile(local, RecordingFtpServer::generatedBytes(size));
        DialogAnswers dialogs;
        dialogs.files.push_back(local);
        RecordingFtpServer server;
        scriptConnect(server);
        server.expect().reply("200 Type set");
        // SIZE and MDTM come before the PORT of a download. An upload asks SIZE after its data
        // instead, as scripted further down.
        if (!upload)
            scriptFileFacts(server, size);
        server.expect().reply("200 ok");
        if (upload)
        {
            server.expect().reply("150 Ok to send data.").receiveData().reply("226 ok").expect().reply("213 " + QByteArray::number(size));
            scriptListing(server, false);
        } else
            // Far apart, so that each piece has been read before the next comes.
            server.expect().reply("150 Opening (120000 bytes)").sendDataInPieces(QList<QByteArray>(3, QByteArray(40000, 'p')), 300)
                .reply("226 ok");
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        w->Memo1->clear();
        if (!upload) {
            addRow(*w, "f.bin", "120000", "-rw-r--r--");
            selectRow(*w, 0);
        }
        BrowsingFtpClient* client = w->client();
        QList<qint64> seen;
        // Listens to the signal that reports progress rather than sampling the bar with a timer,
        // so no value can be missed and the list can be compared exactly.
        connect(w.get(), &FileManagerWindow::transferProgressed, this, [&](qint64 done, qint64) { seen << done; });

        click(upload ? w->suiButton10 : w->suiButton9);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(seen, values);
        const QString blockLine = upload ? "Uploading from " + client->localIp() + " (Your PC" : QString("Downloading from 127.0.0.1");
        QStringList expected{"DoCommand success"};
        // The log must have as many block lines as there were progress values: five for the
        // upload, three for the download.
        for (qsizetype i = 0; i < values.size(); ++i)
            expected << blockLine;
        expected << (upload ? "Upload success" : "Download success");
        if (upload)
            expected << "CurrentDir success";
        QCOMPARE(logLines(*w), expected);
        QCOMPARE(w->ProgressBar1->max(), int(size));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        if (upload)
            QCOMPARE(server.receivedData(), QList<QByteArray>{RecordingFtpServer::generatedBytes(size)});
        else
            QCOMPARE(readAll(local), QByteArray(size, 'p'));
    }

    // Presses Abort in the middle of a download and checks that it ends as the user's choice: a
    // log line of its own, no report, the part file kept and the buttons usable again.
    void abortDuringDownload()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath("part.bin");
        DialogAnswers dialogs;
        dialogs.files.push_back(local);
        RecordingFtpServer server;
        scriptConnect(server);
        QList<QByteArray> pieces;
        // The data goes on far longer than the test waits.
        for (int i = 0; i < 1200; ++i)
            pieces << QByteArray(10000, 'a');
        server.expect().reply("200 Type set");
        // 1200 pieces of 10000 bytes add up to the 12000000 announced. No closing reply is
        // scripted, since the client leaves before the data ends, and for the same reason the test
        // does not wait for the script to finish.
        scriptFileFacts(server, 12000000).expect().reply("200 ok").expect().reply("150 Opening (12000000 bytes)").sendDataInPieces(pieces, 50);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        addRow(*w, "part.bin", "12000000", "-rw-r--r--");
        selectRow(*w, 0);

        // Aborted once the first block is in.
        bool downloadEnabled = true;
        // The click on Download does not return until the transfer is over, so Abort has to be
        // pressed from a timer that fires inside it.
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, w.get(), [&] {
            if (w->ProgressBar1->position() > 0) {
                // Stopped before the click on Abort, which may turn the event loop itself and let
                // the timer fire again. The state of the Download button is read first as well,
                // because ending the transfer enables it.
                watch.stop();
                downloadEnabled = w->suiButton9->isEnabled();
                click(w->suiButton18);
            }
        });
        watch.start();
        click(w->suiButton9);
        QVERIFY(!downloadEnabled);
        // The user's own Abort is no failure: no box, a line that says so, the bar at 0.
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(logLines(*w).last(), QString("Download aborted"));
        QCOMPARE(count(logLines(*w), "Download aborted"), 1);
        QCOMPARE(count(logLines(*w), "Download failure"), 0);
        QCOMPARE(w->ProgressBar1->position(), 0);
        // What arrived waits in the hidden part file; the chosen name is not made.
        QVERIFY(!QFileInfo::exists(local));
        // The part file is named after the chosen one, with a dot in front and ".part" behind. Its
        // size depends on when the abort struck, so it is checked to lie strictly between nothing
        // and the whole.
        const qint64 kept = QFileInfo(dir.filePath(".part.bin.part")).size();
        QVERIFY2(kept > 0 && kept < 12000000, qPrintable(QString::number(kept)));
        QVERIFY(w->suiButton9->isEnabled());
    }

    // The download dialog starts in the folder the last download went to, else in the
    // desktop's download folder; the upload dialog in the folder of the last upload.
    void dialogsStartWhereTheLastTransferWent()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
        const QString elsewhere = dir.filePath("elsewhere");
        DialogAnswers dialogs;
        // The answers are taken in order: two for the downloads, one for the first upload. The
        // last dialog has none left, and just the folder it opens in matters.
        dialogs.files = {elsewhere + "/a.bin", elsewhere + "/b.bin", dir.filePath("up.bin")};
        writeFile(dir.filePath("up.bin"), "x");
        auto w = makeWindow(FileManagerKind::Nexgen, 1);  // never connected: the dialogs come first
        addRow(*w, "a.bin", "1", "-rw-r--r--");
        selectRow(*w, 0);
        // Neither click can transfer anything without a connection, yet the second dialog must
        // open in "elsewhere". The folder is therefore remembered when the file is chosen, not
        // when a transfer succeeds.
        click(w->suiButton9);
        click(w->suiButton9);
        click(w->suiButton10);
        click(w->suiButton10);
        QCOMPARE(dialogs.saveRequests.size(), 2);
        QCOMPARE(dialogs.saveRequests[0].folder, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        QCOMPARE(dialogs.saveRequests[1].folder, elsewhere);
        // The proposed name still comes from the selected row. The first choice happens to have
        // the same name, but an upload row plays no part in it.
        QCOMPARE(dialogs.saveRequests[1].proposedName, QString("a.bin"));
        QCOMPARE(dialogs.fileRequests.size(), 2);
        QCOMPARE(dialogs.fileRequests[0].folder, elsewhere);  // no upload yet: where downloads go
        QCOMPARE(dialogs.fileRequests[1].folder, dir.path());
    }

    // An upload onto a name the console lists asks first, with both sizes; Cancel sends nothing.
    void uploadOntoAListedNameAsks()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath("default.xbe");
        writeFile(local, QByteArray(150000, 'u'));
        DialogAnswers dialogs;
        dialogs.files = {local};
        dialogs.answers = {false};
        RecordingFtpServer server;
        scriptConnect(server);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        // The rows are put in by hand while the server's listing was empty, so the question can
        // rest on nothing but the list. Its sizes are decimal: 4500000 reads as 4.50 MB and 150000
        // as 150 KB.
        addRow(*w, "Apps", "0", "drwxr-xr-x");
        addRow(*w, "default.xbe", "4500000", "-rw-r--r--");
        const QStringList before = logLines(*w);

        click(w->suiButton10);
        QCOMPARE(dialogs.questions.size(), 1);
        QCOMPARE(dialogs.questions[0].text,
                 QString("default.xbe exists on the console (4.50 MB). Replace it with the one on this computer (150 KB)?"));
        QCOMPARE(dialogs.questions[0].confirm, QString("Replace"));
        QCOMPARE(dialogs.questions[0].decline, QString("Cancel"));
        QCOMPARE(logLines(*w), before);
        QCOMPARE(dialogs.reports, QStringList());
        // The server receives on its own side, so a command sent by mistake needs a moment to
        // arrive. Reading the lines at once could miss it and let the test pass.
        QTest::qWait(50);
        QCOMPARE(recorded(server), connectLines);
    }

    // Closing the window during a download asks; "Yes" stops the download as Abort does, its
    // part file kept, and hides the window; "No" leaves both.
    void closeDuringDownloadAsks()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath("big.iso");
        DialogAnswers dialogs;
        dialogs.files.push_back(local);
        // The answers are used in the order of the questions: false for the first attempt to
        // close, true for the second.
        dialogs.answers = {false, true};
        RecordingFtpServer server;
        scriptConnect(server);
        QList<QByteArray> pieces;
        for (int i = 0; i < 1200; ++i)
            pieces << QByteArray(10000, 'a');
        server.expect().reply("200 Type set");
        scriptFileFacts(server, 12000000).expect().reply("200 ok").expect().reply("150 Opening (12000000 bytes)").sendDataInPieces(pieces, 50);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        addRow(*w, "big.iso", "12000000", "-rw-r--r--");
        selectRow(*w, 0);

        bool visibleAfterNo = false;
        QTimer watch;
        watch.setInterval(10);
        // Both attempts to close are made from within the running download. The timer is stopped
        // first, since a third attempt would find no answer queued and would spoil the count of
        // questions.
        QObject::connect(&watch, &QTimer::timeout, w.get(), [&] {
            if (w->ProgressBar1->position() > 0) {
                watch.stop();
                w->requestClose();  // "No"
                // After "No" the window must still be shown and the client still be at work;
                // either one alone would not prove that the download went on.
                visibleAfterNo = w->isVisible() && w->client()->busy();
                w->requestClose();  // "Yes"
            }
        });
        watch.start();
        click(w->suiButton9);
        QVERIFY(visibleAfterNo);
        QCOMPARE(dialogs.questions.size(), 2);
        QCOMPARE(dialogs.questions[0].text, QString("A download is running in the neXgen FTP window. Stop it and close?"));
        QVERIFY(!w->isVisible());
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(logLines(*w).last(), QString("Download aborted"));
        QVERIFY(!QFileInfo::exists(local));
        const qint64 kept = QFileInfo(dir.filePath(".big.iso.part")).size();
        QVERIFY2(kept > 0 && kept < 12000000, qPrintable(QString::number(kept)));

        // Nothing running: the window closes without a question.
        w->showWindow();
        w->requestClose();
        QVERIFY(!w->isVisible());
        // Still the two questions from the download, so closing an idle window added none.
        QCOMPARE(dialogs.questions.size(), 2);
    }

    // Abort with nothing to stop still puts the bar back, here from 70 to 0, but writes no log
    // line and shows no report. No server is needed because nothing may be sent.
    void abortWithoutTransferResetsTheBar()
    {
        DialogAnswers dialogs;
        auto w = makeWindow(FileManagerKind::Nexgen, 1);
        w->ProgressBar1->setPosition(70);
        click(w->suiButton18);
        QCOMPARE(w->ProgressBar1->position(), 0);
        QCOMPARE(logLines(*w), QStringList());
        QCOMPARE(dialogs.reports, QStringList());
    }

    void dataConnectionResetDuringDownload()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.files.push_back(dir.filePath("r.bin"));
        RecordingFtpServer server;
        scriptConnect(server);
        server.expect().reply("200 Type set");
        // The connection is reset after 30000 of the 100000 bytes, and the server then sends a 426
        // on the control connection. Two reasons for the failure are thus at hand, and the test
        // fixes which one is shown.
        scriptFileFacts(server, 100000).expect().reply("200 ok").expect().reply("150 Opening (100000 bytes)")
            .sendDataThenReset(QByteArray(30000, 'r')).reply("426 Connection closed; transfer aborted.");
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        addRow(*w, "r.bin", "100000", "-rw-r--r--");
        selectRow(*w, 0);
        click(w->suiButton9);
        QCOMPARE(dialogs.reports.size(), 1);
        // The report starts with the number of the socket error, so the reset of the data
        // connection takes precedence over the server's 426 text.
        QVERIFY2(dialogs.reports[0].startsWith("10054:"), qPrintable(dialogs.reports[0]));
        QCOMPARE(count(logLines(*w), "Download failure"), 1);
        QVERIFY(!logLines(*w).contains("Download success"));
    }

    // A transfer or listing the server did not finish is a failure, whatever ended its data.
    void unfinishedTransfersFail_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QByteArray>("closing");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("report");
        QTest::newRow("download cut off, 426") << "suiButton9" << QByteArray("150 Opening (1000 bytes)")
            << QByteArray("426 Connection closed; transfer aborted.") << "Download failure" << "426 Connection closed; transfer aborted.\r\n";
        // Here the server claims success with 226. The failure has to be found by comparing the
        // 100 bytes that came with the 1000 announced, and the report names both numbers. In the
        // row above, the server's own refusal is reported instead.
        QTest::newRow("download cut off, 226") << "suiButton9" << QByteArray("150 Opening (1000 bytes)") << QByteArray("226 ok")
            << "Download failure" << "Connection closed before the whole file arrived: 100 of 1000 bytes.";
        QTest::newRow("upload, disk full") << "suiButton10" << QByteArray("150 Ok to send data.") << QByteArray("452 Disk full.")
            << "Upload failure" << "452 Disk full.\r\n";
        QTest::newRow("listing, 451") << "suiButton14" << QByteArray("150 here") << QByteArray("451 Read error.")
            << "List failure" << "451 Read error.\r\n";
    }
    void unfinishedTransfersFail()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, opening);
        QFETCH(QByteArray, closing);
        QFETCH(QString, line);
        QFETCH(QString, report);
        QTemporaryDir dir;
        const QString local = dir.filePath("f.bin");
        writeFile(local, RecordingFtpServer::generatedBytes(100));
        DialogAnswers dialogs;
        dialogs.files.push_back(local);
        RecordingFtpServer server;
        scriptConnect(server);
        // The script is put together by button. A listing sends no TYPE, and SIZE with MDTM
        // belongs to the download; PORT and the opening reply are common to the three.
        if (button != "suiButton14")
            server.expect().reply("200 Type set");
        if (button == "suiButton9")
            scriptFileFacts(server, 1000);
        server.expect().reply("200 ok").expect().reply(opening);
        if (button == "suiButton10")
            server.receiveData();
        else if (button == "suiButton14")
            server.sendData("-rw-r--r-- 1 root root 5 Dec 22 14:25 half.xbe\r\n");
        else
            server.sendData(RecordingFtpServer::generatedBytes(100));
        server.reply(closing);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        addRow(*w, "f.bin", "1000", "-rw-r--r--");
        selectRow(*w, 0);
        // Emptied after Connect, so that the last line, and the missing "success" line, can come
        // from this command and from nothing before it.
        w->Memo1->clear();
        w->ProgressBar1->setPosition(0);

        click(w->findChild<SuiButton*>(button));
        QCOMPARE(dialogs.reports, QStringList{report});
        const QStringList log = logLines(*w);
        // Asking by value gives an empty string when the log is empty, so the comparison fails
        // with a message where an index out of range would end the program.
        QCOMPARE(log.value(log.size() - 1), line);
        // The first word of the expected line names the command: "Download failure" gives
        // "Download success", which must not appear anywhere in the log.
        QVERIFY(!log.contains(line.section(' ', 0, 0) + " success"));
        // The list stays as it was. In the listing case this means that half.xbe, received before
        // the 451, must not be shown.
        QCOMPARE(rows(*w), QStringList{"f.bin|1000|-rw-r--r--"});
        if (button == "suiButton9")
            QCOMPARE(QFileInfo(local).size(), qint64(100));
        // A failed transfer ends the data connection but leaves the user logged in, ready for the
        // next command.
        QVERIFY(w->client()->connected());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    // A double-click or Enter on the list while a download waits is ignored as the disabled
    // buttons are: no report (a modal box inside the wait), no command.
    void listRequestsIgnoredWhileBusy()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.files.push_back(dir.filePath("f.bin"));
        RecordingFtpServer server;
        scriptConnect(server);
        server.expect().reply("200 Type set");
        // The delay after the 150 holds the download open long enough for the timer below, set to
        // 150 ms, to act while the client waits for data.
        scriptFileFacts(server, 3).expect().reply("200 ok").expect().reply("150 here").delay(3000).sendData("abc").reply("226 ok");
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        addRow(*w, "f.bin", "3", "-rw-r--r--");
        addRow(*w, "Apps", "0", "drwxr-xr-x");
        selectRow(*w, 0);
        // Starts at -1 so that a timer that never fired is not taken for one that saw no reports;
        // the check after the click asks for exactly 0.
        int reportsDuringTheWait = -1;
        QTimer::singleShot(150, w.get(), [&] {
            SuiListView* list = w->listView();
            // The double-click goes to the second row, the folder "Apps", which would otherwise be
            // a request to enter it. The Return key then tries the keyboard's way to the same
            // command.
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
            QTest::keyClick(list, Qt::Key_Return);
            reportsDuringTheWait = int(dialogs.reports.size());
        });
        click(w->suiButton9);
        QCOMPARE(reportsDuringTheWait, 0);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(logLines(*w).last(), QString("Download success"));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QTest::qWait(50);
        QCOMPARE(recorded(server), (connectLines + QList<QByteArray>{"TYPE I\r\n", "SIZE f.bin\r\n", "MDTM f.bin\r\n", "PORT", "RETR f.bin\r\n"}));
    }

    // Commands that do nothing at all: no row, a cancelled dialog or prompt.
    void nothingHappens_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("withRow");
        QTest::addColumn<int>("dialogsShown");
        // The last column is the number of dialogs and prompts shown. Without a row the four
        // commands stop before any of them; with Authenticate, cancelling the user ID must also
        // keep the password prompt away, hence 1 and not 2.
        QTest::newRow("Download, no row") << "suiButton9" << false << 0;
        QTest::newRow("Remove Dir, no row") << "suiButton11" << false << 0;
        QTest::newRow("Delete File, no row") << "suiButton16" << false << 0;
        QTest::newRow("Rename, no row") << "suiButton15" << false << 0;
        QTest::newRow("Download, cancelled") << "suiButton9" << true << 1;
        QTest::newRow("Upload, cancelled") << "suiButton10" << false << 1;
        QTest::newRow("Create Dir, cancelled") << "suiButton13" << false << 1;
        QTest::newRow("Rename, cancelled") << "suiButton15" << true << 1;
        QTest::newRow("Authenticate, cancelled") << "suiButton12" << false << 1;
    }
    void nothingHappens()
    {
        QFETCH(QString, button);
        QFETCH(bool, withRow);
        DialogAnswers dialogs;
        RecordingFtpServer server;
        scriptConnect(server);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        w->suiRadioGroup1->setItemIndex(1);  // not even the TYPE line
        addRow(*w, "a.xbe", "1", "-rw-r--r--");
        // Index -1 leaves the list without a selected row. The row itself is there in either case,
        // so it is the selection that decides.
        selectRow(*w, withRow ? 0 : -1);
        // An odd starting value that a reset to 0 or a started transfer would change, so finding 5
        // afterwards shows that the bar was not touched.
        w->ProgressBar1->setPosition(5);
        const QStringList before = logLines(*w);

        click(w->findChild<SuiButton*>(button));
        QTEST(int(dialogs.fileRequests.size() + dialogs.saveRequests.size() + dialogs.prompts.size()), "dialogsShown");
        QCOMPARE(logLines(*w), before);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(w->ProgressBar1->position(), 5);
        QTest::qWait(50);
        QCOMPARE(recorded(server), connectLines);
    }

    // Delete File and Remove Dir name the entry, Cancel being the default, and send nothing
    // unless the user agrees.
    void removalAsksFirst_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("confirm");
        // The wording follows the button and not the kind of row: both cases run on the same file
        // row, and Remove Dir still speaks of a folder.
        QTest::newRow("Delete File") << "suiButton16" << "Delete default.xbe on the console?\n\nThis cannot be undone."
                                     << "Delete";
        QTest::newRow("Remove Dir") << "suiButton11"
                                    << "Remove the folder default.xbe on the console?\n\nThis cannot be undone."
                                    << "Remove";
    }
    void removalAsksFirst()
    {
        QFETCH(QString, button);
        DialogAnswers dialogs;
        // The one answer declines, so the connect lines alone may be found at the server and the
        // log must not grow.
        dialogs.answers = {false};
        RecordingFtpServer server;
        scriptConnect(server);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        addRow(*w, "default.xbe", "1", "-rw-r--r--");
        selectRow(*w, 0);
        const QStringList before = logLines(*w);

        click(w->findChild<SuiButton*>(button));
        QCOMPARE(dialogs.questions.size(), 1);
        QTEST(dialogs.questions[0].text, "text");
        QTEST(dialogs.questions[0].confirm, "confirm");
        QCOMPARE(dialogs.questions[0].decline, QString("Cancel"));
        QCOMPARE(logLines(*w), before);
        QCOMPARE(dialogs.reports, QStringList());
        QTest::qWait(50);
        QCOMPARE(recorded(server), connectLines);
    }

    void authenticatePrompts()
    {
        DialogAnswers dialogs;
        dialogs.texts = {QString("admin"), QString("pw")};
        RecordingFtpServer server;
        scriptConnect(server);
        // The 331 reply is what makes the client go on to send PASS; a 230 at this point would end
        // the exchange after USER.
        server.expect().reply("331 need password").expect().reply("230 ok");
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        click(w->suiButton12);
        QCOMPARE(dialogs.prompts.size(), 2);
        QCOMPARE(dialogs.prompts[0].caption, QString("Authentication needed"));
        QCOMPARE(dialogs.prompts[0].prompt, QString("Enter User ID"));
        QVERIFY(!dialogs.prompts[0].masked);
        QCOMPARE(dialogs.prompts[1].caption, QString("Authentication needed"));
        QCOMPARE(dialogs.prompts[1].prompt, QString("Enter Password"));
        QVERIFY(dialogs.prompts[1].masked);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(recorded(server), (connectLines + QList<QByteArray>{"USER admin\r\n", "PASS pw\r\n"}));
        // The first DoCommand line stands for the SYST at Connect and the last two for USER and
        // PASS. The log-in at Connect shows as the "Connected to" line alone.
        QCOMPARE(logLines(*w), QStringList({"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success",
                                            "DoCommand success", "DoCommand success"}));
        QVERIFY(!w->Memo1->toPlainText().contains("pw\n"));
    }

    // Each command against a server that accepts or refuses it: the lines it sent, its log lines
    // after the connect line and the failure report.
    void commands_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("answers");        // prompt answers
        QTest::addColumn<QList<QByteArray>>("replies");  // one per line the command sends
        QTest::addColumn<bool>("listsAfter");
        QTest::addColumn<QList<QByteArray>>("sent");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("report");
        using L = QList<QByteArray>;

        QTest::newRow("Create Dir") << "suiButton13" << QStringList{"New Dir"} << L{"257 created"} << true
            << L{"MKD New Dir\r\n"} << QStringList{"MakeDir success", "CurrentDir success"} << "";
        // An empty name is not held back by the window. It is sent as "MKD " with nothing after
        // the blank, and the server's refusal is what the user sees.
        QTest::newRow("Create Dir, empty name refused") << "suiButton13" << QStringList{""} << L{"550 Bad name"} << false
            << L{"MKD \r\n"} << QStringList{"MakeDir failure"} << "550 Bad name\r\n";
        QTest::newRow("Remove Dir") << "suiButton11" << QStringList{} << L{"250 removed"} << true
            << L{"RMD My Dir\r\n"} << QStringList{"RemoveDir success", "CurrentDir success"} << "";
        QTest::newRow("Remove Dir refused") << "suiButton11" << QStringList{} << L{"550 Not empty"} << false
            << L{"RMD My Dir\r\n"} << QStringList{"RemoveDir failure"} << "550 Not empty\r\n";
        QTest::newRow("Delete File") << "suiButton16" << QStringList{} << L{"250 deleted"} << true
            << L{"DELE My Dir\r\n"} << QStringList{"Delete success", "CurrentDir success"} << "";
        QTest::newRow("Delete File refused") << "suiButton16" << QStringList{} << L{"550 Is a directory"} << false
            << L{"DELE My Dir\r\n"} << QStringList{"Delete failure"} << "550 Is a directory\r\n";
        QTest::newRow("Rename") << "suiButton15" << QStringList{"Other Dir"} << L{"350 ready", "250 renamed"} << true
            << L{"RNFR My Dir\r\n", "RNTO Other Dir\r\n"} << QStringList{"Rename success", "CurrentDir success"} << "";
        // After the refused RNFR no RNTO may follow, so a single reply and a single sent line are
        // given. A refused RNTO, two rows below, gives the same one "Rename failure" line.
        QTest::newRow("Rename, RNFR refused") << "suiButton15" << QStringList{"x"} << L{"550 No such file"} << false
            << L{"RNFR My Dir\r\n"} << QStringList{"Rename failure"} << "550 No such file\r\n";
        QTest::newRow("Rename, empty name refused") << "suiButton15" << QStringList{""} << L{"350 ready", "553 Bad name"} << false
            << L{"RNFR My Dir\r\n", "RNTO \r\n"} << QStringList{"Rename failure"} << "553 Bad name\r\n";
        QTest::newRow("Authenticate, USER refused") << "suiButton12" << QStringList{"u", "p"} << L{"530 No"} << false
            << L{"USER u\r\n"} << QStringList{"DoCommand failure"} << "530 No\r\n";
        // The 331 that asks for a password counts as success for the USER command, so a success
        // line comes before the failure of PASS, and just the second refusal is reported.
        QTest::newRow("Authenticate, PASS refused") << "suiButton12" << QStringList{"u", "p"} << L{"331 pw", "530 Wrong"} << false
            << L{"USER u\r\n", "PASS p\r\n"} << QStringList{"DoCommand success", "DoCommand failure"} << "530 Wrong\r\n";
        QTest::newRow("Download, TYPE refused") << "suiButton9" << QStringList{} << L{"504 No such type"} << false
            << L{"TYPE I\r\n"} << QStringList{"DoCommand failure"} << "504 No such type\r\n";
        // The two 550 replies to SIZE and MDTM do not stop the download, they merely leave it
        // without those facts. The failure reported is the one from RETR.
        QTest::newRow("Download, RETR refused") << "suiButton9" << QStringList{} << L{"200 type", "550 Not a file", "550 Not a file", "200 port", "550 Not found"} << false
            << L{"TYPE I\r\n", "SIZE My Dir\r\n", "MDTM My Dir\r\n", "PORT", "RETR My Dir\r\n"} << QStringList{"DoCommand success", "Download failure"} << "550 Not found\r\n";
        // Without a data connection agreed on, RETR must not be sent, so the lines end at PORT.
        QTest::newRow("Download, PORT refused") << "suiButton9" << QStringList{} << L{"200 type", "550 Not a file", "550 Not a file", "500 No PORT"} << false
            << L{"TYPE I\r\n", "SIZE My Dir\r\n", "MDTM My Dir\r\n", "PORT"} << QStringList{"DoCommand success", "Download failure"} << "500 No PORT\r\n";
        // A refused STOR ends the upload at once: no data, no SIZE and no listing come after it.
        QTest::newRow("Upload, STOR refused") << "suiButton10" << QStringList{} << L{"200 type", "200 port", "553 No room"} << false
            << L{"TYPE I\r\n", "PORT", "STOR up.bin\r\n"} << QStringList{"DoCommand success", "Upload failure"} << "553 No room\r\n";
    }
    // Runs one command after a full Connect and takes the exchange apart: the connect lines in
    // front and the listing at the end are checked and cut off, and what remains must be the
    // command's own lines.
    void commands()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, answers);
        QFETCH(QList<QByteArray>, replies);
        QFETCH(bool, listsAfter);
        QTemporaryDir dir;
        const QString upload = dir.filePath("up.bin");
        writeFile(upload, "data");
        DialogAnswers dialogs;
        for (const QString& a : answers)
            dialogs.texts.push_back(a);
        dialogs.files.push_back(button == "suiButton10" ? upload : dir.filePath("down.bin"));
        RecordingFtpServer server;
        scriptConnect(server);
        // One expected line for each reply, so the length of the replies column must match that of
        // the sent column, PORT included.
        for (const QByteArray& r : replies)
            server.expect().reply(r);
        if (listsAfter)
            scriptListing(server, false);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        // Download takes a folder row as a folder copy: its cases are on a file row.
        addRow(*w, "My Dir", "0", button == "suiButton9" ? "-rw-r--r--" : "drwxr-xr-x");
        selectRow(*w, 0);
        w->suiRadioGroup1->setItemIndex(1);

        click(w->findChild<SuiButton*>(button));
        QFETCH(QString, report);
        QCOMPARE(dialogs.reports, report.isEmpty() ? QStringList() : QStringList{report});
        // Connect writes three lines, "Connected to", "DoCommand success" and "CurrentDir
        // success"; skipping them leaves the lines of the command itself.
        QTEST(logLines(*w).mid(3), "log");
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QList<QByteArray> lines = recorded(server);
        QCOMPARE(lines.mid(0, connectLines.size()), connectLines);
        lines = lines.mid(connectLines.size());
        // Three lines and not four, since SYST was asked at Connect and is not repeated.
        if (listsAfter) {
            QCOMPARE(lines.mid(lines.size() - 3), (QList<QByteArray>{"PORT", "LIST\r\n", "PWD\r\n"}));
            lines = lines.mid(0, lines.size() - 3);
        }
        QTEST(lines, "sent");
    }

    // The failures that come before the server: no connection, an upload file that cannot be
    // opened for reading.
    void localFailures_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("file");  // upload: "missing", "directory" or "ok"
        QTest::addColumn<bool>("connect");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("report");
        const QString must = "You must connect to your XBOX first.";
        // Without a chosen mode the transfer's TYPE I comes first, as a chosen mode's does.
        QTest::newRow("Download, no connection, no mode") << "suiButton9" << -1 << "" << false
            << QStringList{must} << "Not Connected.";
        QTest::newRow("Download, no connection, a mode") << "suiButton9" << 0 << "" << false
            << QStringList{must} << "Not Connected.";
        QTest::newRow("Upload, no connection, no mode") << "suiButton10" << -1 << "ok" << false
            << QStringList{must} << "Not Connected.";
        QTest::newRow("Upload, no connection, a mode") << "suiButton10" << 2 << "ok" << false
            << QStringList{must} << "Not Connected.";
        QTest::newRow("Create Dir, no connection") << "suiButton13" << -1 << "" << false << QStringList{must} << "Not Connected.";
        QTest::newRow("Remove Dir, no connection") << "suiButton11" << -1 << "" << false << QStringList{must} << "Not Connected.";
        QTest::newRow("Delete File, no connection") << "suiButton16" << -1 << "" << false << QStringList{must} << "Not Connected.";
        QTest::newRow("Rename, no connection") << "suiButton15" << -1 << "" << false << QStringList{must} << "Not Connected.";
        QTest::newRow("Authenticate, no connection") << "suiButton12" << -1 << "" << false << QStringList{must} << "Not Connected.";
        // The fourth log line is the TYPE I, which goes out before the file is looked at. A
        // missing file is therefore found after one command but before PORT.
        QTest::newRow("Upload, missing file") << "suiButton10" << -1 << "missing" << true
            << QStringList{"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success", "DoCommand success"} << "File not found.";
        QTest::newRow("Upload, a folder, a mode") << "suiButton10" << 1 << "directory" << true
            << QStringList{"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success", "DoCommand success"} << "Cannot upload <chosen>: not a regular file.";
        // Refused at once instead of waiting for a writer to the pipe.
        QTest::newRow("Upload, a FIFO") << "suiButton10" << -1 << "fifo" << true
            << QStringList{"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success", "DoCommand success"} << "Cannot upload <chosen>: not a regular file.";
    }
    void localFailures()
    {
        QFETCH(QString, button);
        QFETCH(int, mode);
        QFETCH(QString, file);
        QFETCH(bool, connect);
        QTemporaryDir dir;
        QString chosen = dir.filePath("down.bin");
        if (file == "ok") {
            chosen = dir.filePath("up.bin");
            writeFile(chosen, "x");
        } else if (file == "missing") {
            chosen = dir.filePath("missing.bin");
        } else if (file == "directory") {
            chosen = dir.filePath("sub");
            QVERIFY(QDir().mkdir(chosen));
        } else if (file == "fifo") {
            chosen = dir.filePath("pipe");
            // A pipe that nobody writes to: opening it for reading in the ordinary way would
            // block, and the test would hang instead of failing.
            QCOMPARE(::mkfifo(QFile::encodeName(chosen).constData(), 0600), 0);
        }
        DialogAnswers dialogs;
        dialogs.files.push_back(chosen);
        dialogs.texts = {QString("a"), QString("b")};
        const bool transfer = button == "suiButton9" || button == "suiButton10";
        RecordingFtpServer server;
        scriptConnect(server);
        // The transfers send TYPE before they reach the local failure, so that line needs an
        // answer. Without a connection the script is simply never played.
        if (transfer)
            server.expect().reply("200 type ok");
        server.start();
        // Port 1 is given where no connection is wanted. Connect is not pressed in those cases, so
        // the window's client is left unconnected.
        auto w = makeWindow(FileManagerKind::Nexgen, connect ? server.port() : quint16(1));
        if (connect)
            click(w->suiButton4);
        addRow(*w, "a.xbe", "1", "-rw-r--r--");
        selectRow(*w, 0);
        w->suiRadioGroup1->setItemIndex(mode);

        click(w->findChild<SuiButton*>(button));
        QTEST(logLines(*w), "log");
        QFETCH(QString, report);
        // The temporary folder has a new name on each run, so the table holds a placeholder that
        // is filled in here, in the platform's own notation.
        report.replace("<chosen>", QDir::toNativeSeparators(chosen));
        QCOMPARE(dialogs.reports, QStringList{report});
        if (connect) {
            QTest::qWait(50);
            QList<QByteArray> sent = connectLines;
            if (transfer)
                sent << "TYPE I\r\n";
            QCOMPARE(recorded(server), sent);
        }
        // Opening a file that is not there must not create it, which an open for writing would do.
        QVERIFY(!QFileInfo::exists(dir.filePath("missing.bin")));
    }
};

// The macro supplies the main function, with an application object for the windows. The include
// after it brings in the meta-object code of the class, which is needed here because the class is
// declared in a source file and not in a header.
QTEST_MAIN(FileManagerTransfersTest)
#include "test_file_manager_transfers.moc"
