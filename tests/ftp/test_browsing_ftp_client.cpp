// The browsing client's conversations with a recording server: what it sends, byte for byte,
// which events fire in which order, and the failure each refusal ends with.

#include "browsing_ftp_harness.h"
#include "fixtures/closed_port.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QCoroTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <sys/xattr.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

// CPU time of the calling thread; the recording server's own thread does not count.
qint64 threadCpuMicroseconds()
{
    // RUSAGE_THREAD is the Linux form of getrusage that counts the calling thread alone.
    // RUSAGE_SELF would add the server thread's work to the figure.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    // User and system time are added. The seconds are widened to 64 bits before the
    // multiplication, so it cannot overflow a 32-bit type. With 1 s 200000 us of user time and 0 s
    // 300000 us of system time the result is 1500000.
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot named like another
// with _data added supplies that test's rows. The tests share no client or server: each one builds
// its own, so a test may leave its connection open or closed without touching the next.
class BrowsingFtpClientTest : public QObject
{
    Q_OBJECT
private slots:
    void connectConversation_data();
    void connectConversation();
    void hostProblems();
    void firstListingAsksSystOnlyOncePerConnection();
    void refusedSystIsNoError();
    void refusedListingSteps_data();
    void refusedListingSteps();
    void listingEventsNestAsTheWindowsNeedThem();
    void listingDataEndsWithTheReplyAndLastLine();
    void closingReplyBeforeTheDataConnection();
    void currentDirTakesTheQuotedText_data();
    void currentDirTakesTheQuotedText();
    void doCommandOutcomeFromTheFirstWord_data();
    void doCommandOutcomeFromTheFirstWord();
    void renameRanges_data();
    void renameRanges();
    void modeLines();
    void continuationAndStaleRepliesAreDropped();
    void downloadWritesEveryByteAndCounts();
    void retrReplyGivesTheTransferTotal_data();
    void retrReplyGivesTheTransferTotal();
    void uploadSendsTheFileAndCounts();
    void windowEventsRunDuringAFastDownload();
    void modalLoopInsideADownloadCostsNoCpu();
    void twoClientsTransferAtOnce();
    void abortEndsAConnectAtOnce();
    void transferFailuresAreReportedOnce_data();
    void transferFailuresAreReportedOnce();
    void abortDuringTransferAndListing();
    void abortEndsEveryWaitAtOnce_data();
    void abortEndsEveryWaitAtOnce();
    void failuresTellTheirKind_data();
    void failuresTellTheirKind();
    void downloadReplacesTheLocalFileOnlyWhenComplete_data();
    void downloadReplacesTheLocalFileOnlyWhenComplete();
    void uploadOfAFifoOrFolderFailsAtOnce();
    void closingReplyAndSizeDecideTheOutcome_data();
    void closingReplyAndSizeDecideTheOutcome();
    void serverCloseWhileIdleAndWhileAwaitingReply();
    void disconnectSendsQuitAndReportsItsRefusal();
    void timeLimitReportsConnectionTimedOut();
    void repliesAreBoundedInTimeAndSize_data();
    void repliesAreBoundedInTimeAndSize();
    void waitsForDataAreNotStretched_data();
    void waitsForDataAreNotStretched();
    void lineBreaksInArgumentsAreRefusedBeforeSending_data();
    void lineBreaksInArgumentsAreRefusedBeforeSending();
    void dataConnectionFromAnotherAddressIsTurnedAway();
    void operationsDuringAWaitAreRefused();
    void overlongLinesFail();
    void listingsAreBounded_data();
    void listingsAreBounded();
    void passwordNeverInAFailure_data();
    void passwordNeverInAFailure();
    void clientDestroyedDuringAWait_data();
    void clientDestroyedDuringAWait();
};

// Each row is one whole log-in. A row needs as many replies as the server speaks: the greeting,
// one for each line it reads, and with a refusal also the 221 that answers the QUIT. The rows
// whose answer has no readable code expect no QUIT, so they end one reply earlier.
void BrowsingFtpClientTest::connectConversation_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");  // greeting, USER reply, PASS reply
    QTest::addColumn<Lines>("sent");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("connected");

    QTest::newRow("331 asks for the password")
        << QList<QByteArray>{"220 ready", "331 Password required", "230 Logged in"} << Lines{"USER bob\r\n", "PASS secret\r\n"}
        << QStringList{"Connect"} << "" << true;
    QTest::newRow("230 at once, no PASS") << QList<QByteArray>{"220 ready", "230 Logged in"} << Lines{"USER bob\r\n"}
                                          << QStringList{"Connect"} << "" << true;
    // Just 331 leads to PASS. 330 is as much a request for more input by the usual reading of
    // reply codes, yet the row expects the log-in to be complete with USER alone.
    QTest::newRow("330 is no request for PASS") << QList<QByteArray>{"220 ready", "330 fine"} << Lines{"USER bob\r\n"}
                                                << QStringList{"Connect"} << "" << true;
    // Exactly three digits make a reply code; without one the server is not logged in to.
    QTest::newRow("greeting without a code") << QList<QByteArray>{"hello there"} << Lines{} << QStringList{"ConnectionFailed", "Disconnect"}
                                             << "The server's greeting is not an FTP reply: hello there" << false;
    QTest::newRow("greeting with two digits") << QList<QByteArray>{"99 ready"} << Lines{} << QStringList{"ConnectionFailed", "Disconnect"}
                                              << "The server's greeting is not an FTP reply: 99 ready" << false;
    QTest::newRow("USER answered with letters") << QList<QByteArray>{"220 ready", "abc"} << Lines{"USER bob\r\n"}
                                                << QStringList{"ConnectionFailed", "Disconnect"}
                                                << "The answer to USER is not an FTP reply: abc" << false;
    // Ten digits would not fit a 32-bit number. The row expects the text to be turned down as no
    // reply at all, and the whole line to be quoted in the failure.
    QTest::newRow("USER answered with ten digits") << QList<QByteArray>{"220 ready", "9999999999 ok"} << Lines{"USER bob\r\n"}
                                                   << QStringList{"ConnectionFailed", "Disconnect"}
                                                   << "The answer to USER is not an FTP reply: 9999999999 ok" << false;
    QTest::newRow("PASS answered with four digits") << QList<QByteArray>{"220 ready", "331 pw", "2300 ok"}
                                                    << Lines{"USER bob\r\n", "PASS secret\r\n"} << QStringList{"ConnectionFailed", "Disconnect"}
                                                    << "The answer to PASS is not an FTP reply: 2300 ok" << false;
    QTest::newRow("a code alone is a reply") << QList<QByteArray>{"220", "230"} << Lines{"USER bob\r\n"} << QStringList{"Connect"} << ""
                                             << true;
    // The log-in's limit differs from the one DoCommand is tested with: there a 400 is a refusal,
    // here the client counts as connected after it. Sharing one range check between the two would
    // break one of the tests.
    QTest::newRow("400 is not a refusal") << QList<QByteArray>{"220 ready", "400 odd"} << Lines{"USER bob\r\n"}
                                          << QStringList{"Connect"} << "" << true;
    // A refusal's text is the server's line with its CR LF, while the texts the client words
    // itself have no line end. ConnectionFailed comes before Disconnect, and the QUIT still goes
    // out on the refused connection.
    QTest::newRow("USER refused") << QList<QByteArray>{"220 ready", "530 Not logged in.", "221 Bye"}
                                  << Lines{"USER bob\r\n", "QUIT\r\n"} << QStringList{"ConnectionFailed", "Disconnect"}
                                  << "530 Not logged in.\r\n" << false;
    QTest::newRow("PASS refused") << QList<QByteArray>{"220 ready", "331 Password required", "530 Login incorrect.", "221 Bye"}
                                  << Lines{"USER bob\r\n", "PASS secret\r\n", "QUIT\r\n"}
                                  << QStringList{"ConnectionFailed", "Disconnect"} << "530 Login incorrect.\r\n" << false;
}

// Plays one row against the client. Connect yields no value, so Harness::run writes down no
// success for it, and the events compared here are those of the client's own callbacks.
void BrowsingFtpClientTest::connectConversation()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(Lines, sent);
    QFETCH(QStringList, events);
    QFETCH(QString, failure);
    QFETCH(bool, connected);

    Harness h;
    // The greeting is sent without waiting for anything; every later reply is held back until the
    // client has sent a line. This ties each reply to the command it answers.
    h.server.reply(replies[0]);
    for (const QByteArray& reply : replies.mid(1))
        h.server.expect().reply(reply);
    h.server.start();
    QCOMPARE(failureOf([&] { h.run(h.client.Connect()); }), failure);
    // The lines are compared after the server's script has run out, so the QUIT of a refused
    // log-in has been read by then.
    QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
    QCOMPARE(h.server.lines(), sent);
    QCOMPARE(h.events, events);
    QCOMPARE(h.client.connected(), connected);

    // A second Connect while connected does nothing at all.
    h.events.clear();
    if (connected) {
        h.run(h.client.Connect());
        // The wait runs the event loop and leaves time for a line or a callback that should not
        // come. Without it the two comparisons could pass before a stray USER had reached the
        // server.
        QTest::qWait(30);
        QCOMPARE(h.server.lines(), sent);
        QCOMPARE(h.events, QStringList());
    }
}

// Host names and ports that cannot work. InvalidHost is written down by Harness::run from the
// failure's cause, whereas ConnectionFailed and HostResolved come from the client's callbacks, so
// the lists also show which way a problem is reported.
void BrowsingFtpClientTest::hostProblems()
{
    {
        Harness h;
        h.client.Host.clear();
        QCOMPARE(failureOf([&] { h.run(h.client.Connect()); }), QString("Null Remote Address"));
        QCOMPARE(h.events, QStringList{"InvalidHost"});
    }
    {
        Harness h;
        // The top-level name "invalid" is reserved and never resolves, so the lookup has to fail
        // whatever the network. The expected text is the same as for an empty host.
        h.client.Host = "no-such-host.invalid";
        // The resolver may retry a lost query after seconds on a busy machine: the limit has to
        // leave it time for its retries, or it ends the lookup first.
        h.client.connectTimeoutMs = 120000;
        QCOMPARE(failureOf([&] { h.run(h.client.Connect()); }), QString("Null Remote Address"));
        QCOMPARE(h.events, QStringList{"InvalidHost"});
    }
    {
        // A name is looked up and reported; a dotted address is not.
        Harness h;
        h.client.Host = "localhost";
        h.login();
        h.server.start();
        h.run(h.client.Connect());
        QCOMPARE(h.events, QStringList({"HostResolved", "Connect"}));
    }
    {
        const ClosedPort closed;
        QVERIFY(closed.port());
        Harness h;
        h.client.Port = closed.port();
        QCOMPARE(failureOf([&] { h.run(h.client.Connect()); }), QString("Connection Failed"));
        // No Disconnect follows here, because a connection was never made. Compare the log-in rows
        // with an unreadable greeting, where the connection existed and both events fire.
        QCOMPARE(h.events, QStringList{"ConnectionFailed"});
        QVERIFY(!h.client.connected());
    }
}

