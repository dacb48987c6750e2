// Connecting, listing and the double-click of both FTP windows, against a server that records
// every line.
#include "filemanager/copy_queue_panel.h"
#include "filemanager/file_manager_test_support.h"
#include "fixtures/recording_ftp_server.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"

// Runs both kinds of FTP window through connecting, listing, entering a directory, aborting and
// failing, against servers that play a fixed script and record the lines they receive. A test
// scripts the replies in the order the window is expected to send its commands, starts the server,
// clicks buttons, then compares rows, path, log, dialog reports and recorded lines. Because a
// reply is tied to its place in the script, an extra or missing command shifts the rest. The
// outcome table needs no server: it hands finished or failing tasks straight to an unconnected
// window. The declaration here lets the window kind travel through test data columns.
Q_DECLARE_METATYPE(FileManagerKind)

namespace {

// An operation's task that has ended so, as the client's would.
template<typename T>
QCoro::Task<T> finished(T result)
{
    co_return result;
}
// The co_return after the throw is never reached, but its presence makes this function a
// coroutine. The failure is therefore kept in the task and comes out where the task is awaited, as
// it would from a real operation, instead of at the call.
template<typename T>
QCoro::Task<T> failing(OperationFailure failure)
{
    throw failure;
    co_return T{};
}

// Returns the message of the Failure the action throws, or an empty string when it throws none.
// Exceptions of other types pass through and fail the test.
template<typename F>
QString failureOf(F&& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return {};
}
// Nine lines of which four become rows. The others cover what the list leaves out: a file without
// the .xbe ending, the total line, a blank line, a line starting with a space, and a name where
// .xbe is not at the end. The UPPER line ends in a bare line feed and still has to be read.
const QByteArray listing =
    "drwxr-xr-x   2 root     root         4096 Dec 22 14:25 Apps\r\n"
    "-rw-r--r--   1 root     root           99 Dec 22 14:25 readme.txt\r\n"
    "-rw-r--r--   1 root     root         1234 Jan 01  2025 default.XBE\r\n"
    "total 8\r\n"
    "\r\n"
    "drwxr-xr-x   2 root     root         4096 Dec 22 14:25 My Games\r\n"
    " drwxr-xr-x  2 root     root         4096 Dec 22 14:25 leading\r\n"
    "Drwxr-xr-x   2 root     root         4096 Dec 22 14:25 UPPER\n"
    "-rw-r--r--   1 root     root            7 Dec 22 14:25 dir.xbe\\x\r\n";
// In the format of rows(): name, size, attributes. My Games shows that a name keeps its space,
// default.XBE that the ending matches in either case, and UPPER that the attributes are shown as
// the server wrote them.
const QStringList listingRows = {
    "Apps|4096|drwxr-xr-x", "default.XBE|1234|-rw-r--r--", "My Games|4096|drwxr-xr-x", "UPPER|4096|Drwxr-xr-x",
};

// PORT, LIST with the data, the closing reply and PWD.
void scriptListing(RecordingFtpServer& s, const QByteArray& data, const QByteArray& pwdReply)
{
    // Each expect() takes one command from the window, so this covers exactly three: PORT, LIST
    // and PWD. SYST is not among them; a test scripts it separately before the first listing of a
    // session.
    s.expect().reply("200 PORT command successful.")
        .expect().reply("150 File status okay. About to open data connection.")
        .sendData(data)
        .reply("226 Transfer complete.")
        .expect().reply(pwdReply);
}

// The counterpart of scriptListing() for comparing what was sent. PORT stands here without a line
// end because recorded() cuts it to that word.
QList<QByteArray> listingLines()
{
    return {"PORT", "LIST\r\n", "PWD\r\n"};
}

// The recorded lines with each PORT line cut to its word (its numbers hold the port).
QList<QByteArray> recorded(const RecordingFtpServer& s)
{
    // Works on a copy, so the server's own record stays whole.
    QList<QByteArray> lines = s.lines();
    // Only a PORT line that names the loopback address and ends in a line break is cut. One with
    // another address stays as it is and makes the comparison fail, so the address is still
    // checked.
    for (QByteArray& l : lines) {
        if (l.startsWith("PORT 127,0,0,1,") && l.endsWith("\r\n"))
            l = "PORT";
    }
    return lines;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot with the _data suffix supplies the rows for
// the slot of the same name.
class FileManagerConnectTest : public QObject
{
    Q_OBJECT
private slots:
    // One session from log-in to QUIT: connect, refresh into an empty directory, upload,
    // disconnect. The script below has to follow that order, since each reply answers the next
    // command received.
    void nexgenConnectRefreshAndDisconnect()
    {
        // Declared first so that it is destroyed last: the dialog handler is in place before the
        // window exists and stays until the window is gone.
        DialogAnswers dialogs;
        RecordingFtpServer server;
        // The log-in answer spans two lines. The client has to read on to the line with "230 "
        // before it sends SYST; taking "230-Welcome" as the whole reply would put it one reply
        // behind.
        server.reply("220 neXgen FTP ready").expect().reply("331 Password required").expect().reply("230-Welcome\n230 Logged in");
        server.expect().reply("215 UNIX Type: L8");
        scriptListing(server, listing, "257 \"/E\" is the current directory");
        scriptListing(server, "", "257 \"/E/empty\"");
        // An upload, then the listing that follows it.
        server.expect().reply("200 Type set").expect().reply("200 ok").expect().reply("150 Ok to send data.").receiveData().reply("226 ok");
        // The answer to the SIZE sent after the upload: 3, the length of "abc", which is what the
        // local file holds.
        server.expect().reply("213 3");
        scriptListing(server, listing, "257 \"/E\"");
        server.expect().reply("221 Goodbye");
        server.start();
        QTemporaryDir dir;
        const QString local = dir.filePath("up.bin");
        {
            QFile f(local);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("abc");
        }
        // No file list is queued, so the Upload dialog falls back to this single path.
        dialogs.files.push_back(local);
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        // A row from before the connection. The first listing has to replace it, which the exact
        // comparison of the rows checks.
        addRow(*w, "kept", "1", "drwx");

        // Connect lists at once, as the EvoX window does.
        click(w->suiButton4);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(w->suiButton4->text(), QString("Disconnect from 127.0.0.1"));
        QCOMPARE(rows(*w), listingRows);
        QCOMPARE(w->Path->text(), QString("/E"));
        // DoCommand is the line for SYST and CurrentDir the one for PWD. A LIST that succeeds
        // writes no line, so a full connect logs three.
        QCOMPARE(logLines(*w), QStringList({"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success"}));
        QCOMPARE(recorded(server), (QList<QByteArray>{"USER xbox\r\n", "PASS secret\r\n", "SYST\r\n"} + listingLines()));

        // The second listing asks no SYST; an empty one empties the list and still sets Path.
        click(w->suiButton14);
        QCOMPARE(rows(*w), QStringList());
        QCOMPARE(w->Path->text(), QString("/E/empty"));

        // An upload lists again.
        click(w->suiButton10);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(rows(*w), listingRows);
        QCOMPARE(w->Path->text(), QString("/E"));

        // The same button connects and disconnects, depending on whether the window is connected;
        // its caption tells which comes next.
        click(w->suiButton4);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(w->suiButton4->text(), QString("Connect to 127.0.0.1"));
        QVERIFY(!w->XBOX2->connected());
        // Waits until the script has been played to its end, so that the received data and lines
        // compared next are complete.
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.receivedData(), QList<QByteArray>{"abc"});
        // The whole conversation in order. SYST appears once although three listings ran, and SIZE
        // comes between the upload and the listing after it.
        QCOMPARE(recorded(server), (QList<QByteArray>{"USER xbox\r\n", "PASS secret\r\n", "SYST\r\n"}
                                    + listingLines() + listingLines()
                                    + QList<QByteArray>{"TYPE I\r\n", "PORT", "STOR up.bin\r\n", "SIZE up.bin\r\n"}
                                    + listingLines() + QList<QByteArray>{"QUIT\r\n"}));
    }

    // Enter in the address, user or password field connects; once connected it disconnects
    // nothing.
    void enterInAFieldConnects_data()
    {
        // The column holds object names, by which the test finds the field in the window.
        QTest::addColumn<QString>("field");
        QTest::newRow("address") << "Edit1";
        QTest::newRow("user") << "Edit2";
        QTest::newRow("password") << "Edit3";
    }
    void enterInAFieldConnects()
    {
        QFETCH(QString, field);
        DialogAnswers dialogs;
        RecordingFtpServer server;
        // The script holds one log-in and one listing and nothing after them, so a second connect
        // or a QUIT would show up as an additional recorded line.
        scriptNexgenConnect(server);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        auto* edit = w->findChild<QLineEdit*>(field);
        QTest::keyClick(edit, Qt::Key_Return);
        awaitHandlers();
        QCOMPARE(logLines(*w), QStringList({"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success"}));
        // The second Enter arrives while the window is connected. The connection must stay open
        // and the recorded lines must be those of the first Enter alone.
        QTest::keyClick(edit, Qt::Key_Return);
        awaitHandlers();
        QVERIFY(w->XBOX2->connected());
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(recorded(server), (QList<QByteArray>{"USER xbox\r\n", "PASS secret\r\n", "SYST\r\n"} + listingLines()));
    }

    // This kind of window holds two connections, one for browsing and one for commands, each with
    // its own server here. One click has to open both, and the next has to close both.
    void evoxConnectListsAndDisconnectsBoth()
    {
        DialogAnswers dialogs;
        RecordingFtpServer browsing;
        RecordingFtpServer command;
        browsing.reply("220 EvoX").expect().reply("230 User logged in");  // no PASS without 331
        browsing.expect().reply("500 SYST not understood");               // no error: the listing goes on
        scriptListing(browsing, listing, "257 \"/\"");
        browsing.expect().reply("221 Bye");
        // The command client logs in by itself and then sends type and syst. It writes its
        // commands in lower case, which the comparison of its lines further down relies on.
        command.reply("220 EvoX").expect().reply("331 Password").expect().reply("230 OK")
            .expect().reply("200 Type set to I").expect().reply("215 UNIX");
        browsing.start();
        command.start();
        auto w = makeWindow(FileManagerKind::Evox, browsing.port(), command.port());
        // A name in place of the numeric address adds a resolving step, seen as the additional
        // first line of the log.
        w->Edit1->setText(QStringLiteral("localhost"));

        click(w->suiButton4);
        QCOMPARE(dialogs.reports, QStringList());
        // The refused SYST is logged as a DoCommand failure, yet no report was shown and the
        // listing still ran through to CurrentDir.
        QCOMPARE(logLines(*w), QStringList({"Host localhost resolved.", "Connected to localhost", "DoCommand failure",
                                            "CurrentDir success"}));
        QCOMPARE(rows(*w), listingRows);
        QCOMPARE(w->Path->text(), QString("/"));
        QVERIFY(w->XBE->isConnected());
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        QCOMPARE(command.lines(), (QList<QByteArray>{"user xbox\r\n", "pass secret\r\n", "type I\r\n", "syst\r\n"}));

        click(w->suiButton4);
        QCOMPARE(dialogs.reports, QStringList());
        QVERIFY(!w->XBOX->connected());
        QVERIFY(!w->XBE->isConnected());
        // Disconnecting this kind of window by its button empties the list.
        QCOMPARE(rows(*w), QStringList());
        QCOMPARE(w->suiButton4->text(), QString("Connect to localhost"));
        QVERIFY2(browsing.waitFinished(), qPrintable(browsing.error()));
        QCOMPARE(recorded(browsing), (QList<QByteArray>{"USER xbox\r\n", "SYST\r\n"} + listingLines()
                                      + QList<QByteArray>{"QUIT\r\n"}));
    }

    // Browsing connected, command login refused: the next click keeps the browsing connection,
    // logs the command client in again and lists.
    void evoxCommandLoginRefusedThenRetried()
    {
        DialogAnswers dialogs;
        RecordingFtpServer browsing;
        RecordingFtpServer command;
        // Only one log-in is scripted for the browsing server. If the retry opened the browsing
        // connection anew, the script would not fit.
        browsing.reply("220 EvoX").expect().reply("230 in");
        browsing.expect().reply("215 UNIX");
        scriptListing(browsing, listing, "257 \"/C\"");
        command.reply("220 EvoX").expect().reply("530 Not logged in.");
        // The command server takes a second session, since the refused log-in ended the first.
        // This time the user name alone is enough, so no PASS follows.
        command.acceptAgain().reply("220 EvoX").expect().reply("230 in")
            .expect().reply("200 ok").expect().reply("215 UNIX");
        browsing.start();
        command.start();
        auto w = makeWindow(FileManagerKind::Evox, browsing.port(), command.port());

        click(w->suiButton4);
        QCOMPARE(dialogs.reports, QStringList({"530 Not logged in."}));
        QVERIFY(w->XBOX->connected());
        QVERIFY(!w->XBE->isConnected());
        // The refusal stops the sequence before SYST and the listing: the log has only the
        // connection line and the browsing server has seen only USER.
        QCOMPARE(logLines(*w), QStringList({"Connected to 127.0.0.1"}));
        QCOMPARE(w->suiButton4->text(), QString("Disconnect from 127.0.0.1"));
        QCOMPARE(recorded(browsing), (QList<QByteArray>{"USER xbox\r\n"}));

        click(w->suiButton4);
        // Still the one report from the first click; the retry adds none.
        QCOMPARE(dialogs.reports, QStringList({"530 Not logged in."}));
        QCOMPARE(logLines(*w), QStringList({"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success"}));
        QCOMPARE(rows(*w), listingRows);
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        // The user line appears twice, once for each session of the command client.
        QCOMPARE(command.lines(), (QList<QByteArray>{"user xbox\r\n", "user xbox\r\n", "type I\r\n", "syst\r\n"}));
        QCOMPARE(recorded(browsing), (QList<QByteArray>{"USER xbox\r\n", "SYST\r\n"} + listingLines()));
    }

    void connectFailures_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("userReply");  // empty: no server
        QTest::addColumn<QByteArray>("passReply");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("caption");

        // Both kinds of window must behave alike here, so each case is added for both, with the
        // form's name in the row's title.
        for (FileManagerKind kind : {FileManagerKind::Evox, FileManagerKind::Nexgen}) {
            const char* form = kind == FileManagerKind::Evox ? "Form4" : "Form5";
            // With an empty address the log line has two spaces where the name would stand, and
            // the caption is just "Connect". Nothing resolved, so there is no host to name.
            QTest::addRow("%s empty address", form) << kind << "" << QByteArray() << QByteArray()
                << QStringList{"Host  is invalid."} << "Null Remote Address." << "Connect";
            QTest::addRow("%s unknown name", form) << kind << "no-such-host.invalid" << QByteArray() << QByteArray()
                << QStringList{"Host no-such-host.invalid is invalid."} << "Null Remote Address." << "Connect";
            QTest::addRow("%s wrong password", form) << kind << "127.0.0.1" << QByteArray("331 Password")
                << QByteArray("530 Login incorrect.") << QStringList{"Connection to 127.0.0.1 failed."}
                << "530 Login incorrect.\r\n" << "Connect to 127.0.0.1";
            // The refusal already answers USER, so no PASS is scripted.
            QTest::addRow("%s user refused", form) << kind << "127.0.0.1" << QByteArray("421 Too many users")
                << QByteArray() << QStringList{"Connection to 127.0.0.1 failed."} << "421 Too many users\r\n"
                << "Connect to 127.0.0.1";
        }
    }
    void connectFailures()
    {
        QFETCH(FileManagerKind, kind);
        QFETCH(QString, address);
        QFETCH(QByteArray, userReply);
        QFETCH(QByteArray, passReply);
        DialogAnswers dialogs;
        RecordingFtpServer server;
        server.reply("220 ready");
        // Builds only as much of the script as the row reaches: the answer to USER, the answer to
        // PASS if there is one, then a reply for one more command after the refusal.
        if (!userReply.isEmpty()) {
            server.expect().reply(userReply);
            if (!passReply.isEmpty())
                server.expect().reply(passReply);
            server.expect().reply("221 Bye");
        }
        server.start();
        // The last argument is the port of the command client. The window that has one must not
        // get as far as a connection there, because the browsing log-in fails first.
        auto w = makeWindow(kind, server.port(), 1);
        w->Edit1->setText(address);

        click(w->suiButton4);
        QTEST(logLines(*w), "log");
        // A failed connect is reported exactly once, for both kinds of window.
        QCOMPARE(dialogs.reports.size(), 1);
        QTEST(dialogs.reports.first(), "report");
        QTEST(w->suiButton4->text(), "caption");
        QVERIFY(!w->client()->connected());
        if (w->XBE)
            QVERIFY(!w->XBE->isConnected());
    }