// Three listings over two connections. SYST is expected before the first listing of each
// connection and not before the second one, so what the client remembers about it has to be
// forgotten on Disconnect.
void BrowsingFtpClientTest::firstListingAsksSystOnlyOncePerConnection()
{
    const QByteArray data = "drwxr-xr-x 1 user group 0 Jan 01 12:00 Apps\r\n"
                            "-rw-r--r-- 1 user group 1234 Jan 01 12:00 default.XBE\r\n";
    Harness h;
    h.login();
    h.listing(data, true);
    h.listing("", false);
    // After the QUIT is answered the same server takes a second connection. The script goes on
    // with a fresh greeting, which is why login() is queued again here and not started separately.
    h.server.expect().reply("221 Goodbye").acceptAgain();
    h.login();
    h.listing(data, true);
    h.connect();

    h.run(h.client.List(&h));
    // "Success DoCommand" at the front is the answer to SYST, passed to the harness through
    // systemAnswered. It comes before the first line of the listing.
    QCOMPARE(h.events, QStringList({"Success DoCommand", "ListItem drwxr-xr-x 1 user group 0 Jan 01 12:00 Apps",
                                    "ListItem -rw-r--r-- 1 user group 1234 Jan 01 12:00 default.XBE", "Success List"}));
    QVERIFY(h.client.directoryList());
    // The three fields of an entry are the attributes, the name and the size as text, which is
    // another order than in the line itself. The line breaks are gone from the names.
    QCOMPARE(*h.client.directoryList(), (TFTPDirectoryList{{"drwxr-xr-x", "Apps", "0"}, {"-rw-r--r--", "default.XBE", "1234"}}));

    h.events.clear();
    h.run(h.client.List(&h));
    QCOMPARE(h.events, QStringList{"Success List"});
    // An empty listing is a result too: the earlier two entries are replaced by a list of size 0,
    // not kept and not turned into a missing list.
    QCOMPARE(h.client.directoryList()->size(), 0);

    h.run(h.client.Disconnect());
    // Disconnect drops the list altogether. When it is the server that closes the connection, the
    // parsed list stays; serverCloseWhileIdleAndWhileAwaitingReply checks that side.
    QVERIFY(!h.client.directoryList());
    h.run(h.client.Connect());
    h.run(h.client.List(&h));

    const Lines lines = h.sentAfterLogin();
    // The first log-in is cut off by sentAfterLogin, the second is not. That leaves SYST, PORT,
    // LIST, PORT, LIST, QUIT, USER, PASS, SYST, PORT, LIST: eleven lines, with the PORT lines at
    // 1, 3 and 9.
    QCOMPARE(lines.size(), 11);
    const QList<int> portLines{1, 3, 9};
    for (int i : portLines) {
        // Our own address on the control connection and the two bytes of a listening port.
        QVERIFY2(QRegularExpression("^PORT 127,0,0,1,\\d{1,3},\\d{1,3}\\r\\n$").match(QString::fromLatin1(lines[i])).hasMatch(), lines[i]);
    }
    QCOMPARE(lines[0], QByteArray("SYST\r\n"));
    QCOMPARE(lines[2], QByteArray("LIST\r\n"));
    QCOMPARE(lines[3].left(5), QByteArray("PORT "));
    QCOMPARE(lines[4], QByteArray("LIST\r\n"));
    QCOMPARE(lines[5], QByteArray("QUIT\r\n"));
    QCOMPARE(lines.mid(6, 3), (Lines{"USER bob\r\n", "PASS secret\r\n", "SYST\r\n"}));
    QCOMPARE(lines[10], QByteArray("LIST\r\n"));
    QCOMPARE(lines[0], QByteArray("SYST\r\n"));
}

// A 500 to SYST reaches the observer as a refusal, but List does not fail: PORT and LIST follow
// and the entries arrive. The count of 3 stands for SYST, PORT and LIST.
void BrowsingFtpClientTest::refusedSystIsNoError()
{
    Harness h;
    h.login().expect().reply("500 SYST not understood");
    h.listing("-rw-r--r-- 1 u g 5 Jan 01 12:00 a.xbe\r\n", false);
    h.connect();
    h.run(h.client.List(&h));
    QCOMPARE(h.events, QStringList({"Failure DoCommand", "ListItem -rw-r--r-- 1 u g 5 Jan 01 12:00 a.xbe", "Success List"}));
    QCOMPARE(h.sentAfterLogin().size(), 3);
}

// The PORT rows show that a reply need not be in the 400s or 500s to be a refusal: 301 ends the
// listing before LIST is sent, just as 500 does.
void BrowsingFtpClientTest::refusedListingSteps_data()
{
    QTest::addColumn<QByteArray>("portReply");
    QTest::addColumn<QByteArray>("listReply");  // empty: LIST is not sent
    QTest::addColumn<QString>("failure");
    QTest::newRow("PORT refused") << QByteArray("500 Illegal PORT command.") << QByteArray() << "500 Illegal PORT command.\r\n";
    QTest::newRow("PORT 301 refused") << QByteArray("301 what") << QByteArray() << "301 what\r\n";
    QTest::newRow("LIST refused") << QByteArray("200 ok") << QByteArray("550 No access.") << "550 No access.\r\n";
    QTest::newRow("LIST 425") << QByteArray("200 ok") << QByteArray("425 Can't open data connection.")
                              << "425 Can't open data connection.\r\n";
}

// Refuses either PORT or LIST after an accepted SYST. The failure has to carry the refusing reply
// itself, CR LF included.
void BrowsingFtpClientTest::refusedListingSteps()
{
    QFETCH(QByteArray, portReply);
    QFETCH(QByteArray, listReply);
    QFETCH(QString, failure);
    Harness h;
    h.login().expect().reply("215 UNIX").expect().reply(portReply);
    // Without a reply for LIST the script ends after PORT. A LIST sent all the same would show up
    // as a third line in the count below.
    if (!listReply.isEmpty())
        h.server.expect().reply(listReply);
    h.connect();
    QCOMPARE(failureOf([&] { h.run(h.client.List(&h)); }), failure);
    QCOMPARE(h.events, QStringList({"Success DoCommand", "Failure List"}));
    // The flag must be cleared on the failing way out as well. If it stayed set, later listings
    // would be refused as already being processed.
    QVERIFY(!h.client.listInProgress());
    QCOMPARE(h.sentAfterLogin().size(), listReply.isEmpty() ? 2 : 3);
}

// Checks what an observer sees and may do while a listing runs, and that the client is free for
// the next command as soon as List has returned.
void BrowsingFtpClientTest::listingEventsNestAsTheWindowsNeedThem()
{
    Harness h;
    h.login();
    h.listing("drwxr-xr-x 1 user group 0 Jan 01 12:00 My Games\r\ntotal 8\r\n", true);
    h.server.expect().reply("257 \"/C/My Games\" is the current directory");
    h.connect();

    // The observer runs inside the listing: the entry the line added is the one the window may
    // rename (none for "total 8"), and no other command may start meanwhile.
    struct Observer : ListingObserver {
        Harness& h;
        QStringList seen;
        explicit Observer(Harness& harness) : h(harness) {}
        void systemAnswered(bool accepted) override
        {
            // The suffix shows that the listing already counts as in progress while SYST is being
            // answered, before there is any data connection.
            seen << QString("system ") + (accepted ? "accepted" : "refused") + (h.client.listInProgress() ? " while listing" : "");
        }
        void listed(const QString& line, TFTPDirectoryEntry* entry) override
        {
            if (entry) {
                // The parser takes the last word as the name, so "My Games" arrives here as
                // "Games". The observer corrects it through the pointer, using the raw line from
                // "My" onwards.
                seen << "entry " + entry->name;
                entry->name = line.mid(line.indexOf("My"));
            } else {
                seen << "no entry";
            }
            // Both calls are made from inside the callback, while the outer List is suspended in
            // it. They have to be refused at once: waiting for the running listing here would
            // never end, since it cannot go on until this callback returns.
            seen << "list again: " + failureOf([&] { awaitTask(h.client.List()); });
            seen << "other command: " + QString(failureOf([&] { awaitTask(h.client.DoCommand("NOOP")); }).isEmpty() ? "allowed" : "refused");
        }
    } observer(h);
    // Awaited directly and not through Harness::run, as this test reads the observer's own record
    // and not the harness's events.
    const TFTPDirectoryList entries = awaitTask(h.client.List(&observer));
    // The follow-up is the caller's, once the listing has ended.
    QVERIFY(!h.client.listInProgress());
    observer.seen << "path " + awaitTask(h.client.CurrentDir());
    QCOMPARE(observer.seen, QStringList({"system accepted while listing", "entry Games",
                                         "list again: A list command is already being processed!", "other command: refused", "no entry",
                                         "list again: A list command is already being processed!", "other command: refused",
                                         "path /C/My Games"}));
    QCOMPARE(entries.size(), 1);
    // The name set through the pointer has to be found both in the list List returns and in the
    // one the client keeps. An entry handed out as a copy would leave "Games" in both.
    QCOMPARE(entries.at(0).name, QString("My Games"));
    QCOMPARE(h.client.directoryList()->at(0).name, QString("My Games"));
    QCOMPARE(h.sentAfterLogin().last(), QByteArray("PWD\r\n"));
}

void BrowsingFtpClientTest::listingDataEndsWithTheReplyAndLastLine()
{
    // The closing reply arrives before the data connection closes, the last line has no line
    // end, and a line ends in LF alone: every line still arrives, whole.
    Harness h;
    h.login().expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 go").reply("226 done early");
    // The second line is cut after "u g" and goes on in the next piece, so an unfinished line has
    // to be held until more data arrives. Its end is marked by nothing but the end of the data,
    // which must bring out the held text as a last line.
    h.server.sendDataInPieces({"-rw-r--r-- 1 u g 1 Jan 01 12:00 a.xbe\n-rw-r--r-- 1 u g", " 2 Jan 01 12:00 b.xbe"}, 100);
    h.connect();
    h.run(h.client.List(&h));
    QCOMPARE(h.events, QStringList({"Success DoCommand", "ListItem -rw-r--r-- 1 u g 1 Jan 01 12:00 a.xbe",
                                    "ListItem -rw-r--r-- 1 u g 2 Jan 01 12:00 b.xbe", "Success List"}));
}

// Runs a listing and a download whose 226 comes 300 ms before their data connection. Waiting for a
// further closing reply after the data would hang here, since the server does not send one.
void BrowsingFtpClientTest::closingReplyBeforeTheDataConnection()
{
    // The closing reply is read while the data connection is still awaited: it is not waited
    // for again after the data, and the next command gets its own reply.
    QTemporaryDir dir;
    Harness h;
    h.login().expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 go").reply("226 done").delay(300);
    h.server.sendData("-rw-r--r-- 1 u g 1 Jan 01 12:00 a.xbe\r\n");
    h.server.expect().reply("200 ok").expect().reply("150 go").reply("226 sent").delay(300).sendData("abc");
    h.server.expect().reply("200 NOOP ok");
    h.connect();
    QCOMPARE(failureOf([&] { h.run(h.client.List(&h)); }), QString());
    // The name is unchanged, but this time the early reply belongs to a download. It has to finish
    // as a success with the three bytes "abc", which is what transferTotal shows below.
    QCOMPARE(failureOf([&] { h.run(h.client.Download("a.xbe", dir.filePath("a.xbe"), false)); }), QString());
    QCOMPARE(h.events, QStringList({"Success DoCommand", "ListItem -rw-r--r-- 1 u g 1 Jan 01 12:00 a.xbe", "Success List",
                                    "Success Download"}));
    QCOMPARE(h.client.transferTotal(), 3);
    // The NOOP shows that no reply is left over or missing: were the client one reply out of step,
    // it would read a 226 here or wait for an answer already taken.
    h.run(h.client.DoCommand("NOOP"));
    QCOMPARE(h.client.replyLine(), QString("200 NOOP ok\r\n"));
}

// The rows give the reply to PWD and the directory read from it. Without quotes the directory is
// empty and the command still succeeds, so a caller cannot take success to mean that a path was
// found.
void BrowsingFtpClientTest::currentDirTakesTheQuotedText_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("directory");
    QTest::newRow("quoted") << QByteArray("257 \"/C/Apps\" is current directory.") << "/C/Apps";
    QTest::newRow("blanks inside") << QByteArray("257 \"/E/My Games\"") << "/E/My Games";
    QTest::newRow("no quotes") << QByteArray("257 /C/Apps") << "";
    QTest::newRow("empty quotes") << QByteArray("257 \"\" root") << "";
    // A quote inside the path, as the servers measured send it: doubled (RFC 959) or not.
    QTest::newRow("doubled, proftpd and vsftpd")
        << QByteArray("257 \"/dir \"\"quoted\"\"\" is the current directory") << "/dir \"quoted\"";
    // Both ways of quoting have to give the same path. Between the first and the last quote stands
    // /dir "quoted" here and /dir ""quoted"" in the row before, and reading a doubled quote as one
    // makes them equal.
    QTest::newRow("not doubled, pure-ftpd and inetutils")
        << QByteArray("257 \"/dir \"quoted\"\" is your current location") << "/dir \"quoted\"";
    QTest::newRow("doubled in the middle, pyftpdlib") << QByteArray("257 \"/q\"\"d\" is the current directory.") << "/q\"d";
    // Between the outer quotes stands /a"", which gives /a". Taking the first quote that follows
    // the path as its end would give /a and lose the last character of the name.
    QTest::newRow("doubled at the end") << QByteArray("257 \"/a\"\"\"") << "/a\"";
    // A missing closing quote does not empty the result: the text runs to the end of the line,
    // without the CR LF.
    QTest::newRow("no closing quote") << QByteArray("257 \"/C/Apps") << "/C/Apps";
}

// The path is the task's result, while replyLine keeps the server's whole line with its CR LF.
// Both are needed: one for the caller, the other for showing what the server said.
void BrowsingFtpClientTest::currentDirTakesTheQuotedText()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, directory);
    Harness h;
    h.login().expect().reply(reply);
    h.connect();
    QCOMPARE(h.run(h.client.CurrentDir()), directory);
    QCOMPARE(h.events, QStringList{"Success CurrentDir"});
    QCOMPARE(h.client.replyLine(), QString::fromLatin1(reply + "\r\n"));
}

// The event names the outcome the client derives from the line it was given. The last four rows
// fix the limits of a refusal: 400 and 599 are inside, 399 and 600 outside.
void BrowsingFtpClientTest::doCommandOutcomeFromTheFirstWord_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("event");
    QTest::newRow("CWD") << "CWD Apps" << QByteArray("250 ok") << "Success ChangeDir";
    QTest::newRow("MKD") << "MKD New" << QByteArray("257 created") << "Success MakeDir";
    QTest::newRow("DELE refused") << "DELE a.xbe" << QByteArray("550 No such file") << "Failure Delete";
    QTest::newRow("RMD") << "RMD Old" << QByteArray("250 ok") << "Success RemoveDir";
    QTest::newRow("PWD exactly") << "PWD" << QByteArray("257 \"/\"") << "Success CurrentDir";
    // PWD counts as CurrentDir when it is the whole line, whereas the four commands above it are
    // known by their first word alone. With an argument the outcome falls back to DoCommand.
    QTest::newRow("PWD with more") << "PWD x" << QByteArray("257 \"/\"") << "Success DoCommand";
    QTest::newRow("case matters") << "cwd Apps" << QByteArray("250 ok") << "Success DoCommand";
    QTest::newRow("whole first word") << "CWDX" << QByteArray("250 ok") << "Success DoCommand";
    QTest::newRow("399 is success") << "SITE X" << QByteArray("399 hm") << "Success DoCommand";
    QTest::newRow("400 is refusal") << "SITE X" << QByteArray("400 no") << "Failure DoCommand";
    QTest::newRow("599 is refusal") << "NOOP" << QByteArray("599 no") << "Failure DoCommand";
    QTest::newRow("600 is success") << "NOOP" << QByteArray("600 odd") << "Success DoCommand";
}

// One command and one reply for each row. The line has to reach the server unchanged apart from
// the CR LF, so "cwd Apps" is neither corrected to capitals nor treated as a change of folder.
void BrowsingFtpClientTest::doCommandOutcomeFromTheFirstWord()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, reply);
    QFETCH(QString, event);
    Harness h;
    h.login().expect().reply(reply);
    h.connect();
    const QString failure = failureOf([&] { h.run(h.client.DoCommand(line)); });
    QCOMPARE(failure, event.startsWith("Failure") ? QString::fromLatin1(reply + "\r\n") : QString());
    QCOMPARE(h.events, QStringList{event});
    QCOMPARE(h.sentAfterLogin(), Lines{line.toLatin1() + "\r\n"});
}

// The two steps have different limits: RNFR lets 350 and 351 through and stops at 352, while RNTO
// is accepted up to 300 and refused from 301. Ordinary commands are refused from 400 on, so their
// check does not fit here.
void BrowsingFtpClientTest::renameRanges_data()
{
    QTest::addColumn<QByteArray>("rnfr");
    QTest::addColumn<QByteArray>("rnto");  // empty: RNTO must not be sent
    QTest::addColumn<QString>("event");
    QTest::newRow("350 then 250") << QByteArray("350 Ready") << QByteArray("250 Renamed") << "Success Rename";
    QTest::newRow("351 goes on") << QByteArray("351 hm") << QByteArray("250 Renamed") << "Success Rename";
    QTest::newRow("RNFR 352 refused") << QByteArray("352 no") << QByteArray() << "Failure Rename";
    QTest::newRow("RNFR 550 refused") << QByteArray("550 No such file") << QByteArray() << "Failure Rename";
    QTest::newRow("RNTO 300 accepted") << QByteArray("350 Ready") << QByteArray("300 hm") << "Success Rename";
    QTest::newRow("RNTO 301 refused") << QByteArray("350 Ready") << QByteArray("301 no") << "Failure Rename";
}

// Runs RNFR and, when it was accepted, RNTO. The failure carries the reply of the step that was
// refused: RNFR's when there is no second reply in the row, else RNTO's.
void BrowsingFtpClientTest::renameRanges()
{
    QFETCH(QByteArray, rnfr);
    QFETCH(QByteArray, rnto);
    QFETCH(QString, event);
    Harness h;
    h.login().expect().reply(rnfr);
    if (!rnto.isEmpty())
        h.server.expect().reply(rnto);
    h.connect();
    // The new name is empty on purpose. It is not refused by the client; the server gets "RNTO"
    // followed by a blank and the line end.
    const QString failure = failureOf([&] { h.run(h.client.Rename("old.xbe", "")); });
    QCOMPARE(failure, event.startsWith("Failure") ? QString::fromLatin1((rnto.isEmpty() ? rnfr : rnto) + "\r\n") : QString());
    QCOMPARE(h.events, QStringList{event});
    // Gives an RNTO that should not be sent after a refused RNFR the time to arrive before the
    // lines are compared.
    QTest::qWait(30);
    Lines expected{"RNFR old.xbe\r\n"};
    if (!rnto.isEmpty())
        expected << "RNTO \r\n";
    QCOMPARE(h.sentAfterLogin(), expected);
}

void BrowsingFtpClientTest::modeLines()
{
    Harness h;
    h.login().expect().reply("200 A").expect().reply("200 I").expect().reply("200 L 8");
    h.connect();
    h.run(h.client.Mode(1));
    h.run(h.client.Mode(2));
    h.run(h.client.Mode(3));
    QCOMPARE(h.sentAfterLogin(), (Lines{"TYPE A\r\n", "TYPE I\r\n", "TYPE L 8\r\n"}));
    QCOMPARE(h.events, QStringList({"Success DoCommand", "Success DoCommand", "Success DoCommand"}));
}

// The greeting and the log-in reply have several lines, the middle one of the greeting with no
// code at all. A reply ends with the line that has its code followed by a blank; taking
// "220-Welcome" for the end would shift every later answer.
void BrowsingFtpClientTest::continuationAndStaleRepliesAreDropped()
{
    Harness h;
    // The stale line comes in the same write as the log-in reply, so it is there before the
    // next command however slowly the client runs.
    h.server.reply("220-Welcome\n to the console\n220 ready").expect().replyRaw("230-Hello\r\n230 Logged in\r\n226 stale\r\n");
    h.server.expect().reply("200 NOOP ok").expect().reply("257 \"/\"");
    h.server.start();
    h.run(h.client.Connect());
    // The 226 behind the log-in reply belongs to no command. It has to be thrown away before
    // NOOP's answer is read, or NOOP would get the 226 and CurrentDir the answer to NOOP.
    h.run(h.client.DoCommand("NOOP"));
    QCOMPARE(h.client.replyLine(), QString("200 NOOP ok\r\n"));
    QCOMPARE(h.run(h.client.CurrentDir()), QString("/"));
}

// Downloads over an existing, longer file with the third argument true, and checks the bytes, the
// counters seen by the observer and the lines sent.
void BrowsingFtpClientTest::downloadWritesEveryByteAndCounts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.bin");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500000, 'x'));  // longer than the download: it must be replaced
    }
    // 300001 bytes are four blocks of 65536 (262144) and a rest of 37857. That is where the lower
    // limit of five events below comes from.
    const qint64 size = 300001;
    Harness h;
    // With true as the third argument SIZE and MDTM are asked before PORT, so the script needs two
    // 213 replies first. The tests that pass false start with the reply to PORT.
    h.login().expect().reply("213 300001").expect().reply("213 20261226023800").expect().reply("200 ok");
    h.server.expect().reply("150 Opening BINARY mode data connection for big.bin (300001 bytes).");
    h.server.sendGeneratedData(size).reply("226 Transfer complete");
    h.connect();

    qint64 last = 0;
    int packets = 0;
    bool ordered = true;
    h.onBlock = [&] {
        // In each event the count must have grown, by no more than 65536 bytes, and the total must
        // already be the announced size. A window that draws its progress from these values never
        // sees it go back or finds the total missing.
        ++packets;
        ordered = ordered && h.client.bytesReceived() > last && h.client.bytesReceived() - last <= 65536
                  && h.client.transferTotal() == size;
        last = h.client.bytesReceived();
    };
    h.run(h.client.Download("big.bin", path, true, &h));
    QCOMPARE(h.events, QStringList{"Success Download"});
    QVERIFY(ordered);
    QVERIFY(packets >= 5);
    // The last event has to report the full size, otherwise a progress display would stop short of
    // the end although the file is complete.
    QCOMPARE(last, size);
    QCOMPARE(h.client.transferTotal(), size);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == RecordingFtpServer::generatedBytes(size));
    // The part's record of what it is a part of stays with the part.
    QCOMPARE(::getxattr(QFile::encodeName(path).constData(), "user.quorvane.part-of", nullptr, 0), -1);
    const Lines lines = h.sentAfterLogin();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.mid(0, 2), (Lines{"SIZE big.bin\r\n", "MDTM big.bin\r\n"}));
    QVERIFY(lines[2].startsWith("PORT 127,0,0,1,"));
    QCOMPARE(lines[3], QByteArray("RETR big.bin\r\n"));
    // The final reply after the data does not replace the reply line.
    QVERIFY(h.client.replyLine().startsWith("150 "));
}

// The total shown during a transfer is the number standing nearest before the first "BYTE" of the
// reply's last line, in capitals or not. Whether the file is whole is decided by another reading
// of the same reply, and the rows keep the two apart.
void BrowsingFtpClientTest::retrReplyGivesTheTransferTotal_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("whole");  // the three bytes sent are all the reply states last
    QTest::newRow("bytes in parentheses") << QByteArray("150 Opening BINARY mode data connection for a.bin (1048576 bytes).") << qint64(1048576) << false;
    QTest::newRow("no BYTE at all") << QByteArray("150 Opening BINARY mode data connection for a.bin") << qint64(0) << true;
    QTest::newRow("Bytes in other case") << QByteArray("150 12 Bytes coming") << qint64(12) << false;
    QTest::newRow("nearest digits win") << QByteArray("150 file7.bin size 300 BYTES") << qint64(300) << false;
    // The first "bytes" gives a total of 2, though the size stated last is 5. The three bytes that
    // arrive match neither, so the download fails.
    QTest::newRow("first BYTE counts") << QByteArray("150 (2 bytes) then 5 BYTES") << qint64(2) << false;
    // The digits of the reply code are the nearest before BYTE, so the total shows 150. The three
    // bytes still count as a whole file, which means the code must not be used as the expected
    // size.
    QTest::newRow("only the code before BYTE") << QByteArray("150 BYTE 99") << qint64(150) << true;
    // The 7 in the first line is ignored; the last line with its 42 decides.
    QTest::newRow("last line of a multi-line reply") << QByteArray("150-first 7 bytes\n150 (42 bytes)") << qint64(42) << false;
    QTest::newRow("just below the largest size")
        << QByteArray("150 (9223372036854775800 bytes)") << qint64(9223372036854775800) << false;
    // The largest value a qint64 holds is read as it is. The next row is one larger and has to
    // stop at this value, not wrap round to a negative total.
    QTest::newRow("the largest size") << QByteArray("150 (9223372036854775807 bytes)") << std::numeric_limits<qint64>::max() << false;
    QTest::newRow("more than the largest size") << QByteArray("150 (9223372036854775808 bytes)") << std::numeric_limits<qint64>::max() << false;
}

// Sends three bytes after the reply under test and compares the total twice: as the observer saw
// it during the transfer, and as it stands afterwards.
void BrowsingFtpClientTest::retrReplyGivesTheTransferTotal()
{
    QFETCH(QByteArray, reply);
    QFETCH(qint64, total);
    QFETCH(bool, whole);
    QTemporaryDir dir;
    Harness h;
    h.login().expect().reply("200 ok").expect().reply(reply).sendData("abc").reply("226 ok");
    h.connect();
    // -1 cannot be a total, so a download that fired no event at all is told apart from one that
    // reported 0.
    qint64 seen = -1;
    h.onBlock = [&] { seen = h.client.transferTotal(); };
    // Three bytes against a larger announcement fail the download; the total is read all the same.
    const QString failure = failureOf([&] { h.run(h.client.Download("a.bin", dir.filePath("a.bin"), false, &h)); });
    QCOMPARE(failure.isEmpty(), whole);
    QCOMPARE(seen, total);
    // Once the transfer is over the total is the number of bytes that came, here 3, even where the
    // reply announced more. The announced value can therefore be read only from inside an event.
    QCOMPARE(h.client.transferTotal(), qint64(3));
}