    // Refreshing without a connection must leave the window as it was: the row and path set by
    // hand stay, while the user gets one log line and one report.
    void refreshWhileNotConnected()
    {
        DialogAnswers dialogs;
        auto w = makeWindow(FileManagerKind::Nexgen, 1);
        addRow(*w, "kept", "1", "d");
        w->Path->setText("/E");
        click(w->suiButton14);
        QCOMPARE(logLines(*w), QStringList({"You must connect to your XBOX first."}));
        QCOMPARE(dialogs.reports, QStringList({"Not Connected."}));
        QCOMPARE(rows(*w), QStringList({"kept|1|d"}));
        QCOMPARE(w->Path->text(), QString("/E"));
    }

    void listingFailures_data()
    {
        QTest::addColumn<QByteArray>("portReply");
        QTest::addColumn<QByteArray>("listReply");   // empty: not reached
        QTest::addColumn<QByteArray>("pwdReply");    // empty: not reached
        QTest::addColumn<QStringList>("rowsAfter");
        QTest::addColumn<QString>("pathAfter");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("report");

        // When PORT or LIST is refused no new directory data arrives, so the old rows and the old
        // path both stay.
        QTest::newRow("PORT refused") << QByteArray("500 PORT not allowed") << QByteArray() << QByteArray()
            << QStringList{"old|1|d"} << "/old" << "List failure" << "500 PORT not allowed\r\n";
        QTest::newRow("LIST refused") << QByteArray("200 ok") << QByteArray("550 No access") << QByteArray()
            << QStringList{"old|1|d"} << "/old" << "List failure" << "550 No access\r\n";
        // The rows are filled before PWD is asked. A refused PWD therefore leaves the new rows
        // beside the old path.
        QTest::newRow("PWD refused") << QByteArray("200 ok") << QByteArray("150 here") << QByteArray("550 PWD not allowed")
            << QStringList{"Apps|4096|drwxr-xr-x"} << "/old" << "CurrentDir failure" << "550 PWD not allowed\r\n";
        // A 257 reply without quotes counts as success but yields no directory, so the path
        // becomes empty and nothing is reported.
        QTest::newRow("PWD without quotes") << QByteArray("200 ok") << QByteArray("150 here") << QByteArray("257 /E is it")
            << QStringList{"Apps|4096|drwxr-xr-x"} << "" << "CurrentDir success" << "";
    }
    void listingFailures()
    {
        QFETCH(QByteArray, portReply);
        QFETCH(QByteArray, listReply);
        QFETCH(QByteArray, pwdReply);
        DialogAnswers dialogs;
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("215 UNIX");
        // A first listing that succeeds gives the window known contents, the row "old|1|d" and the
        // path "/old", against which the failed refresh is judged.
        scriptListing(server, "d 1 root root 1 Dec 22 14:25 old\r\n", "257 \"/old\"");
        server.expect().reply(portReply);
        // The script stops at the refused step, since the client must not go on after it. Data and
        // PWD are scripted only for rows that get that far.
        if (!listReply.isEmpty()) {
            server.expect().reply(listReply);
            if (!pwdReply.isEmpty())
                server.sendData("drwxr-xr-x 2 root root 4096 Dec 22 14:25 Apps\r\n").reply("226 ok").expect().reply(pwdReply);
        }
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        QCOMPARE(rows(*w), QStringList({"old|1|d"}));
        QCOMPARE(w->Path->text(), QString("/old"));
        click(w->suiButton14);
        QFETCH(QString, logLine);
        QCOMPARE(logLines(*w), QStringList({"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success", logLine}));
        QTEST(rows(*w), "rowsAfter");
        QTEST(w->Path->text(), "pathAfter");
        QFETCH(QString, report);
        // Joining gives an empty text when nothing was reported and the text itself for one
        // report, so a single column covers both cases.
        QCOMPARE(dialogs.reports.join(QString()), report);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    // Entering a directory sends one CWD followed by two full listings, so the script needs both
    // or the second would go unanswered.
    void doubleClickEntersTheDirectoryAndListsTwice()
    {
        DialogAnswers dialogs;
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("215 UNIX");
        scriptListing(server, listing, "257 \"/E\"");
        scriptListing(server, listing, "257 \"/E\"");
        server.expect().reply("250 CWD command successful.");
        const QByteArray inside = "-rw-r--r-- 1 root root 5 Dec 22 14:25 default.xbe\r\n";
        scriptListing(server, inside, "257 \"/E/My Games\"");
        scriptListing(server, inside, "257 \"/E/My Games\"");
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        click(w->suiButton14);
        QCOMPARE(rows(*w), listingRows);

        SuiListView* list = w->listView();
        auto doubleClickRow = [list](int index) {
            // The first press of a double-click selects the row, then the double-click arrives.
            const QRect r = list->visualItemRect(list->topLevelItem(index));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
            awaitHandlers();
        };
        doubleClickRow(list->indexOfTopLevelItem(rowNamed(*w, "My Games")));
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(rows(*w), QStringList({"default.xbe|5|-rw-r--r--"}));
        QCOMPARE(w->Path->text(), QString("/E/My Games"));
        // Four CurrentDir lines: one from connecting, one from the refresh and two from the
        // listings after the double-click. The change of directory itself writes no line on
        // success.
        QCOMPARE(logLines(*w), QStringList({"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success",
                                            "CurrentDir success", "CurrentDir success", "CurrentDir success"}));

        // A file row, chosen with the keyboard, is downloaded: no CWD, and the cancelled
        // dialog sends nothing.
        list->setFocus();
        list->setCurrentItem(rowNamed(*w, "default.xbe"));
        const int linesBeforeEnter = logLines(*w).size();
        QTest::keyClick(list, Qt::Key_Return);
        awaitHandlers();
        QCOMPARE(dialogs.reports, QStringList());
        // No file answer is queued, so the Save dialog is cancelled after its request has been
        // recorded. The proposed name is that of the row.
        QCOMPARE(dialogs.saveRequests.size(), 1);
        QCOMPARE(dialogs.saveRequests[0].proposedName, QString("default.xbe"));
        QCOMPARE(logLines(*w).size(), linesBeforeEnter);
        QCOMPARE(rows(*w), QStringList({"default.xbe|5|-rw-r--r--"}));

        // Nothing selected: nothing at all.
        list->clearSelection();
        const int linesBefore = logLines(*w).size();
        // A point near the lower edge of the list, below its few rows, so the double-click hits no
        // entry.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 5));
        awaitHandlers();
        QCOMPARE(logLines(*w).size(), linesBefore);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // A single CWD in the whole session confirms that neither Enter on the file nor the
        // double-click on empty space changed the directory.
        QCOMPARE(recorded(server), (QList<QByteArray>{"USER xbox\r\n", "SYST\r\n"} + listingLines() + listingLines()
                                    + QList<QByteArray>{"CWD My Games\r\n"} + listingLines() + listingLines()));
    }

    void abortDuringListing()
    {
        DialogAnswers dialogs;
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("215 UNIX");
        scriptListing(server, "d 1 root root 1 Dec 22 14:25 old\r\n", "257 \"/old\"");
        QList<QByteArray> pieces;
        // The listing goes on far longer than the test waits.
        for (int i = 0; i < 1200; ++i)
            pieces << "drwxr-xr-x 2 root root 4096 Dec 22 14:25 Dir" + QByteArray::number(i) + "\r\n";
        server.expect().reply("200 ok").expect().reply("150 here").sendDataInPieces(pieces, 50);
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        // A value other than zero, so that the reset by the abort can be seen at the end.
        w->ProgressBar1->setPosition(3);
        // Has to be set before the refresh is clicked, because click() returns only when the
        // handlers have ended. The timer fires while that wait runs the event loop, in the middle
        // of the listing.
        QTimer::singleShot(250, w.get(), [&] { click(w->suiButton18); });
        click(w->suiButton14);
        QCOMPARE(dialogs.reports, QStringList({"Socket readln aborted."}));
        // An abort writes no "List failure" line, unlike a listing the server refuses; it shows
        // only in the report.
        QCOMPARE(logLines(*w), QStringList({"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success"}));
        // The entries that had already arrived are dropped. Rows and path stay those of the last
        // complete listing.
        QCOMPARE(rows(*w), QStringList({"old|1|d"}));
        QCOMPARE(w->Path->text(), QString("/old"));
        QCOMPARE(w->ProgressBar1->position(), 0);
    }

    void serverCloseKeepsRows()
    {
        DialogAnswers dialogs;
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("215 UNIX");
        scriptListing(server, listing, "257 \"/\"");
        scriptListing(server, listing, "257 \"/\"");
        // The server closes by itself shortly after the second listing, with no command from the
        // window.
        server.delay(100).drop();
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        click(w->suiButton14);
        // The close reaches the client through the event loop at some later moment, so the test
        // waits for it instead of checking once.
        QTRY_VERIFY_WITH_TIMEOUT(!w->XBOX2->connected(), 30000);
        QCOMPARE(w->suiButton4->text(), QString("Connect to 127.0.0.1"));
        // Losing the connection this way changes the caption but keeps the rows, and the user sees
        // no report.
        QCOMPARE(rows(*w), listingRows);
        QCOMPARE(dialogs.reports, QStringList());
    }

    // Every outcome value, as an operation of the client that ended so hands it to the window: its
    // log line and whether a listing follows (seen here as the listing refused for want of a
    // connection).
    void outcomeTable_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("successLine");
        QTest::addColumn<bool>("lists");
        QTest::addColumn<QString>("failureLine");

        // lines tells whether success writes a log line; the other two tell whether a listing
        // follows in each kind of window. Failure has no field, as it is logged for each
        // operation.
        struct Row { const char* name; bool lines; bool listsEvox; bool listsNexgen; };
        const Row table[] = {
            {"ChangeDir", false, true, true},     {"MakeDir", true, true, true},
            {"Delete", true, true, true},         {"RemoveDir", true, true, true},
            {"List", false, false, false},        {"Rename", true, true, true},
            {"UploadRestore", true, false, false}, {"DownloadRestore", true, false, false},
            // The neXgen window lists after its own upload (its button's follow-up).
            {"Download", true, true, false},      {"Upload", true, true, true},
            {"UploadAppend", true, false, false}, {"Reinitialize", true, false, false},
            {"Allocate", true, false, false},     {"NList", true, false, false},
            {"DoCommand", true, false, false},    {"CurrentDir", true, false, false},
        };
        // The index is used as the TCmdType value, so the table must keep the order of that
        // enumeration. A row moved or inserted would test another operation under its name.
        for (int i = 0; i < 16; ++i) {
            const Row& r = table[i];
            const QString success = r.lines ? QString::fromLatin1(r.name) + " success" : QString();
            const QString failure = QString::fromLatin1(r.name) + " failure";
            QTest::addRow("Form4 %d %s", i, r.name) << FileManagerKind::Evox << i << success << r.listsEvox << failure;
            QTest::addRow("Form5 %d %s", i, r.name) << FileManagerKind::Nexgen << i << success << r.listsNexgen << failure;
        }
    }
    void outcomeTable()
    {
        QFETCH(FileManagerKind, kind);
        QFETCH(int, type);
        QFETCH(QString, successLine);
        QFETCH(bool, lists);
        QFETCH(QString, failureLine);
        DialogAnswers dialogs;
        // The window is never connected. A listing that follows an operation therefore fails at
        // once with "Not Connected", which makes it visible without a server.
        FileManagerWindow w(kind);
        w.ProgressBar1->setPosition(40);

        const auto t = TCmdType(type);
        const bool transfer = t == TCmdType::Download || t == TCmdType::Upload;
        QString thrown;
        try {
            // A transfer takes two steps, the transfer itself and then its follow-up, while a
            // command does everything in one call.
            if (transfer) {
                awaitTask(w.transfer(finished(TransferResult{t, 10})));
                awaitTask(w.transferFollowUp(t));
            } else if (t == TCmdType::List) {
                awaitTask(w.list());
            } else {
                awaitTask(w.command(finished(CommandResult{t, QStringLiteral("200 ok\r\n")})));
            }
        } catch (const Failure& f) {
            thrown = f.message();
        }
        QStringList expected;
        if (!successLine.isEmpty())
            expected << successLine;
        if (lists)
            expected << "You must connect to your XBOX first.";
        // List is the special case: its table row says that no further listing follows, yet it
        // throws the same message because it is itself the listing that needs a connection.
        if (TCmdType(type) == TCmdType::List)
            QCOMPARE(thrown, QString("Not Connected"));  // filling the list asks for the directory
        else
            QCOMPARE(thrown, lists ? QString("Not Connected") : QString());
        // Compares only as many leading lines as are expected. For Rename these are "Rename
        // success" and then the line about connecting first.
        QCOMPARE(logLines(w).mid(0, expected.size()), expected);
        // A finished transfer leaves the bar full.
        QCOMPARE(w.ProgressBar1->position(), transfer ? w.ProgressBar1->max() : 40);

        // The failing half starts from an empty log and a bar at 40 of 100, since a successful
        // transfer has filled the bar.
        w.Memo1->clear();
        w.ProgressBar1->setMax(100);
        w.ProgressBar1->setPosition(40);
        // The failure carries the operation's type, from which the window gets the name in its log
        // line; the message goes on unchanged to whoever awaits the task.
        const OperationFailure refusal(Failure::refused(550, QStringLiteral("550 no\r\n")), t);
        const QString report = failureOf([&] {
            if (transfer)
                awaitTask(w.transfer(failing<TransferResult>(refusal)));
            else
                awaitTask(w.command(failing<CommandResult>(refusal)));
        });
        QCOMPARE(report, QString("550 no\r\n"));
        QCOMPARE(logLines(w), QStringList({failureLine}));
        // A failed operation leaves the bar where it was, for transfers as well.
        QCOMPARE(w.ProgressBar1->position(), 40);
    }