// Uploads 200000 bytes and compares them at the server. The total is known from the local file, so
// it must be right from the first event on.
void BrowsingFtpClientTest::uploadSendsTheFileAndCounts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("up.bin");
    const QByteArray content = RecordingFtpServer::generatedBytes(200000);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Harness h;
    h.login().expect().reply("200 ok").expect().reply("150 Ok to send data.").receiveData().reply("226 Transfer complete");
    // After the 226 the client asks for the stored file's size, and the answer has to match the
    // 200000 bytes sent. A script for a successful upload without this reply would leave the
    // client waiting.
    h.server.expect().reply("213 200000");
    h.connect();
    qint64 last = 0;
    bool ordered = true;
    h.onBlock = [&] {
        ordered = ordered && h.client.bytesSent() > last && h.client.transferTotal() == content.size();
        last = h.client.bytesSent();
    };
    h.run(h.client.Upload(path, "up.bin", true, &h));
    QCOMPARE(h.events, QStringList{"Success Upload"});
    QVERIFY(ordered);
    QCOMPARE(last, qint64(content.size()));
    const Lines lines = h.sentAfterLogin();
    // The three lines are PORT, STOR and the SIZE that follows the transfer. value() returns an
    // empty line when one is missing, so the comparisons after this one cannot read past the end.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.value(1), QByteArray("STOR up.bin\r\n"));
    QCOMPARE(lines.value(2), QByteArray("SIZE up.bin\r\n"));
    QCOMPARE(h.server.receivedData().size(), 1);
    QVERIFY(h.server.receivedData()[0] == content);
    // The block lines name the control connection's own address.
    QCOMPARE(h.client.localIp(), QString("127.0.0.1"));
}

// A timer can fire only when the event loop gets a turn. The download therefore has to let go of
// the thread between blocks even though there is more to read each time.
void BrowsingFtpClientTest::windowEventsRunDuringAFastDownload()
{
    // Data that never stops arriving must not starve the window: a timer started at the first
    // block fires long before the last one.
    const qint64 size = 100 << 20;
    QTemporaryDir dir;
    Harness h;
    h.login().expect().reply("200 ok").expect().reply("150 go").sendGeneratedData(size).reply("226 ok");
    h.connect();
    bool timerFired = false;
    qint64 receivedWhenFired = -1;
    h.onBlock = [&] {
        // Only an event at or below the first 64 KiB starts the timer. If the loop got its turn
        // only after the last block, the handler would find bytesReceived equal to the full size
        // and the check below would fail.
        if (h.client.bytesReceived() <= 65536)
            QTimer::singleShot(0, [&] {
                timerFired = true;
                receivedWhenFired = h.client.bytesReceived();
            });
    };
    h.run(h.client.Download("big.bin", dir.filePath("big.bin"), false, &h));
    QVERIFY(timerFired);
    QVERIFY2(receivedWhenFired < size, qPrintable(QString::number(receivedWhenFired)));
}

// Opens a nested event loop from a timer during an 8 MiB download. The loop first waits for the
// transfer to end beneath it, then stays open for another half second in which the thread's CPU
// time is measured.
void BrowsingFtpClientTest::modalLoopInsideADownloadCostsNoCpu()
{
    // A modal box opened by a window event during the download (another window's failure
    // report): the transfer does not stop under it but ends while it is still open, and the
    // box's loop costs no more than the transfer itself.
    const qint64 size = 8 << 20;
    QTemporaryDir dir;
    Harness h;
    h.login().expect().reply("200 ok").expect().reply("150 go (8388608 bytes)").sendGeneratedData(size).reply("226 ok");
    h.connect();
    bool opened = false;
    bool endedUnderTheBox = false;
    // -1 stands for not yet measured. The QTRY_VERIFY after the download waits until the value is
    // 0 or more.
    qint64 idleCpu = -1;
    h.onBlock = [&] {
        // Blocks keep arriving while the box is open and call this handler again. The exchange
        // lets only the first call through, so no second box is opened on top.
        if (std::exchange(opened, true))
            return;
        // The zero timer moves the box out of the observer's call. Opened right here, the loop
        // would hold up the transfer that is waiting for this handler to return, and busy() could
        // never become false.
        QTimer::singleShot(0, [&] {
            QEventLoop modal;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &modal, [&] {
                if (!h.client.busy())
                    modal.quit();
            });
            poll.start(10);
            // Ends the loop after 30 s if the transfer never finishes, so the test fails on
            // endedUnderTheBox and does not hang.
            QTimer::singleShot(30000, &modal, &QEventLoop::quit);
            modal.exec();
            endedUnderTheBox = !h.client.busy();
            // Still open after the transfer: an idle box keeps no core busy.
            poll.stop();
            const qint64 before = threadCpuMicroseconds();
            // The second run of the same loop has nothing to do for 500 ms. Any CPU time it takes
            // comes from handlers or timers left behind by the transfer.
            QTimer::singleShot(500, &modal, &QEventLoop::quit);
            modal.exec();
            idleCpu = threadCpuMicroseconds() - before;
        });
    };
    h.run(h.client.Download("big.bin", dir.filePath("big.bin"), false, &h));
    QCOMPARE(h.events, QStringList{"Success Download"});
    QCOMPARE(QFileInfo(dir.filePath("big.bin")).size(), size);
    QTRY_VERIFY(idleCpu >= 0);
    QVERIFY(endedUnderTheBox);
    // 50000 us in a 500 ms wait is a tenth of one core. A loop woken without pause would come
    // close to 500000.
    QVERIFY2(idleCpu <= 50000, qPrintable(QString::number(idleCpu)));
}

// Two clients on the one thread: B's whole download runs while A's goes on, A's per-block
// events continue meanwhile, and A, started first and shorter, ends first.
void BrowsingFtpClientTest::twoClientsTransferAtOnce()
{
    QTemporaryDir dir;
    Harness a;
    Harness b;
    const QByteArray piece(20000, 'p');
    // A gets 20 pieces of 20000 bytes, 400000 in all, and B gets 30, 600000 in all, at the same
    // spacing. With its head start A has to end first; if B's transfer held A up, the order would
    // turn.
    a.login().expect().reply("200 ok").expect().reply("150 go (400000 bytes)").sendDataInPieces(QList<QByteArray>(20, piece), 50).reply("226 ok");
    b.login().expect().reply("200 ok").expect().reply("150 go (600000 bytes)").sendDataInPieces(QList<QByteArray>(30, piece), 50).reply("226 ok");
    a.connect();
    b.connect();
    QStringList order;
    int aBlocksWhileBRan = 0;
    bool bRunning = false;
    a.onBlock = [&] {
        if (bRunning)
            ++aBlocksWhileBRan;
    };
    // A coroutine made from a lambda reaches its captures through the lambda object, so run and
    // startB are named variables that live until both downloads are over. The name and file are
    // passed by value, because a reference to a temporary would be dead after the first
    // suspension.
    const auto run = [&](Harness& h, QString name, QString file) -> QCoro::Task<> {
        co_await h.client.Download("f.bin", dir.filePath(file), false, &h);
        order << name;
    };
    const auto startB = [&]() -> QCoro::Task<> {
        QTimer delay;
        delay.setSingleShot(true);
        delay.start(200);
        co_await qCoro(delay).waitForTimeout();
        bRunning = true;
        co_await run(b, QStringLiteral("B"), QStringLiteral("b.bin"));
        bRunning = false;
    };
    // A QCoro task starts running when it is called, so A is already under way here. B's start is
    // awaited on the same thread, and the event loop spun for it moves both transfers on.
    QCoro::Task<> first = run(a, QStringLiteral("A"), QStringLiteral("a.bin"));
    awaitTask(startB());
    // startB ends with B. The loop is given more time in case A has not yet written down its name,
    // and only then is the order compared.
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, (QStringList{"A", "B"}));
    // A's events must keep coming while B runs. Five is far below the number expected, to leave
    // room for a slow machine, but it rules out the two transfers running one after the other.
    QVERIFY2(aBlocksWhileBRan >= 5, qPrintable(QString::number(aBlocksWhileBRan)));
    QCOMPARE(QFileInfo(dir.filePath("a.bin")).size(), 400000);
    QCOMPARE(QFileInfo(dir.filePath("b.bin")).size(), 600000);
}

// Abort during a Connect to a console that accepts and never greets ends it at once, long
// before any limit, as a failed connection.
void BrowsingFtpClientTest::abortEndsAConnectAtOnce()
{
    Harness h;
    h.server.delay(120000).reply("220 far too late");
    h.server.start();
    // Both limits are set to two minutes, as long as the server's silence. An end within the 30 s
    // checked below can then only come from the Abort after 200 ms.
    h.client.connectTimeoutMs = 120000;
    h.client.idleTimeoutMs = 120000;
    QTimer::singleShot(200, [&] { h.client.Abort(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(outcomeOf([&] { h.run(h.client.Connect()); }), QString("aborted: Connection aborted"));
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    // An aborted log-in fires the same two events as a refused one. The connection was already
    // accepted, so Disconnect belongs to it.
    QCOMPARE(h.events, (QStringList{"ConnectionFailed", "Disconnect"}));
    QVERIFY(!h.client.connected());
    QVERIFY(!h.client.busy());
    // With nothing running, Abort does nothing, and a later operation is not touched by it.
    h.client.Abort();
    // An Abort with nothing running must not be remembered. If it were, this List would end as
    // aborted and not with the plain "Not Connected".
    QCOMPARE(failureOf([&] { h.run(h.client.List(&h)); }), QString("Not Connected"));
}

// Each row names a point at which a transfer can break off, and the text it ends with. The text
// for "local" is empty because it contains the path, which is known only when the test runs.
void BrowsingFtpClientTest::transferFailuresAreReportedOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("failure");
    QTest::newRow("not connected") << "not connected" << "Not Connected";
    QTest::newRow("PORT refused") << "port" << "500 no\r\n";
    QTest::newRow("RETR refused") << "retr" << "550 No such file.\r\n";
    QTest::newRow("data connection reset") << "reset" << "10054:Connection reset by peer";
    QTest::newRow("local file cannot be created") << "local" << "";
    QTest::newRow("upload file missing") << "upload missing" << "File not found";
}

// Checks that a failing transfer writes one "Failure" event, whichever step broke. The rows use
// the same download except for the missing upload file.
void BrowsingFtpClientTest::transferFailuresAreReportedOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    QString localPath = dir.filePath("f.bin");
    Harness h;
    QStringList expected{"Failure Download"};
    if (kind == "not connected") {
        // One failure can give two events: run writes the cause first and the outcome after it.
        // Only the unconnected row has a cause that is written down.
        expected.prepend("ConnectionRequired");
    } else {
        h.login();
        if (kind == "port") {
            h.server.expect().reply("500 no");
        } else if (kind == "retr") {
            h.server.expect().reply("200 ok").expect().reply("550 No such file.");
        } else if (kind == "reset") {
            h.server.expect().reply("200 ok").expect().reply("150 go").sendDataThenReset(QByteArray(100000, 'z'));
        } else if (kind == "local") {
            // The folder does not exist, so the file cannot be created. The script still answers
            // PORT and RETR, to let the client get as far as it needs before it finds out.
            localPath = dir.filePath("missing-folder/f.bin");
            h.server.expect().reply("200 ok").expect().reply("150 go").sendData("abc");
        }
        h.connect();
    }
    QString message;
    if (kind == "upload missing") {
        expected = {"Failure Upload"};
        message = failureOf([&] { h.run(h.client.Upload(dir.filePath("nothing.bin"), "x")); });
    } else {
        message = failureOf([&] { h.run(h.client.Download("f.bin", localPath, false)); });
    }
    if (kind == "local")
        QCOMPARE(message, "Cannot create file " + localPath);
    else
        QCOMPARE(message, failure);
    QCOMPARE(h.events, expected);
}

// The rows give the kind, reply code and hang-up flag a caller may act on. The code is 0 where no
// reply was the reason, so a caller has to look at the kind first.
void BrowsingFtpClientTest::failuresTellTheirKind_data()
{
    using Kind = Failure::Kind;
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("serverClosed");
    QTest::newRow("PORT refused") << "port" << int(Kind::Refused) << 425 << false;
    QTest::newRow("RETR refused") << "retr" << int(Kind::Refused) << 550 << false;
    QTest::newRow("a session that died") << "oops" << int(Kind::Refused) << 500 << true;
    QTest::newRow("data connection reset") << "reset" << int(Kind::ConnectionLost) << 0 << false;
    QTest::newRow("server hangs up") << "drop" << int(Kind::ConnectionLost) << 0 << false;
    QTest::newRow("server silent") << "silent" << int(Kind::TimedOut) << 0 << false;
    QTest::newRow("local file cannot be written") << "full" << int(Kind::LocalFile) << 0 << false;
}

// Brings about one failure for each row and reads the Failure object itself, not its text.
void BrowsingFtpClientTest::failuresTellTheirKind()
{
    QFETCH(QString, script);
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(bool, serverClosed);
    QTemporaryDir dir;
    Harness h;
    // Short enough for the "silent" row, whose server says nothing for 3000 ms after RETR. It
    // holds for the log-in too, as it is set before connect().
    h.client.idleTimeoutMs = 300;
    h.login();
    if (script == "port")
        h.server.expect().reply("425 Can't create the data socket: Broken pipe");
    else if (script == "retr")
        h.server.expect().reply("200 ok").expect().reply("550 No such file.");
    else if (script == "oops")
        h.server.expect().reply("500 OOPS: child died").drop();
    else if (script == "reset")
        h.server.expect().reply("200 ok").expect().reply("150 go").sendDataThenReset(QByteArray(100000, 'z'));
    else if (script == "drop")
        h.server.expect().reply("200 ok").drop();
    else if (script == "silent")
        h.server.expect().reply("200 ok").expect().delay(3000);
    else if (script == "full")
        h.server.expect().reply("200 ok").expect().reply("150 go").sendData(QByteArray(200000, 'z')).reply("226 ok");
    h.connect();
    // The limit is set after the log-in and only for the row that needs it. With 1000 bytes
    // allowed and 200000 sent, writing the file has to fail early.
    std::optional<FileSizeLimit> limit;
    if (script == "full")
        limit.emplace(1000);
    std::optional<Failure> failure;
    try {
        h.run(h.client.Download("f.bin", dir.filePath("f.bin"), false));
    } catch (const Failure& f) {
        // The copy keeps only the Failure part of whatever was thrown. Kind, reply code, hang-up
        // flag and local error are all read from that part below.
        failure = f;
    }
    QVERIFY(failure);
    QCOMPARE(int(failure->kind()), kind);
    QCOMPARE(failure->replyCode(), code);
    // The hang-up after the reply may not be heard yet: only ever claimed when it was.
    if (failure->serverClosed())
        QVERIFY(serverClosed);
    if (script == "full")
        QVERIFY(failure->localError() != 0);
}

void BrowsingFtpClientTest::downloadReplacesTheLocalFileOnlyWhenComplete_data()
{
    // What stands at the target (or at its part file) before, and what happens to the download.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("failure");  // "" for success; a prefix otherwise
    QTest::newRow("reset after 64 KiB") << "reset" << "10054";
    QTest::newRow("426 after 64 KiB") << "426" << "426 Transfer aborted";
    QTest::newRow("disk full") << "full" << "Cannot write to file ";
    QTest::newRow("target is a link") << "link" << "";
    QTest::newRow("part file is a link") << "part link" << "";
    QTest::newRow("part file made a link while the server waits") << "part link late" << "";
    QTest::newRow("part file swapped for a link while written") << "part swapped" << "Cannot write to file ";
    QTest::newRow("255-byte name") << "long name" << "";
    QTest::newRow("target is a folder") << "folder" << "Cannot create file ";
}

// The download goes to a hidden part file beside the target, which takes the target's place only
// on success. The test sets up what stands at both paths, lets the transfer succeed or break, and
// then looks at the target, the part file, the file behind the links and the whole folder.
void BrowsingFtpClientTest::downloadReplacesTheLocalFileOnlyWhenComplete()
{
    QFETCH(QString, kind);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    // 251 letters and ".bin" make 255 bytes, the longest name common Linux file systems take. The
    // usual part name adds six more and would be 261, so in this row the client has to manage with
    // a different one.
    const QString name = kind == "long name" ? QString(251, u'n') + ".bin" : QStringLiteral("f.bin");
    const QString local = dir.filePath(name);
    const QString part = dir.filePath("." + name + ".part");
    // The links point at this file. A client that wrote through a link, at the target or at the
    // part file, would change its contents.
    const QString outside = dir.filePath("outside.txt");
    const QByteArray users = "the user's own file";
    const QByteArray data = RecordingFtpServer::generatedBytes(200000);
    putFile(outside, "outside");
    if (kind == "link")
        QVERIFY(QFile::link(outside, local));
    else if (kind == "part link")
        QVERIFY(QFile::link(outside, part));
    else if (kind == "folder")
        QVERIFY(QDir().mkdir(local));
    else
        putFile(local, users);

    Harness h;
    // The second expect holds until RETR has come, and the hook below then runs before the 150 is
    // sent. The link therefore appears after the client has asked for the file and before any data
    // arrives.
    h.login().expect().reply("200 ok").expect();
    if (kind == "part link late")
        h.server.hook([&] { QFile::link(outside, part); });
    h.server.reply("150 Opening BINARY mode data connection (200000 bytes).");
    if (kind == "reset") {
        h.server.sendDataThenReset(data.left(65536));
    } else if (kind == "426") {
        h.server.sendData(data.left(65536)).reply("426 Transfer aborted");
    } else if (kind == "part swapped") {
        // The hook runs in the server's script, so its sleeps do not stop the client from writing.
        // It waits until the part file has its full 200000 bytes, up to 10 s, and then puts a link
        // in its place while the 226 is still to come.
        h.server.sendData(data).hook([&] {
            // Once the client has written it all, and before the closing reply.
            QDeadlineTimer deadline(10000);
            while (QFileInfo(part).size() < data.size() && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!QFile::remove(part) || !QFile::link(outside, part))
                qWarning("the part file was not swapped");
        }).delay(100).reply("226 ok");
    } else {
        h.server.sendData(data).reply("226 ok");
    }
    h.connect();
    std::optional<FileSizeLimit> limit;
    if (kind == "full") {
        // Half of the 200000 bytes fit. The write fails in the middle, with enough written before
        // it for the part file to be found non-empty afterwards.
        limit.emplace(100000);
        QVERIFY(limit->active());
    }
    const QString message = failureOf([&] { h.run(h.client.Download(name, local, false)); });
    // The limit is lifted before the checks, so nothing the test does from here on runs under it.
    limit.reset();
    // The two cases are asked separately because every text starts with an empty one: startsWith
    // alone would let any failure pass in the rows that expect success.
    QVERIFY2(failure.isEmpty() ? message.isEmpty() : message.startsWith(failure), qPrintable(message));
    QCOMPARE(h.events, QStringList{failure.isEmpty() ? "Success Download" : "Failure Download"});

    QCOMPARE(fileBytes(outside), QByteArray("outside"));  // never written through a link
    if (kind == "folder") {
        QVERIFY(QFileInfo(local).isDir());
    } else if (failure.isEmpty()) {
        // A link at the target is replaced by a real file holding the data. It is not followed, as
        // the unchanged outside.txt has already shown.
        QVERIFY(!QFileInfo(local).isSymLink());
        QCOMPARE(fileBytes(local), data);
        QVERIFY(!QFileInfo::exists(part) && !QFileInfo(part).isSymLink());
    } else {
        // After a failure the user's file must be as it was, byte for byte. This is the reason for
        // writing to a part file at all.
        QCOMPARE(fileBytes(local), users);
        if (kind != "part swapped")
            QVERIFY(QFileInfo(part).size() > 0);  // what arrived is kept for a later try
    }
    // Nothing else appears beside them: a part file only after a failure.
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // The part file may remain after a failure and is taken out of the list before comparing.
    // After a success it stays in, so one left behind makes the comparison fail.
    if (!failure.isEmpty())
        left.removeAll("." + name + ".part");
    QCOMPARE(left, (QStringList{name, "outside.txt"}));
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, which nobody does
// here. The kind of file has to be found out before such an open, or the whole thread would stand
// still.
void BrowsingFtpClientTest::uploadOfAFifoOrFolderFailsAtOnce()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Harness h;
    h.login();
    h.connect();
    QCOMPARE(failureOf([&] { h.run(h.client.Upload(fifo, "pipe")); }), "Cannot upload " + fifo + ": not a regular file");
    QCOMPARE(failureOf([&] { h.run(h.client.Upload(dir.path(), "d")); }), "Cannot upload " + dir.path() + ": not a regular file");
    QCOMPARE(h.events, (QStringList{"Failure Upload", "Failure Upload"}));
    // The refusal is a local matter: the connection stays usable and nothing has been sent for
    // either upload.
    QVERIFY(h.client.connected());
    QCOMPARE(h.server.lines(), Harness::loginLines());  // no PORT, no STOR
}

// Two things decide a transfer: the closing reply and the announced size. A closing reply that is
// no completion fails it even when all bytes came; after a 226 the size is compared, except in
// ASCII mode or when none was stated.
void BrowsingFtpClientTest::closingReplyAndSizeDecideTheOutcome_data()
{
    // What arrives (or is sent) and how the server closes; the data is 100 bytes throughout.
    QTest::addColumn<QString>("operation");  // download, upload, list
    QTest::addColumn<int>("mode");           // 0: none chosen, else Mode's argument
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<QByteArray>("closing");
    QTest::addColumn<bool>("closingFirst");  // the closing reply overtakes the data connection
    QTest::addColumn<QString>("failure");    // "" for success

    const QByteArray of1000 = "150 Opening BINARY mode data connection (1000 bytes).";
    const QByteArray of100 = "150 Opening BINARY mode data connection (100 bytes).";
    const QString shortFile = "Connection closed before the whole file arrived: 100 of 1000 bytes";
    QTest::newRow("download cut off, 426") << "download" << 0 << of1000 << QByteArray("426 Connection closed; transfer aborted.") << false
                                           << "426 Connection closed; transfer aborted.\r\n";
    QTest::newRow("download cut off, 451") << "download" << 0 << of1000 << QByteArray("451 Local error.") << false << "451 Local error.\r\n";
    // All 100 announced bytes arrived, yet the 426 still makes it a failure. The server's word
    // goes before the client's own count.
    QTest::newRow("download whole, 426") << "download" << 0 << of100 << QByteArray("426 Aborted.") << false << "426 Aborted.\r\n";
    QTest::newRow("download cut off, 226") << "download" << 0 << of1000 << QByteArray("226 ok") << false << shortFile;
    QTest::newRow("download cut off, 226, IMAGE") << "download" << 2 << of1000 << QByteArray("226 ok") << false << shortFile;
    QTest::newRow("download cut off, 226, BYTE") << "download" << 3 << of1000 << QByteArray("226 ok") << false << shortFile;
    QTest::newRow("download cut off, 226 first") << "download" << 0 << of1000 << QByteArray("226 ok") << true << shortFile;
    // In ASCII mode line ends may be converted on the way, so the number of bytes need not match
    // the announcement. The same 100 of 1000 bytes that fail in the rows above are accepted here.
    QTest::newRow("download short in ASCII, 226") << "download" << 1 << of1000 << QByteArray("226 ok") << false << "";
    QTest::newRow("download no size, 226") << "download" << 0 << QByteArray("150 here") << QByteArray("226 ok") << false << "";
    // A server that converts line ends sends more than it announced: only in ASCII is that whole.
    QTest::newRow("download more than announced") << "download" << 0 << QByteArray("150 (10 bytes)") << QByteArray("226 ok") << false
                                                  << "Received 100 bytes where 10 were announced.";
    QTest::newRow("download more than announced, IMAGE") << "download" << 2 << QByteArray("150 (10 bytes)") << QByteArray("226 ok")
                                                         << false << "Received 100 bytes where 10 were announced.";
    QTest::newRow("download longer in ASCII") << "download" << 1 << QByteArray("150 (10 bytes)") << QByteArray("226 ok") << false << "";
    // The size stated last counts: a name before it, or a "BYTE mode", is no size.
    QTest::newRow("download whole, size-like name") << "download" << 0
        << QByteArray("150 Opening BINARY mode data connection for 4096 bytes.bin (100 bytes).") << QByteArray("226 ok") << false << "";
    QTest::newRow("download cut off, BYTE mode") << "download" << 3
        << QByteArray("150 Opening BYTE mode data connection for f (1000 bytes).") << QByteArray("226 ok") << false << shortFile;
    // 350 is below 400 and would pass as success for an ordinary command. It does not complete a
    // transfer, so here it is a failure.
    QTest::newRow("download 350 is no completion") << "download" << 0 << of100 << QByteArray("350 hm") << false << "350 hm\r\n";
    QTest::newRow("upload disk full, 452") << "upload" << 0 << QByteArray("150 Ok to send data.") << QByteArray("452 Disk full.") << false
                                           << "452 Disk full.\r\n";
    QTest::newRow("upload cut, 426") << "upload" << 0 << QByteArray("150 Ok to send data.") << QByteArray("426 Aborted.") << false
                                     << "426 Aborted.\r\n";
    QTest::newRow("upload 226") << "upload" << 0 << QByteArray("150 Ok to send data.") << QByteArray("226 ok") << false << "";
    QTest::newRow("listing 451") << "list" << 0 << QByteArray("150 here") << QByteArray("451 Read error.") << false << "451 Read error.\r\n";
    QTest::newRow("listing 226") << "list" << 0 << QByteArray("150 here") << QByteArray("226 ok") << false << "";
}

// Runs one operation with the row's opening and closing reply. Whatever the outcome, the
// connection has to stay open and in step, which the NOOP at the end confirms.
void BrowsingFtpClientTest::closingReplyAndSizeDecideTheOutcome()
{
    QFETCH(QString, operation);
    QFETCH(int, mode);
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, closing);
    QFETCH(bool, closingFirst);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString local = dir.filePath("f.bin");
    // The listing's line is repeated three times, which gives the three entries counted at the
    // end.
    const QByteArray data = operation == "list" ? QByteArray("-rw-r--r-- 1 u g 1 Jan 01 12:00 a.xbe\r\n").repeated(3)
                                                : RecordingFtpServer::generatedBytes(100);
    // A download replaces a file of the user's only when it is complete.
    const QByteArray users = "the user's own file";
    {
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // For an upload the local file is the source. For a download it is the user's older file,
        // which must survive a failure.
        file.write(operation == "upload" ? data : users);
    }
    Harness h;
    h.login();
    if (mode)
        h.server.expect().reply("200 Type set");
    if (operation == "list")
        h.server.expect().reply("215 UNIX");
    h.server.expect().reply("200 PORT ok").expect().reply(opening);
    // The closing reply goes out 100 ms ahead of the data connection, so the client has to keep it
    // and judge the transfer when the data has ended.
    if (closingFirst)
        h.server.reply(closing).delay(100);
    if (operation == "upload")
        h.server.receiveData();
    else
        h.server.sendData(data);
    if (!closingFirst)
        h.server.reply(closing);
    // A stored file is whole only when the console's size says so.
    if (operation == "upload" && closing.startsWith("226"))
        h.server.expect().reply("213 100");
    h.server.expect().reply("200 NOOP ok");
    h.connect();
    if (mode) {
        h.run(h.client.Mode(mode));
        // Mode leaves a "Success DoCommand" behind, which is removed so that the list below holds
        // only the tested operation.
        h.events.clear();
    }
    const TCmdType type = operation == "download" ? TCmdType::Download : operation == "upload" ? TCmdType::Upload : TCmdType::List;
    h.recordLines = false;
    QCOMPARE(failureOf([&] {
                 if (type == TCmdType::Download)
                     h.run(h.client.Download("f.bin", local, false));
                 else if (type == TCmdType::Upload)
                     h.run(h.client.Upload(local, "f.bin"));
                 else
                     h.run(h.client.List(&h));
             }),
             failure);
    QStringList events;
    // The first listing of a connection asks SYST, whose accepted answer is written down before
    // the listing's own outcome, whether that is a success or a failure.
    if (type == TCmdType::List)
        events << "Success DoCommand";
    events << (failure.isEmpty() ? "Success " : "Failure ") + cmdName(type);
    QCOMPARE(h.events, events);
    if (type == TCmdType::Download) {
        const QString part = dir.filePath(".f.bin.part");
        if (failure.isEmpty()) {
            QCOMPARE(fileBytes(local), data);
            QVERIFY(!QFileInfo::exists(part));
        } else {
            QCOMPARE(fileBytes(local), users);
            QCOMPARE(fileBytes(part), data);  // what arrived stays in the part file
        }
        // The total ends as the 100 bytes received in every download row, also where 10 or 1000
        // were announced.
        QCOMPARE(h.client.transferTotal(), qint64(100));
    }
    if (type == TCmdType::List)
        QCOMPARE(h.client.directoryList()->size(), 3);  // what arrived is kept
    // The connection goes on, the next command gets its own reply.
    QVERIFY(h.client.connected());
    h.run(h.client.DoCommand("NOOP"));
    QCOMPARE(h.client.replyLine(), QString("200 NOOP ok\r\n"));
}