    void commandButtonsDisabledWhileWaiting()
    {
        DialogAnswers dialogs;
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("215 UNIX");
        scriptListing(server, "", "257 \"/\"");
        // The held-back reply to PORT keeps the refresh waiting for three seconds, long enough for
        // the timer at 150 ms to look at the buttons while the command is still running.
        server.expect().delay(3000).reply("200 PORT command successful.")
            .expect().reply("150 here").sendData("").reply("226 Transfer complete.")
            .expect().reply("257 \"/\"");
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);
        QList<bool> enabledDuring;
        bool abortEnabled = false;
        // Set before the click that starts the refresh, for click() waits until the handlers have
        // ended and the checks have to run during that wait.
        QTimer::singleShot(150, w.get(), [&] {
            // The copy queue's buttons are not commands on the connection.
            for (SuiButton* b : w->findChildren<SuiButton*>())
                if (b != w->suiButton18 && !w->QueuePanel->isAncestorOf(b))
                    enabledDuring << b->isEnabled();
            abortEnabled = w->suiButton18->isEnabled();
            // A request that gets through anyway is refused, not interleaved.
            GuardedTask::run([&] { return w->suiButton14Click(); });
            GuardedTask::run([&] { return w->suiButton13Click(); });
        });
        // Answers a text prompt if one is asked. Without a queued text the prompt would be
        // cancelled and its command would never be tried.
        dialogs.texts = {QString("x")};
        click(w->suiButton14);
        // One report for each of the two requests made during the wait; the refresh itself ends
        // without one.
        QCOMPARE(dialogs.reports.size(), 2);
        QCOMPARE(dialogs.reports[0], QString("A list command is already being processed!"));
        QVERIFY(!dialogs.reports[1].isEmpty());
        // Guards the next check, which an empty list would pass without having looked at a single
        // button.
        QVERIFY(!enabledDuring.isEmpty());
        QVERIFY(!enabledDuring.contains(true));
        QVERIFY(abortEnabled);
        for (SuiButton* b : w->findChildren<SuiButton*>())
            if (!w->QueuePanel->isAncestorOf(b))
                QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // Two listings and nothing else: the refused requests sent no line to the server.
        QCOMPARE(recorded(server), (QList<QByteArray>{"USER xbox\r\n", "SYST\r\n"} + listingLines() + listingLines()));
    }
};

// Supplies main() with an application object, which the windows need. The .moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(FileManagerConnectTest)
#include "test_file_manager_connect.moc"