// The rows name the command that is waiting when Abort comes, and the text it ends with. Plain
// commands carry the mark for "no report", while transfers and listings are reported, each with
// its own text.
void BrowsingFtpClientTest::abortEndsEveryWaitAtOnce_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("lateReply");  // the server answers the aborted command after all
    QTest::addColumn<QString>("outcome");
    const QString command = "aborted: Command aborted (no report)";
    const QString transfer = "aborted: Socket send aborted";
    QTest::newRow("CWD") << "CWD" << true << command;
    QTest::newRow("PWD") << "PWD" << true << command;
    QTest::newRow("TYPE") << "TYPE" << true << command;
    QTest::newRow("LIST") << "LIST" << true << "aborted: Socket readln aborted";
    QTest::newRow("RETR") << "RETR" << true << transfer;
    QTest::newRow("STOR") << "STOR" << true << transfer;
    QTest::newRow("data connection after a 150") << "150" << true << transfer;
    QTest::newRow("QUIT") << "QUIT" << false << command;
    QTest::newRow("CWD never answered") << "CWD" << false << command;
}

// Abort ends a reply wait, and the wait for the server's data connection, at once; the late
// reply is dropped before the next command, which gets its own answer; a server that never
// answers the aborted command leaves the connection closed, not out of step.
void BrowsingFtpClientTest::abortEndsEveryWaitAtOnce()
{
    QFETCH(QString, operation);
    QFETCH(bool, lateReply);
    QFETCH(QString, outcome);
    // Abort comes after 100 ms and the server's answer not before 800 ms. An operation that ends
    // within 700 ms has therefore not waited for the answer.
    const int lateMs = 800;
    QTemporaryDir dir;
    const QString source = dir.filePath("source.bin");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc");
    }
    Harness h;
    h.login();
    if (operation == "LIST")
        h.server.expect().reply("215 UNIX");
    // These operations send PORT before the command that is left waiting, and a first listing
    // sends SYST before that. The earlier steps are answered at once so that the wait begins at
    // the intended line.
    if (operation == "LIST" || operation == "RETR" || operation == "STOR" || operation == "150")
        h.server.expect().reply("200 PORT ok");
    if (operation == "150")
        h.server.expect().reply("150 Opening (3 bytes)");  // and no data connection
    else
        h.server.expect();
    // For QUIT the script ends once the line is read, because nothing is to follow on this
    // connection. For the others the server stays silent for 800 ms and then either answers late
    // or keeps silent for another 1500 ms.
    if (operation != "QUIT") {
        h.server.delay(lateMs);
        if (lateReply)
            h.server.reply(operation == "150" ? "426 Connection closed; transfer aborted." : "550 too late");
        else
            h.server.delay(1500);
    }
    if (lateReply)
        h.server.expect().reply("200 NOOP ok");
    h.connect();

    QTimer::singleShot(100, [&] { h.client.Abort(); });
    QElapsedTimer clock;
    clock.start();
    const QString ended = outcomeOf([&] {
        if (operation == "CWD")
            h.run(h.client.ChangeDir("/E"));
        else if (operation == "PWD")
            h.run(h.client.CurrentDir());
        else if (operation == "TYPE")
            h.run(h.client.Mode(2));
        else if (operation == "LIST")
            h.run(h.client.List(&h));
        else if (operation == "RETR" || operation == "150")
            h.run(h.client.Download("f.bin", dir.filePath("f.bin"), false));
        else if (operation == "STOR")
            h.run(h.client.Upload(source, "source.bin"));
        else
            h.run(h.client.Disconnect());
    });
    QCOMPARE(ended, outcome);
    // Long before the server's late answer.
    QVERIFY2(clock.elapsed() < lateMs - 100, qPrintable(QString::number(clock.elapsed())));
    // An aborted Disconnect still disconnects: the client does not go on with a connection that
    // was to be closed.
    if (operation == "QUIT") {
        QVERIFY(!h.client.connected());
        return;
    }
    QVERIFY(h.client.connected());
    // NOOP is sent while the aborted command's answer is still owed. The client has to wait for
    // that answer and drop it; taking it for NOOP's would give "550 too late" here.
    const QString next = failureOf([&] { h.run(h.client.DoCommand("NOOP")); });
    if (lateReply) {
        QCOMPARE(next, QString());
        QCOMPARE(h.client.replyLine(), QString("200 NOOP ok\r\n"));
        QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
    } else {
        QCOMPARE(next, QString("The server did not answer an aborted command; connect again"));
        // When the owed answer never comes, nobody can tell which command a later reply belongs
        // to. Closing the connection is the only way to stay in step, and the failure asks the
        // user to connect again.
        QVERIFY(!h.client.connected());
    }
}

// Aborts a download, an upload and two listings from within or during the transfer, and looks at
// what is left: files, events, the state of the connection and the next reply.
void BrowsingFtpClientTest::abortDuringTransferAndListing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("part.bin");
    QList<QByteArray> pieces(40, QByteArray(10000, 'p'));
    {
        Harness h;
        h.login().expect().reply("200 ok").expect().reply("150 go (400000 bytes)").sendDataInPieces(pieces, 20);
        h.connect();
        // Abort is called from the observer, that is, from inside the operation it ends. With
        // pieces of 10000 bytes it comes after about two of the forty, so much of the file has not
        // been sent yet.
        h.onBlock = [&] {
            if (h.client.bytesReceived() >= 20000)
                h.client.Abort();
        };
        QCOMPARE(outcomeOf([&] { h.run(h.client.Download("big.bin", path, false, &h)); }), QString("aborted: Socket send aborted"));
        QCOMPARE(h.events, QStringList{"Failure Download"});
        // The target is never created by an aborted download. What arrived is found in the part
        // file, at least the 20000 bytes that set off the Abort and less than the full 400000.
        QVERIFY(!QFileInfo::exists(path));
        const qint64 kept = QFileInfo(dir.filePath(".part.bin.part")).size();
        QVERIFY2(kept >= 20000 && kept < 400000, qPrintable(QString::number(kept)));  // the partial data stays
        QVERIFY(h.client.connected());
    }
    {
        const QString source = dir.filePath("source.bin");
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8 << 20, 'u'));
        file.close();
        Harness h;
        h.login().expect().reply("200 ok").expect().reply("150 Ok to send data.").receiveData();
        h.connect();
        // The first block's event aborts. 8 MiB is large enough that the server cannot have the
        // whole file at that moment.
        h.onBlock = [&] { h.client.Abort(); };
        QStringList status;
        h.onStatus = [&](const QString& line) { status << line; };
        QCOMPARE(outcomeOf([&] { h.run(h.client.Upload(source, "source.bin", true, &h)); }), QString("aborted: Socket send aborted"));
        QCOMPARE(h.events, QStringList{"Failure Upload"});
        QVERIFY(h.server.waitFinished());
        QVERIFY(h.server.receivedData().value(0).size() < (8 << 20));
        // Reset, not closed: the server's read ends in ECONNRESET, so it knows the file is cut.
        QCOMPARE(h.server.dataConnectionsReset(), 1);
        QCOMPARE(status, QStringList{"The console may keep a partial file named source.bin"});
    }
    {
        Harness h;
        h.login().expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 go");
        h.server.sendDataInPieces({"-rw-r--r-- 1 u g 1 Jan 01 12:00 a.xbe\r\n", "-rw-r--r-- 1 u g 2 Jan 01 12:00 b.xbe\r\n"}, 300);
        h.connect();
        h.onLine = [&](const QString&) { h.client.Abort(); };
        QCOMPARE(outcomeOf([&] { h.run(h.client.List(&h)); }), QString("aborted: Socket readln aborted"));
        // No "Failure List" is written for an aborted listing, unlike the aborted transfers above.
        // Its failure carries no outcome, so run adds nothing.
        QCOMPARE(h.events, QStringList{"Success DoCommand"});
        QVERIFY(!h.client.listInProgress());
    }
    {
        // Abort while the server's data connection is still awaited; then the next command
        // gets its own reply, not the late one of the cancelled listing.
        Harness h;
        h.login().expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 go").delay(300).reply("426 Aborted");
        h.server.expect().reply("200 NOOP ok");
        h.connect();
        // Aborted as soon as the LIST is out, well before the 426, which then comes within the
        // client's wait for an owed reply.
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (h.server.lines().contains("LIST\r\n")) {
                watch.stop();
                h.client.Abort();
            }
        });
        watch.start();
        // The text differs from the listing aborted while lines were arriving, because here the
        // data connection had not come yet. It tells at which wait the Abort struck.
        QCOMPARE(outcomeOf([&] { h.run(h.client.List(&h)); }), QString("aborted: Accepting Canceled"));
        h.run(h.client.DoCommand("NOOP"));  // at once: the late 426 is still on its way
        QCOMPARE(h.client.replyLine(), QString("200 NOOP ok\r\n"));
    }
    {
        Harness h;
        h.client.Abort();  // nothing running: nothing happens
        QCOMPARE(h.events, QStringList());
    }
}

// The server hangs up three times: twice with nothing running and once in place of an answer. In
// the first two no one is awaiting the client, so it has to notice the end through the event loop
// alone.
void BrowsingFtpClientTest::serverCloseWhileIdleAndWhileAwaitingReply()
{
    {
        Harness h;
        h.login();
        h.listing("drwxr-xr-x 1 u g 0 Jan 01 12:00 Apps\r\n", true).delay(50).drop();
        h.connect();
        h.run(h.client.List(&h));
        h.events.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!h.client.connected(), 30000);
        QCOMPARE(h.events, QStringList{"Disconnect"});
        QVERIFY(h.client.directoryList());  // the parsed listing stays
        QCOMPARE(h.client.directoryList()->size(), 1);
    }
    {
        // No operation's caller is there to take a handler's failure: the client hands it on
        // as an event instead of showing anything itself.
        Harness h;
        h.login().delay(50).drop();
        h.connect();
        QStringList background;
        // The handler throws where no caller could catch it. The text has to arrive at
        // OnBackgroundFailure, and the client must still end up disconnected.
        h.client.OnDisconnect = [] { throw Failure(QStringLiteral("follow-up refused")); };
        h.client.OnBackgroundFailure = [&](const QString& message) { background << message; };
        QTRY_VERIFY_WITH_TIMEOUT(!h.client.connected(), 30000);
        QCOMPARE(background, QStringList{"follow-up refused"});
    }
    {
        Harness h;
        h.login().expect().drop();
        h.connect();
        QCOMPARE(failureOf([&] { h.run(h.client.DoCommand("NOOP")); }), QString("Connection closed by the server"));
        // The Disconnect comes from the client's callback. The failure itself adds no "Failure
        // DoCommand", since the command was never answered.
        QCOMPARE(h.events, QStringList{"Disconnect"});
        QVERIFY(!h.client.connected());
        QCOMPARE(failureOf([&] { h.run(h.client.DoCommand("NOOP")); }), QString("Not Connected"));
    }
}

// QUIT's answer can be a refusal or missing altogether. In both cases the client is disconnected
// afterwards and the event fires once; only the refusal is passed on as a failure.
void BrowsingFtpClientTest::disconnectSendsQuitAndReportsItsRefusal()
{
    {
        Harness h;
        h.login().expect().reply("500 QUIT refused");
        h.connect();
        QCOMPARE(failureOf([&] { h.run(h.client.Disconnect()); }), QString("500 QUIT refused\r\n"));
        QCOMPARE(h.events, QStringList{"Disconnect"});
        QVERIFY(!h.client.connected());
        QCOMPARE(h.sentAfterLogin(), Lines{"QUIT\r\n"});
    }
    {
        // A server that hangs up on QUIT without a word has done what was asked.
        Harness h;
        h.login().expect().drop();
        h.connect();
        // Set to another value so that the check after Disconnect proves the client put 2411 back,
        // and did not merely still have it.
        h.client.Vendor = 0;
        h.run(h.client.Disconnect());
        QCOMPARE(h.events, QStringList{"Disconnect"});
        QCOMPARE(h.client.Vendor, 2411);
        h.run(h.client.Disconnect());  // not connected: nothing happens
        QCOMPARE(h.events, QStringList{"Disconnect"});
    }
}

// Three views of idleTimeoutMs: silence in place of the greeting, silence in place of the data
// connection, and a quiet connection with no command waiting, which must not count.
void BrowsingFtpClientTest::timeLimitReportsConnectionTimedOut()
{
    {
        Harness h;
        // connectTimeoutMs stays at the harness's 30000, so an end before 30 s shows that the wait
        // for the greeting goes by the shorter idle limit.
        h.client.idleTimeoutMs = 1000;
        h.server.delay(120000);  // accepted, but no greeting while the test lasts
        h.server.start();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureOf([&] { h.run(h.client.Connect()); }), QString("10060:Connection timed out"));
        QVERIFY(clock.elapsed() < 30000);
        QVERIFY(!h.client.connected());
    }
    {
        Harness h;
        h.login().expect().reply("200 ok").expect().reply("150 go").delay(120000);
        h.connect();
        // Set after the log-in, so only the download runs under the short limit.
        h.client.idleTimeoutMs = 1000;
        QTemporaryDir dir;
        QCOMPARE(failureOf([&] { h.run(h.client.Download("x", dir.filePath("x"), false)); }), QString("10060:Connection timed out"));
        // The client closes the connection first and the failure reaches run afterwards, which is
        // why Disconnect stands before "Failure Download".
        QCOMPARE(h.events, QStringList({"Disconnect", "Failure Download"}));
        QVERIFY(!h.client.connected());
    }
    {
        // The limit is silence after a command, not the user's idle time before it.
        Harness h;
        h.login().expect().reply("200 NOOP ok");
        h.connect();
        h.client.idleTimeoutMs = 2000;
        // The user waits 2500 ms with a limit of 2000 ms. A clock started at the last reply would
        // already have run out when NOOP is sent.
        QTest::qWait(2500);
        QCOMPARE(failureOf([&] { h.run(h.client.DoCommand("NOOP")); }), QString());
        QVERIFY(h.client.connected());
    }
}

void BrowsingFtpClientTest::repliesAreBoundedInTimeAndSize_data()
{
    // A reply to NOOP, given as its pieces: each is sent after a pause of `pause` ms.
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("pause");
    QTest::addColumn<QString>("failure");
    // The trickle goes on far longer than the test waits: however late the client judges the
    // 1 s limit, the reply is not over by then.
    QList<QByteArray> trickle{"200-first"};
    // 1200 lines at 50 ms are 60 s. The gaps are far below the 1 s limit, so the row passes only
    // if the limit covers the reply as a whole and is not started afresh by each line.
    for (int i = 0; i < 1200; ++i)
        trickle << " more";
    trickle << "200 end";
    QTest::newRow("a line every 50 ms for 60 s") << trickle << 50 << "10060:Connection timed out";
    // 9999 lines and the closing one make exactly 10000, the most that is accepted. The next row
    // has one more and fails.
    QTest::newRow("10000 lines") << QList<QByteArray>{QByteArray("200-x\n").repeated(9999) + "200 end"} << 0 << "";
    QTest::newRow("10001 lines") << QList<QByteArray>{QByteArray("200-x\n").repeated(10000) + "200 end"} << 0
                                 << "Reply longer than 10000 lines";
    // Each line has 60006 bytes with its CR LF, below the limit for a single line. Eighteen of
    // them are 1080108 bytes, just over the 1048576 of 1 MiB, while seventeen would still fit.
    QTest::newRow("over 1 MiB") << QList<QByteArray>{("200-" + QByteArray(60000, 'm') + "\n").repeated(18) + "200 end"} << 0
                                << "Reply longer than 1 MiB";
}

void BrowsingFtpClientTest::repliesAreBoundedInTimeAndSize()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, pause);
    QFETCH(QString, failure);
    Harness h;
    h.login().expect();
    // Every piece is a reply call of its own, so the server ends it with CR LF, and the pause
    // comes before it. Pieces with no pause can arrive together.
    for (const QByteArray& piece : pieces)
        h.server.delay(pause).reply(piece);
    h.connect();
    // The size rows are not about time: their limit only has to stay out of the way.
    h.client.idleTimeoutMs = pause > 0 ? 1000 : 60000;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf([&] { h.run(h.client.DoCommand("NOOP")); }), failure);
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    // A reply cut off by a limit leaves its rest on the connection, where it would be read as
    // later answers. The client therefore closes it, and only the accepted reply leaves it
    // connected.
    QCOMPARE(h.client.connected(), failure.isEmpty());
    QCOMPARE(h.events, failure.isEmpty() ? QStringList{"Success DoCommand"} : QStringList{"Disconnect"});
}

void BrowsingFtpClientTest::waitsForDataAreNotStretched_data()
{
    // What happens after "150 go", for a listing (the data connection is awaited) or a download
    // (it came with 100 bytes, then fell silent). Only the data counts as traffic.
    QTest::addColumn<bool>("download");
    QTest::addColumn<int>("script");
    QTest::newRow("another host knocks on the data port") << false << 0;
    QTest::newRow("the server talks instead of connecting") << false << 1;
    QTest::newRow("the server talks while the data stalls") << true << 2;
}

// In each row something happens on the connection every 100 ms, but no data. The 2000 ms limit has
// to run out all the same, and 600 rounds of 100 ms are enough to show a client that starts its
// clock again each time.
void BrowsingFtpClientTest::waitsForDataAreNotStretched()
{
    QFETCH(bool, download);
    QFETCH(int, script);
    Harness h;
    h.login();
    if (!download)
        h.server.expect().reply("215 UNIX");
    h.server.expect().reply("200 ok").expect().reply(download ? "150 go (1000 bytes)" : "150 go");
    QList<QByteArray> talk;
    // The talk goes on far longer than the test waits.
    for (int i = 0; i < 600; ++i) {
        if (script == 0)
            h.server.delay(100).foreignDataConnection("127.0.0.2");
        else if (script == 1)
            h.server.delay(100).reply("150 still opening");
        talk << "150 still sending";
    }
    if (script == 2)
        h.server.stallDataWhileTalking(QByteArray(100, 'x'), talk, 100);
    h.connect();
    h.client.idleTimeoutMs = 2000;
    QTemporaryDir dir;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf([&] {
                 if (download)
                     h.run(h.client.Download("x", dir.filePath("x"), false));
                 else
                     h.run(h.client.List(&h));
             }),
             QString("10060:Connection timed out"));
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    // At least one of the foreign connections must have been closed by the client, which shows
    // that they did reach the data port.
    if (script == 0)
        QVERIFY(h.server.foreignConnectionsClosed() >= 1);
}

// The commands are lines, so a line end inside an argument would start a second command: the first
// row would delete a file. CR alone, LF alone and NUL are refused as well.
void BrowsingFtpClientTest::lineBreaksInArgumentsAreRefusedBeforeSending_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("argument");
    QTest::newRow("CWD with CR LF") << 0 << "Apps\r\nDELE default.xbe";
    QTest::newRow("DoCommand with LF") << 1 << "NOOP\nDELE x";
    // Built from a QChar because a NUL inside a string literal would end the conversion to QString
    // at "b".
    QTest::newRow("RNTO with NUL") << 2 << QString("b") + QChar(0) + "c";
    QTest::newRow("RETR with CR") << 3 << "x\rDELE y";
    // A line end at the very end of the name is refused too and not trimmed away.
    QTest::newRow("MKD with LF") << 4 << "New\n";
}

void BrowsingFtpClientTest::lineBreaksInArgumentsAreRefusedBeforeSending()
{
    QFETCH(int, operation);
    QFETCH(QString, argument);
    QTemporaryDir dir;
    Harness h;
    h.login();
    h.connect();
    const QString failure = failureOf([&] {
        switch (operation) {
        case 0: h.run(h.client.ChangeDir(argument)); break;
        case 1: h.run(h.client.DoCommand(argument)); break;
        case 2: h.run(h.client.Rename("a", argument)); break;
        case 3: h.run(h.client.Download(argument, dir.filePath("x"), false)); break;
        case 4: h.run(h.client.MakeDir(argument)); break;
        }
    });
    QVERIFY2(failure.contains("line break"), qPrintable(failure));
    // Leaves time for a line that should not have been sent. For the rename this includes RNFR:
    // its own argument is fine, but the bad second one must stop both lines.
    QTest::qWait(50);
    QCOMPARE(h.sentAfterLogin(), Lines());
    // Only the download ends in a failure with an outcome and writes an event. The other commands
    // are refused without one.
    QCOMPARE(h.events, operation == 3 ? QStringList{"Failure Download"} : QStringList());
}

void BrowsingFtpClientTest::dataConnectionFromAnotherAddressIsTurnedAway()
{
    Harness h;
    h.login().expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 go");
    h.server.foreignDataConnection("127.0.0.2").sendData("-rw-r--r-- 1 u g 1 Jan 01 12:00 real.xbe\r\n").reply("226 done");
    h.connect();
    h.run(h.client.List(&h));
    QVERIFY2(h.server.waitFinished(), qPrintable(h.server.error()));
    QCOMPARE(h.server.foreignConnectionsClosed(), 1);
    QCOMPARE(h.client.directoryList()->size(), 1);
    QCOMPARE(h.client.directoryList()->at(0).name, QString("real.xbe"));
}

// A timer's handler tries three operations while a listing waits for its data connection, as a
// window would on a click. Each has to fail at once, and the listing must end normally.
void BrowsingFtpClientTest::operationsDuringAWaitAreRefused()
{
    Harness h;
    // The data connection comes 3000 ms after the 150, so the timer at 100 ms falls well inside
    // the wait.
    h.login().expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 go").delay(3000);
    h.server.sendData("").reply("226 done");
    h.connect();
    QStringList refusals;
    bool waitingSeen = false;
    QTimer::singleShot(100, [&] {
        // A click handled while the listing waits.
        waitingSeen = h.client.waiting() && h.client.busy();
        refusals << failureOf([&] { h.run(h.client.List(&h)); });
        refusals << (failureOf([&] { h.run(h.client.DoCommand("DELE x")); }).isEmpty() ? "allowed" : "refused");
        refusals << (failureOf([&] { h.run(h.client.Disconnect()); }).isEmpty() ? "allowed" : "refused");
    });
    h.run(h.client.List(&h));
    QVERIFY(waitingSeen);
    QCOMPARE(refusals, QStringList({"A list command is already being processed!", "refused", "refused"}));
    // SYST, PORT and LIST are the only lines after the log-in. The refused DELE and QUIT have not
    // reached the server.
    QCOMPARE(h.sentAfterLogin().size(), 3);
    QVERIFY(!h.client.busy() && !h.client.waiting());
}

void BrowsingFtpClientTest::overlongLinesFail()
{
    // A reply line of 65536 bytes with its CR LF is the longest taken, also behind shorter ones.
    for (const int length : {65536, 65537, 70000}) {
        Harness h;
        // The line under test is a blank, length - 3 letters and the CR LF the server adds: for
        // 65536 that is 1 + 65533 + 2. It stands between two short lines, so the limit has to be
        // applied to the line and not to the reply.
        h.login().expect().reply("200-x\n " + QByteArray(length - 3, 'a') + "\n200 end");
        h.connect();
        const QString failure = length <= 65536 ? QString() : QStringLiteral("Reply line longer than 65536 bytes");
        QCOMPARE(failureOf([&] { h.run(h.client.DoCommand("NOOP")); }), failure);
        QCOMPARE(h.client.connected(), failure.isEmpty());
    }
    {
        Harness h;
        h.login();
        // The data has no line end at all. The client must not go on collecting in the hope of
        // one, but give up once the line is longer than the limit.
        h.listing(QByteArray(70000, 'b'), true);
        h.connect();
        QCOMPARE(failureOf([&] { h.run(h.client.List(&h)); }), QString("Listing line longer than 65536 bytes"));
        QVERIFY(!h.client.listInProgress());
    }
}

void BrowsingFtpClientTest::listingsAreBounded_data()
{
    QTest::addColumn<QString>("data");  // "entries": short accepted lines; "bytes": lines that add nothing
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<QString>("failure");
    // 1000000 entries are accepted and one more is not. Each line has 16 bytes, so the data comes
    // to about 16 MB and the limit on size plays no part in these two rows.
    QTest::newRow("1000000 entries") << "entries" << qint64(1000000) << "";
    QTest::newRow("1000001 entries") << "entries" << qint64(1000001) << "Listing longer than 1000000 entries";
    // 257 MiB is one more than is accepted. These lines give no entries, so the number of entries
    // cannot be what ends the listing.
    QTest::newRow("over 256 MiB") << "bytes" << (qint64(257) << 20) << "Listing larger than 256 MiB";
}

// Sends a listing at or past one of the limits. Past it, List fails, the list kept stays within
// 1000000 entries, and the connection can still be used.
void BrowsingFtpClientTest::listingsAreBounded()
{
    QFETCH(QString, data);
    QFETCH(qint64, amount);
    QFETCH(QString, failure);
    Harness h;
    h.login().expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 go");
    if (data == "entries")
        h.server.sendData(QByteArray("- 1 u g 1 J 1 a\n").repeated(amount));
    else
        h.server.sendGeneratedData(amount);  // a line end and a blank every 251 bytes: no entries
    h.server.reply(failure.isEmpty() ? "226 ok" : "426 Connection closed; transfer aborted.");
    h.server.expect().reply("200 NOOP ok");
    h.connect();
    // Otherwise the harness would write an event for each of up to a million lines, and the
    // comparison of events below would not match.
    h.recordLines = false;
    QCOMPARE(failureOf([&] { h.run(h.client.List(&h)); }), failure);
    // A listing stopped by a limit writes no "Failure List", only the answer to SYST from before
    // it.
    QCOMPARE(h.events, failure.isEmpty() ? QStringList({"Success DoCommand", "Success List"}) : QStringList{"Success DoCommand"});
    QVERIFY(h.client.directoryList()->size() <= 1000000);
    QVERIFY(!h.client.listInProgress());
    // The client goes on: the cut listing's closing reply is not taken for the next answer.
    h.run(h.client.DoCommand("NOOP"));
    QCOMPARE(h.client.replyLine(), QString("200 NOOP ok\r\n"));
}

void BrowsingFtpClientTest::passwordNeverInAFailure_data()
{
    // A server that echoes the password back, wherever a failure quotes what it said.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("start");  // how the failure text begins
    QTest::newRow("PASS refused") << "refused" << "530 Wrong password";
    QTest::newRow("PASS answered without a code") << "no code" << "The answer to PASS is not an FTP reply: ";
    QTest::newRow("Authenticate's PASS refused") << "authenticate" << "530 Wrong password";
    QTest::newRow("a download's closing reply") << "closing" << "426 Wrong password";
}

// Lets the server repeat the password in a reply and checks the failure made from it. The rest of
// the server's words has to remain, so start is compared as well.
void BrowsingFtpClientTest::passwordNeverInAFailure()
{
    QFETCH(QString, where);
    QFETCH(QString, start);
    QTemporaryDir dir;
    Harness h;
    h.client.Password = "hunter22";
    // The common beginning ends after PASS has been read. What the server says to it depends on
    // the row.
    h.server.reply("220 ready").expect().reply("331 pw").expect();
    QString failure;
    if (where == "refused" || where == "no code") {
        h.server.reply(where == "refused" ? "530 Wrong password hunter22" : "hunter22 is it").expect().reply("221 bye");
        h.server.start();
        failure = failureOf([&] { h.run(h.client.Connect()); });
    } else {
        h.server.reply("230 in");
        if (where == "authenticate")
            h.server.expect().reply("331 pw").expect().reply("530 Wrong password sesame99");
        else
            h.server.expect().reply("200 ok").expect().reply("150 go").sendData("abc").reply("426 Wrong password hunter22");
        h.server.start();
        h.run(h.client.Connect());
        failure = failureOf([&] {
            if (where == "authenticate") {
                // Here the password is not the client's Password but part of a line given to
                // DoCommand. It has to be kept out of the refusal's text just the same.
                h.run(h.client.DoCommand("USER other"));
                h.run(h.client.DoCommand("PASS sesame99"));
            } else {
                h.run(h.client.Download("f.bin", dir.filePath("f.bin"), false));
            }
        });
    }
    // Both passwords are looked for in every row, and the start has to match too, so an empty
    // failure does not pass.
    QVERIFY2(failure.startsWith(start) && !failure.contains("hunter22") && !failure.contains("sesame99"), qPrintable(failure));
}

void BrowsingFtpClientTest::clientDestroyedDuringAWait_data()
{
    // Each row leaves the client waiting on the server 100 ms in, when it is deleted; the waits
    // last far longer than the test.
    QTest::addColumn<QString>("operation");
    QTest::newRow("Connect, awaiting the greeting") << "connect";
    QTest::newRow("Connect, refused log-in awaiting the QUIT reply") << "refused";
    QTest::newRow("Disconnect, awaiting the QUIT reply") << "disconnect";
    QTest::newRow("List, awaiting the data connection") << "list";
    QTest::newRow("Download, between blocks") << "download";
    QTest::newRow("Upload, awaiting the closing reply") << "upload";
    QTest::newRow("Download, in a window event inside the wait") << "download in event";
}

// Deletes the client in the middle of an operation and checks how the awaiting coroutine ends.
// Harness holds its client as a member and could not delete it alone, so the server, the client
// and the callbacks are set up by hand here.
void BrowsingFtpClientTest::clientDestroyedDuringAWait()
{
    QFETCH(QString, operation);
    QTemporaryDir dir;
    const QString source = dir.filePath("up.bin");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'u'));
    }
    RecordingFtpServer server;
    if (operation == "connect") {
        server.delay(60000).reply("220 late");
    } else {
        server.reply("220 ready").expect();
        if (operation == "refused") {
            server.reply("530 Not logged in.").expect().delay(60000).reply("221 bye");
        } else {
            // A 230 to USER completes the log-in without PASS, so the following expect already
            // stands for the operation's first line.
            server.reply("230 ok");
            if (operation == "disconnect")
                server.expect().delay(60000).reply("221 bye");
            else if (operation == "list")
                server.expect().reply("215 UNIX").expect().reply("200 ok").expect().reply("150 go").delay(60000);
            else if (operation == "upload")
                server.expect().reply("200 ok").expect().reply("150 go").receiveData().delay(60000).reply("226 ok");
            else
                server.expect().reply("200 ok").expect().reply("150 go (6000000 bytes)")
                    .sendDataInPieces(QList<QByteArray>(600, QByteArray(10000, 'd')), 100).reply("226 ok");
        }
    }
    server.start();
    auto* client = new BrowsingFtpClient;
    client->Host = "127.0.0.1";
    client->Port = server.port();
    client->UserID = "bob";
    client->Password = "secret";
    QStringList events;
    client->OnConnectionFailed = [&] { events << "ConnectionFailed"; };
    client->OnDisconnect = [&] { events << "Disconnect"; };
    // For these two rows Connect is itself the operation to be interrupted. The others need a
    // finished log-in first, whose events are cleared below.
    if (operation != "connect" && operation != "refused")
        awaitTask(client->Connect());
    events.clear();

    bool deleted = false;
    const auto destroy = [&] {
        delete client;
        // Set only after the destructor has returned. While it runs the flag is still false, and
        // that is how the catch below can tell that it was resumed from inside the delete.
        deleted = true;
    };
    // Destroyed from a block's event: the client goes once the event loop is back.
    struct DestroyOnBlock : TransferObserver {
        std::function<void()> destroy;
        void progress(qint64, qint64) override { QTimer::singleShot(0, destroy); }
    } destroyOnBlock;
    destroyOnBlock.destroy = destroy;
    TransferObserver* observer = nullptr;
    if (operation == "download in event")
        observer = &destroyOnBlock;
    else
        QTimer::singleShot(100, destroy);
    // A named lambda, since the coroutine uses its captures after each suspension. client is
    // reached by reference but read only to start the operation; after the await nothing of it is
    // used.
    const auto operationTask = [&]() -> QCoro::Task<> {
        if (operation == "connect" || operation == "refused")
            co_await client->Connect();
        else if (operation == "disconnect")
            co_await client->Disconnect();
        else if (operation == "list")
            co_await client->List();
        else if (operation == "upload")
            co_await client->Upload(source, "up.bin");
        else
            co_await client->Download("d.bin", dir.filePath("d.bin"), false, observer);
    };
    // The operation is resumed with a cancellation inside the destructor, before it returns:
    // nothing of the client is touched once it is gone.
    bool cancelled = false;
    // A cancellation that came later, from the event loop, would leave this false: the operation's
    // frame would then have outlived the client it works on.
    bool cancelledInsideDelete = false;
    QString failure;
    const auto awaiting = [&]() -> QCoro::Task<> {
        try {
            // Exceptions are sorted here and not outside awaitTask, so that the moment of the
            // cancellation can be noted. A deleted client ends its operation with Cancelled; a
            // Failure would make windows report something the user did not cause, hence the empty
            // text expected below.
            co_await operationTask();
        } catch (const Cancelled&) {
            cancelled = true;
            cancelledInsideDelete = !deleted;
        } catch (const Failure& f) {
            failure = f.message();
        }
    };
    awaitTask(awaiting());
    QVERIFY(deleted);
    QCOMPARE(failure, QString());
    QVERIFY(cancelled);
    QVERIFY(cancelledInsideDelete);
    // Nothing is reported by a client that is gone.
    QVERIFY2(!events.contains("Disconnect"), qPrintable(events.join(", ")));
}

// Gives the tests a QCoreApplication and so an event loop for timers and sockets, without needing
// a display.
QTEST_GUILESS_MAIN(BrowsingFtpClientTest)
#include "test_browsing_ftp_client.moc"
