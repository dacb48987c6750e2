/*
 * Runs the command client against scripted servers on the loopback address and checks both sides:
 * the result or failure message the caller gets, and the exact lines and data the server recorded.
 * A slot scripts the replies, starts the server, points a client at it, logs in and then runs the
 * operation through awaitTask, which drives the event loop. Many slots end with one more command
 * whose distinct reply shows that client and server are still in step. The last slot repeats the
 * main operations against the console simulator.
 */
#include "fixtures/await_task.h"
#include "fixtures/console_simulator.h"
#include "fixtures/closed_port.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/recording_ftp_server.h"
#include "ftp/command_ftp_client.h"
#include "platform/cancelled.h"
#include "platform/failure.h"
#include "platform/local_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Lines = QList<QByteArray>;

namespace {

// Runs the call and returns the failure's message, or "<none>" when it succeeded.
QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Failure& failure) {
        return failure.message();
    }
    // A visible marker instead of an empty string, so that a data row can state success in the
    // same column that holds failure messages.
    return QStringLiteral("<none>");
}

// The usual login of "bob" with password "secret", answered 331 / 230 / 200 / 215.
void scriptLogin(RecordingFtpServer& server)
{
    // The greeting goes out unasked; after that each expect() takes one line before its reply is
    // sent. Five replies therefore answer four lines.
    server.reply("220 EvoX ready")
        .expect().reply("331 need password")
        .expect().reply("230 logged in")
        .expect().reply("200 type set")
        .expect().reply("215 UNIX Type: L8");
}

// What the client sends for scriptLogin. Tests put it in front of their expected lines, and since
// it has four, the first line of an operation is at index 4.
const Lines LoginLines{"user bob\r\n", "pass secret\r\n", "type I\r\n", "syst\r\n"};

// A transfer of the file at a local path, through its folder as the editors' transfers go.
QCoro::Task<void> getFileAt(CommandFtpClient& client, QString remotePath, QString localFile)
{
    // The strings are taken by value because the coroutine may still be suspended when the
    // caller's temporaries are gone. The client is held by reference and has to live until the
    // task ends. The folder is a local of the coroutine, so it stays open through the whole
    // transfer.
    const QFileInfo info(localFile);
    const LocalFolder folder = LocalFolder::open(info.path());
    co_await client.getFile(remotePath, folder, QFile::encodeName(info.fileName()));
}

// The counterpart for uploads, with the local path first. Opening the folder never reports here; a
// file that cannot be opened fails inside the awaited putFile.
QCoro::Task<void> putFileAt(CommandFtpClient& client, QString localFile, QString remotePath)
{
    const QFileInfo info(localFile);
    const LocalFolder folder = LocalFolder::open(info.path());
    co_await client.putFile(folder, QFile::encodeName(info.fileName()), remotePath);
}

// Called after the server has been started, since it reads the server's port. The 30 second limit
// is only a backstop; slots that test time limits set a shorter one after the log-in, so that the
// log-in itself is not cut short.
void prepare(CommandFtpClient& client, const RecordingFtpServer& server)
{
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setUser(QStringLiteral("bob"));
    client.setPassword(QStringLiteral("secret"));
    client.setPort(server.port());
    client.setIdleTimeout(30000);
}

// Logs in anyone, then resets the control connection (RST) instead of answering the next line.
class ResettingServer
{
public:
    // The address is zeroed, so it asks for port 0 and the system picks a free one, which
    // getsockname then reads back. If any of the three calls fails, the port stays 0.
    ResettingServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_listen, 1) == 0
            && ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        // Started last, when the socket already listens and the port is stored, because the thread
        // uses the socket at once.
        m_thread = std::thread([this] { run(); });
    }
    // The shutdown wakes a thread still waiting in accept when no client ever came; without it the
    // join below could wait for good.
    ~ResettingServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        // The join comes before the close, so the descriptor is not taken away, or reused for
        // something else, while the thread may still be using it.
        m_thread.join();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }

private:
    // Serves a single connection. The greeting goes out first, then one answer for each line, up
    // to the fourth line, which gets the reset.
    void run()
    {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test program.
        auto send = [fd](const char* text) { return ::send(fd, text, std::strlen(text), MSG_NOSIGNAL) > 0; };
        // Answers to the user, type and syst lines. The 230 to the first means no password is
        // asked for, so the log-in takes three lines and not four.
        const char* const answers[] = {"230 in\r\n", "200 type\r\n", "215 UNIX\r\n"};
        send("220 hi\r\n");
        int lines = 0;
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1) {
            if (c != '\n')
                continue;
            // Checked before the array is indexed: after three answers the fourth line ends the
            // loop unanswered, and the index stays within 0 to 2.
            if (lines == 3)
                break;
            send(answers[lines++]);
        }
        // Lingering switched on with a time of zero makes close() discard the connection with an
        // RST; a plain close would look like an orderly end to the client.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// PORT carries six numbers, four of the address and two of the port, so there are five commas. For
// example "PORT 127,0,0,1,4,210" names port 4 * 256 + 210 = 1234. The port differs from run to
// run, which is why the last two numbers are not compared.
bool isPortLine(const QByteArray& line)
{
    return line.startsWith("PORT 127,0,0,1,") && line.endsWith("\r\n") && line.count(',') == 5;
}

} // namespace

// Every slot makes its own server and client; the temporary folder is the one thing they share. A
// get refuses a name that already exists, so slots and data rows need different local file names.
class TestCommandFtpClient : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each slot and each data row, so a temporary folder that could not be made shows
    // up as that and not as a failed transfer.
    void init()
    {
        QVERIFY(m_dir.isValid());
    }

    void replyAssembler_data()
    {
        QTest::addColumn<QByteArray>("stream");
        // How many lines the assembler may take before it reports the reply as complete. One too
        // many would eat the start of the next reply.
        QTest::addColumn<int>("linesUsed");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("one line") << QByteArray("220 ready\n") << 1 << 220 << "220 ready";
        QTest::newRow("CR dropped, blanks stripped") << QByteArray("  230 ok  \r\n") << 1 << 230 << "230 ok";
        // Three lines are used, as both blank ones count, but only the third starts the reply.
        QTest::newRow("empty and blank lines skipped") << QByteArray("\r\n \t\r\n200 fine\r\n") << 3 << 200 << "200 fine";
        // "230-" opens the reply and only "230 " closes it, so the fourth line is the last. "250
        // next" belongs to the next reply and must be left.
        QTest::newRow("multi-line to code and blank")
            << QByteArray("230-welcome\n230-more\nsome text\n230 enjoy\n250 next\n") << 4 << 230 << "230 enjoy";
        QTest::newRow("other code does not end it")
            << QByteArray("230-a\n231 b\n230 c\n") << 3 << 230 << "230 c";
        QTest::newRow("code without blank does not end it")
            << QByteArray("230-a\n230-b\n230x\n230 c\n") << 4 << 230 << "230 c";
        // Inside a multi-line reply a line too short to hold a code and a blank closes it. With no
        // code in it the result is 0, not the 230 of the first line.
        QTest::newRow("short line ends it") << QByteArray("230-a\nok\n230 c\n") << 2 << 0 << "ok";
        // A blank line is skipped even inside a reply and does not count as a short line. The last
        // line is stripped before its code is looked for.
        QTest::newRow("code from last line") << QByteArray("220-a\n  \n 220 b\n") << 3 << 220 << "220 b";
        QTest::newRow("not a number") << QByteArray("abc hello\n") << 1 << 0 << "abc hello";
        // Only a dash in the fourth place, right behind three digits, opens a multi-line reply.
        QTest::newRow("dash later is no continuation") << QByteArray("22-0 x\n") << 1 << 0 << "22-0 x";
        // The digits have to stop after three: "2301" must not be read as 230, which would count
        // as a successful log-in.
        QTest::newRow("four digits are no code") << QByteArray("2301 in\n") << 1 << 0 << "2301 in";
        // This number does not fit a 32-bit int either; the result must be 0 and not an overflowed
        // value.
        QTest::newRow("ten digits are no code") << QByteArray("9999999999\n") << 1 << 0 << "9999999999";
        QTest::newRow("bare code") << QByteArray("230\n") << 1 << 230 << "230";
        // Each byte above 0x7F becomes the character of the same number; read as UTF-8 these bytes
        // would be invalid and the text would be lost.
        QTest::newRow("Latin-1 kept") << QByteArray("550 D\xe9j\xe0 vu\n") << 1 << 550 << QString::fromLatin1("550 D\xe9j\xe0 vu");
    }

    void replyAssembler()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, linesUsed);
        QFETCH(int, code);
        QFETCH(QString, text);

        FtpReplyAssembler reply;
        const QList<QByteArray> lines = stream.split('\n');
        int used = 0;
        // Splitting leaves the CR on each line and an empty piece after the last LF. That piece is
        // not counted, because the loop stops at the line that completes the reply.
        for (const QByteArray& line : lines) {
            ++used;
            if (reply.addLine(line))
                break;
        }
        // If the lines run out first, the loop ends without a break, and this check tells that
        // case apart from a finished reply.
        QVERIFY(reply.complete());
        QCOMPARE(used, linesUsed);
        QCOMPARE(reply.code(), code);
        QCOMPARE(reply.text(), text);
    }

    // The wire reader keeps what follows a reply for the next one.
    void multiLineRepliesOnTheWire()
    {
        RecordingFtpServer server;
        // Four lines with a blank and an indented one among them make up a single greeting.
        // Several of them may arrive in one read, so the client has to keep what it does not use
        // yet.
        server.replyRaw("220-EvoX\r\n\r\n  banner line\r\n220 ready\r\n")
            .expect().replyRaw("230-hello\n230 in\n")
            .expect().replyRaw("200-a\r\n200 b\r\n")
            .expect().replyRaw("215 UNIX\r\n")
            .expect().replyRaw("214-help\r\nabc\r\n");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        QCOMPARE(client.lastReplyText(), QStringLiteral("215 UNIX"));
        // "abc" is a short line, so it closes the reply that "214-help" opened. It holds no code,
        // and sendCommand returns 0 for that instead of failing.
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("help"))), 0);
        QCOMPARE(client.lastReplyText(), QStringLiteral("abc"));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // The 230 came straight after the user line, so no password line was sent.
        QCOMPARE(server.lines(), (Lines{"user bob\r\n", "type I\r\n", "syst\r\n", "help\r\n"}));
    }

    void login_data()
    {
        QTest::addColumn<QByteArrayList>("replies");  // greeting, then one per line sent
        QTest::addColumn<Lines>("sent");
        QTest::addColumn<QString>("failure");

        QTest::newRow("with password") << QByteArrayList{"220 hi", "331 pw", "230 in", "200 ok", "215 UNIX"}
                                       << LoginLines << "<none>";
        // A 230 to the user line completes the log-in, and the client goes on to type without
        // sending a password.
        QTest::newRow("no password asked") << QByteArrayList{"220 hi", "230 in", "200 ok", "215 UNIX"}
                                           << Lines{"user bob\r\n", "type I\r\n", "syst\r\n"} << "<none>";
        QTest::newRow("syst 200") << QByteArrayList{"220 hi", "230 in", "200 ok", "200 fine"}
                                  << Lines{"user bob\r\n", "type I\r\n", "syst\r\n"} << "<none>";
        // A 500 to syst is let pass while a 502 in the next row fails the log-in, though both
        // refuse the command. The pair pins down where the line runs.
        QTest::newRow("syst 500 accepted") << QByteArrayList{"220 hi", "331 pw", "230 in", "200 ok", "500 what"}
                                           << LoginLines << "<none>";
        QTest::newRow("syst 502 refused") << QByteArrayList{"220 hi", "331 pw", "230 in", "200 ok", "502 not here"}
                                          << LoginLines << "502 not here";
        QTest::newRow("greeting refused") << QByteArrayList{"421 busy"} << Lines{} << "421 busy";
        QTest::newRow("user refused") << QByteArrayList{"220 hi", "530 go away"} << Lines{"user bob\r\n"}
                                      << "530 go away";
        QTest::newRow("password refused") << QByteArrayList{"220 hi", "331 pw", "530 wrong"}
                                          << Lines{"user bob\r\n", "pass secret\r\n"} << "530 wrong";
        QTest::newRow("type refused") << QByteArrayList{"220 hi", "230 in", "504 no"}
                                      << Lines{"user bob\r\n", "type I\r\n"} << "504 no";
        // "2201" holds no three-digit code, so the greeting is refused with its full text although
        // it starts with 220.
        QTest::newRow("greeting with four digits") << QByteArrayList{"2201 hi"} << Lines{} << "2201 hi";
        QTest::newRow("greeting without code") << QByteArrayList{"abc"} << Lines{} << "abc";
        QTest::newRow("log-in reply with four digits") << QByteArrayList{"220 hi", "2301 in"}
                                                       << Lines{"user bob\r\n"} << "2301 in";
        // The server repeats the password in its refusal. The failure shows "****" in its place,
        // while the recorded line still holds the real one.
        QTest::newRow("password echoed") << QByteArrayList{"220 hi", "331 pw", "530 pass secret is wrong"}
                                         << Lines{"user bob\r\n", "pass secret\r\n"} << "530 pass **** is wrong";
        QTest::newRow("closed instead of greeting") << QByteArrayList{} << Lines{}
                                                    << "Connection Closed Gracefully.";
    }

    void login()
    {
        QFETCH(QByteArrayList, replies);
        QFETCH(Lines, sent);
        QFETCH(QString, failure);

        RecordingFtpServer server;
        // The first reply is the greeting and waits for nothing; each later one is sent after one
        // more line has been read. An empty list skips the loop, and the server just closes.
        for (int i = 0; i < replies.size(); ++i) {
            if (i > 0)
                server.expect();
            server.reply(replies[i]);
        }
        if (replies.isEmpty())
            server.drop();
        server.start();

        CommandFtpClient client;
        prepare(client, server);
        QCOMPARE(failureOf([&] { awaitTask(client.connectAndLogin()); }), failure);
        // A log-in that fails at any step also closes the connection; the client is never left
        // half logged in.
        QCOMPARE(client.isConnected(), failure == QStringLiteral("<none>"));
        if (client.isConnected())
            client.disconnect();  // lets the server's recorder see the end
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.lines(), sent);
    }

    // The server closes the moment it has accepted, and the close arrives before the client
    // runs again: that is a close after connecting, never a failed connect.
    void closedBeforeTheClientRunsAgain()
    {
        RecordingFtpServer server;
        server.drop();
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        // The task runs up to its first wait as soon as it is made, so the connection attempt is
        // already under way when the sleep below starts.
        QCoro::Task<void> task = client.connectAndLogin();
        // A plain sleep, not qWait: the event loop must stand still so that the connect and the
        // close are both pending when the client next runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QCOMPARE(failureOf([&] { awaitTask(std::move(task)); }), QStringLiteral("Connection Closed Gracefully."));
        QVERIFY(!client.isConnected());
    }

    // A console that accepts the connection but never greets: the log-in waits without holding
    // the program (a timer keeps firing meanwhile), and Abort, the client's end or its caller's
    // end finish it at once, long before its limits, as an Abort no window reports or with a
    // cancellation; the connection is closed and nothing was sent.
    void loginToASilentConsole_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("Abort") << "abort";
        QTest::newRow("client destroyed") << "client";
        QTest::newRow("caller destroyed") << "caller";
    }

    void loginToASilentConsole()
    {
        QFETCH(QString, end);
        RecordingFtpServer server;
        // Nothing is sent for a minute, far longer than any wait in this slot, so only the chosen
        // end can finish the log-in.
        server.delay(60000);
        server.start();
        auto client = std::make_unique<CommandFtpClient>();
        prepare(*client, server);
        // Replaces the shorter limit from prepare with the client's own default, the one that
        // holds in normal use.
        client->setIdleTimeout(CommandFtpClient::DefaultIdleTimeoutMs);
        auto caller = std::make_unique<QObject>();
        // Empty while the log-in still waits, true after an unreported Aborted failure and false
        // after a cancellation. The three states let the checks tell "not ended yet" from "ended
        // the wrong way".
        std::optional<bool> aborted;
        QString failure;
        // The captures live in the lambda object and not in the coroutine, so the lambda is kept
        // in a named variable that outlasts the running task.
        auto login = [&]() -> QCoro::Task<void> {
            try {
                co_await client->connectAndLogin(caller.get());
            } catch (const Cancelled&) {
                aborted = false;
            } catch (const Failure& f) {
                if (f.kind() == Failure::Kind::Aborted && !f.reported())
                    aborted = true;
                else
                    failure = f.message();
            }
        };
        QCoro::Task<void> running = login();

        int ticks = 0;
        QTimer timer;
        timer.setInterval(100);
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start();
        // Three ticks of 100 ms arrive only if the event loop keeps turning while the log-in
        // waits.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 10000);
        QVERIFY(client->connecting());
        QVERIFY(!aborted);

        // After an abort the task may end on a later turn of the event loop, so this branch polls.
        // In the other two rows the task has to have ended by the time the destructor returns, so
        // they check without a turn of the loop.
        if (end == "abort") {
            client->abort();
            QTRY_VERIFY_WITH_TIMEOUT(aborted.has_value(), 10000);
            QCOMPARE(*aborted, true);
        } else {
            // Told while it goes, not afterwards.
            if (end == "client")
                client.reset();
            else
                caller.reset();
            QVERIFY(aborted.has_value());
            QCOMPARE(*aborted, false);
        }
        QCOMPARE(failure, QString());
        // In the row that destroys the client the pointer is empty, and there is nothing left to
        // ask.
        if (client) {
            QVERIFY(!client->busy());
            QVERIFY(!client->isConnected());
        }
        QCOMPARE(server.lines(), Lines());
    }

    // One operation at a time: a second one while the first waits is refused and sends nothing.
    void secondOperationIsRefused()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        // The 300 ms keep the first command waiting while the second is tried.
        server.expect().delay(300).reply("200 formatted");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // Making the task already sends the command, which is why busy() holds without a turn of
        // the event loop.
        QCoro::Task<int> first = client.sendCommand(QStringLiteral("FORMAT C:"));
        QVERIFY(client.busy());
        QCOMPARE(failureOf([&] { awaitTask(client.sendCommand(QStringLiteral("FORMAT E:"))); }),
                 QStringLiteral("Another command is still running on the command connection."));
        // The first command still gets its own reply: the refused one neither disturbed the wait
        // nor took the answer.
        QCOMPARE(awaitTask(std::move(first)), 200);
        QVERIFY(!client.busy());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.lines(), LoginLines + Lines{"FORMAT C:\r\n"});
    }

    // Abort in a reply wait ends the command at once and closes the connection, out of step
    // now; the next command logs in again and goes back to the directory first, so a relative
    // name means the same file as before.
    void abortThenTheNextCommandReopens()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        // Two directory changes are answered; the third line, the command to be aborted, gets no
        // answer before the client gives up.
        server.expect().reply("250 ok").expect().reply("250 ok").expect().delay(3000);  // no answer
        server.acceptAgain();
        scriptLogin(server);
        server.expect().reply("250 ok").expect().reply("250 ok").expect().reply("200 flashing");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // One absolute step and one relative to it. After the new log-in both must be repeated in
        // this order, because "BIOS" alone would be looked up in whatever directory the server
        // starts in.
        awaitTask(client.changeDir(QStringLiteral("/C/")));
        awaitTask(client.changeDir(QStringLiteral("BIOS")));
        // Set before the command is awaited, so that it fires inside the event loop that awaitTask
        // runs.
        QTimer::singleShot(200, [&client] { client.abort(); });
        QElapsedTimer clock;
        clock.start();
        bool aborted = false;
        try {
            awaitTask(client.sendCommand(QStringLiteral("FORMAT C:")));
        } catch (const Failure& f) {
            // Reported is false for an abort; this is how a caller can tell that the user ended
            // the command and that no message is due.
            aborted = f.kind() == Failure::Kind::Aborted && !f.reported();
        }
        QVERIFY(aborted);
        // Well below the 30 second limit from prepare, so the abort and not the time limit ended
        // the wait.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!client.isConnected());
        // No log-in is called here: after an abort the command itself connects, logs in and goes
        // back to the directory before it is sent.
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("FLASHBIOS x.bin"))), 200);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.controlConnections(), 2);
        const Lines where{"CWD /C/\r\n", "CWD BIOS\r\n"};
        QCOMPARE(server.lines(), LoginLines + where + Lines{"FORMAT C:\r\n"} + LoginLines + where + Lines{"FLASHBIOS x.bin\r\n"});
    }

    void alreadyConnectedClosesTheConnection()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        server.acceptAgain();
        scriptLogin(server);
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // The refused call also closes the connection that was open. That is why the third call
        // below succeeds, and why the server is scripted to accept twice.
        QCOMPARE(failureOf([&] { awaitTask(client.connectAndLogin()); }), QStringLiteral("Already connected."));
        QVERIFY(!client.isConnected());
        awaitTask(client.connectAndLogin());
        QVERIFY(client.isConnected());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.lines(), LoginLines + LoginLines);
        QCOMPARE(server.controlConnections(), 2);
    }

    void disconnectSendsNothing()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // Closes the socket without a QUIT line; the record below must end with the log-in.
        client.disconnect();
        QVERIFY(!client.isConnected());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // Gives a line sent by mistake time to arrive before the record is compared.
        QTest::qWait(100);
        QCOMPARE(server.lines(), LoginLines);
        // Unlike after an abort, a command after disconnect() does not log in again but fails.
        QCOMPARE(failureOf([&] { awaitTask(client.sendCommand(QStringLiteral("syst"))); }),
                 QStringLiteral("Connection Closed Gracefully."));
    }

    void commandsBeforeConnect_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("change directory") << 0;
        QTest::newRow("send command") << 1;
        QTest::newRow("get file") << 2;
        QTest::newRow("put file") << 3;
    }

    void commandsBeforeConnect()
    {
        QFETCH(int, operation);
        CommandFtpClient client;
        const QString local = m_dir.filePath(QStringLiteral("before%1.ini").arg(operation));
        // A put opens the local file before it looks at the connection, so the file has to exist;
        // otherwise the failure would be about the file.
        if (operation == 3) {
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The order has to match the numbers of the data rows, since operation is the index.
        const std::function<void()> calls[] = {
            [&] { awaitTask(client.changeDir(QStringLiteral("/"))); },
            [&] { awaitTask(client.sendCommand(QStringLiteral("execute a.xbe"))); },
            [&] { awaitTask(getFileAt(client, QStringLiteral("/evox.ini"), local)); },
            [&] { awaitTask(putFileAt(client, local, QStringLiteral("/evox.ini"))); },
        };
        QCOMPARE(failureOf(calls[operation]), QStringLiteral("Connection Closed Gracefully."));
        // A failed get still leaves the file it created.
        if (operation == 2)
            QCOMPARE(QFile(local).size(), 0);
    }

    void changeDirAndSendCommand()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().reply("250 ok").expect().reply("550 nope").expect().reply("502 what").expect().reply("200 OK");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        awaitTask(client.changeDir(QStringLiteral("/E/Apps dir/")));
        // An empty path is sent as "CWD " with its blank and left for the server to judge. The
        // refusal arrives as a failure, because changeDir throws on a bad reply.
        QCOMPARE(failureOf([&] { awaitTask(client.changeDir(QString())); }), QStringLiteral("550 nope"));
        // sendCommand hands any reply code back as its result, so a 502 is a return value here and
        // no failure.
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("execute default.xbe"))), 502);
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("FORMAT C:"))), 200);
        QVERIFY(client.isConnected());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        const Lines expected = LoginLines + Lines{"CWD /E/Apps dir/\r\n", "CWD \r\n", "execute default.xbe\r\n", "FORMAT C:\r\n"};
        QCOMPARE(server.lines(), expected);
    }

    void consoleClosesInsteadOfAnswering()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().drop();
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // The server hangs up after it has read the command. That is a graceful close, with a
        // message different from the one for a reset.
        QCOMPARE(failureOf([&] { awaitTask(client.sendCommand(QStringLiteral("execute default.xbe"))); }),
                 QStringLiteral("Connection Closed Gracefully."));
        QVERIFY(!client.isConnected());
        // A connection lost this way is not reopened by the next command, in contrast to one ended
        // by abort().
        QCOMPARE(failureOf([&] { awaitTask(client.sendCommand(QStringLiteral("FORMAT C:"))); }),
                 QStringLiteral("Connection Closed Gracefully."));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    void consoleResetsInsteadOfAnswering()
    {
        ResettingServer server;
        CommandFtpClient client;
        // Set by hand, since prepare wants a recording server. No user or password is needed: this
        // server answers any line.
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(server.port());
        client.setIdleTimeout(30000);
        awaitTask(client.connectAndLogin());
        // The RST reaches the client as a socket error, reported by number and text, and not as a
        // graceful close.
        QCOMPARE(failureOf([&] { awaitTask(client.sendCommand(QStringLiteral("execute default.xbe"))); }),
                 QStringLiteral("Socket Error # 10054\nConnection reset by peer."));
        QVERIFY(!client.isConnected());
    }

    // A close while idle is not noticed until the next exchange.
    void closeWhileIdleNoticedOnUse()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        // The server hangs up straight after the last log-in reply, without waiting for a line.
        server.drop();
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // Makes sure the server has closed its end; the wait after it lets the event loop come
        // across the close.
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QTest::qWait(100);  // the event loop may see the close; the client must not care
        QVERIFY(client.isConnected());
        QCOMPARE(failureOf([&] { awaitTask(client.sendCommand(QStringLiteral("FORMAT E:"))); }),
                 QStringLiteral("Connection Closed Gracefully."));
        QVERIFY(!client.isConnected());
    }

    void lineBreaksInArgumentsAreRefused_data()
    {
        QTest::addColumn<QString>("argument");
        // Sent as it is, this would end the line early and turn "DELE x" into a command of its
        // own.
        QTest::newRow("CR LF") << QStringLiteral("a\r\nDELE x");
        QTest::newRow("LF") << QStringLiteral("a\nb");
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    }

    void lineBreaksInArgumentsAreRefused()
    {
        QFETCH(QString, argument);
        RecordingFtpServer server;
        scriptLogin(server);
        // One line is scripted after the log-in. If a refused call did send something, it would
        // take this reply, and the recorded lines would no longer match.
        server.expect().reply("200 ok");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        QVERIFY(failureOf([&] { awaitTask(client.sendCommand(argument)); }) != QStringLiteral("<none>"));
        QVERIFY(failureOf([&] { awaitTask(client.changeDir(argument)); }) != QStringLiteral("<none>"));
        QVERIFY(failureOf([&] { awaitTask(getFileAt(client, argument, m_dir.filePath(QStringLiteral("x")))); })
                != QStringLiteral("<none>"));
        // The arguments are turned down before anything is sent, so the connection is still in
        // step and there is no reason to close it.
        QVERIFY(client.isConnected());
        awaitTask(client.sendCommand(QStringLiteral("noop")));  // still in step
        QCOMPARE(client.lastReplyText(), QStringLiteral("200 ok"));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.lines(), LoginLines + Lines{"noop\r\n"});
    }

    // The closing reply and the announced size decide; the local file keeps what arrived.
    void getFile_data()
    {
        QTest::addColumn<bool>("ascii");              // "type A" chosen before
        QTest::addColumn<QByteArray>("opening");      // the reply to retr
        QTest::addColumn<int>("sent");                // bytes of the 1000-byte file sent
        QTest::addColumn<QByteArrayList>("finalReplies");
        QTest::addColumn<QString>("failure");
        const QByteArray announced = "150 Opening BINARY mode data connection for evox.ini (1000 bytes).";
        QTest::newRow("226") << false << QByteArray("150 opening") << 1000 << QByteArrayList{"226 done"} << "<none>";
        QTest::newRow("250") << false << QByteArray("150 opening") << 1000 << QByteArrayList{"250 done"} << "<none>";
        QTest::newRow("225") << false << QByteArray("150 opening") << 1000 << QByteArrayList{"225 done"} << "<none>";
        QTest::newRow("226, whole announced file") << false << announced << 1000 << QByteArrayList{"226 done"} << "<none>";
        // One byte more than announced fails the transfer although the server reports success.
        QTest::newRow("226, more than announced")
            << false << QByteArray("125 sending 999 bytes") << 1000 << QByteArrayList{"226 done"}
            << "Received 1000 bytes where 999 were announced.";
        // The same numbers pass in ASCII mode, where line ends may be converted on the way and the
        // count says nothing about the file.
        QTest::newRow("226, more than announced in ASCII")
            << true << QByteArray("125 sending 999 bytes") << 1000 << QByteArrayList{"226 done"} << "<none>";
        // A 226 alone is not believed: 100 bytes arrived of the 1000 announced, so the get fails
        // with both numbers.
        QTest::newRow("226, cut off") << false << announced << 100 << QByteArrayList{"226 done"}
                                      << "Connection closed before the whole file arrived: 100 of 1000 bytes";
        // The size is found without parentheses around it as well, and a data connection that
        // brings nothing is checked in the same way.
        QTest::newRow("226, nothing arrived") << false << QByteArray("150 1000 bytes follow") << 0
                                              << QByteArrayList{"226 done"}
                                              << "Connection closed before the whole file arrived: 0 of 1000 bytes";
        // The size stated last counts, not a name that looks like one.
        QTest::newRow("226, whole file, size-like name")
            << false << QByteArray("150 Opening BINARY mode data connection for 4096 bytes.ini (1000 bytes).") << 1000
            << QByteArrayList{"226 done"} << "<none>";
        QTest::newRow("226, cut off in ASCII") << true << announced << 100 << QByteArrayList{"226 done"} << "<none>";
        // Some servers send 426 and then 226. If every announced byte is there, the 226 decides
        // and the get succeeds.
        QTest::newRow("426 then 226, whole announced file")
            << false << announced << 1000 << QByteArrayList{"426 aborted", "226 closed"} << "<none>";
        // With bytes missing the 426 is what gets reported, not the 226 that followed it.
        QTest::newRow("426 then 226, cut off")
            << false << announced << 100 << QByteArrayList{"426 aborted", "226 closed"} << "426 aborted";
        // With no announced size nothing proves the file whole, so the 426 stands even though all
        // 1000 bytes came.
        QTest::newRow("426 then 226, nothing announced")
            << false << QByteArray("150 opening") << 1000 << QByteArrayList{"426 aborted", "226 closed"} << "426 aborted";
        // Only a 226 can make up for a 426. The 250 behind it is reported as the failure, although
        // 250 alone closes a transfer well.
        QTest::newRow("426 then 250") << false << announced << 1000 << QByteArrayList{"426 aborted", "250 closed"}
                                      << "250 closed";
        // Judged at once, not after the time limit; the next command gets its own reply.
        QTest::newRow("lone 426, whole announced file") << false << announced << 1000 << QByteArrayList{"426 aborted"}
                                                        << "426 aborted";
        QTest::newRow("451") << false << announced << 100 << QByteArrayList{"451 local error"} << "451 local error";
        // A 2xx code is not enough: among these rows 225, 226 and 250 close a transfer, and 200
        // counts as a failure with its own text.
        QTest::newRow("200 is no closing reply") << false << QByteArray("150 opening") << 1000
                                                 << QByteArrayList{"200 done"} << "200 done";
    }

    void getFile()
    {
        QFETCH(bool, ascii);
        QFETCH(QByteArray, opening);
        QFETCH(int, sent);
        QFETCH(QByteArrayList, finalReplies);
        QFETCH(QString, failure);
        // CR LF, a lone LF, a lone CR, a control byte and 0xFF are all in it, so any conversion on
        // the way would show. It is padded to 1000 bytes, the size the replies announce.
        const QByteArray content = QByteArray("[Menu]\r\nItem=\"C:\\a.xbe\"\n\x01\xff\r").leftJustified(1000, 'x');
        RecordingFtpServer server;
        scriptLogin(server);
        if (ascii)
            server.expect().reply("200 type A");
        server.expect().reply("200 PORT ok").expect().reply(opening).sendData(content.left(sent));
        for (const QByteArray& reply : finalReplies)
            server.reply(reply);
        // If the client left a closing reply unread, the noop below would be answered with that
        // one instead of this text.
        server.expect().reply("200 still here");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        if (ascii)
            QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("type A"))), 200);
        // The row's tag in the name gives every row a fresh file; an existing one would be
        // refused.
        const QString local = m_dir.filePath(QStringLiteral("get-%1.ini").arg(QTest::currentDataTag()));
        QCOMPARE(failureOf([&] { awaitTask(getFileAt(client, QStringLiteral("/C/evox.ini"), local)); }), failure);
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Whatever arrived stays in the local file, also when the get failed: with 100 bytes sent
        // it holds exactly these 100.
        QCOMPARE(file.readAll(), content.left(sent));
        awaitTask(client.sendCommand(QStringLiteral("noop")));
        QCOMPARE(client.lastReplyText(), QStringLiteral("200 still here"));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // Skips the four log-in lines and, in ASCII rows, the type command. PORT, retr and noop
        // remain.
        const Lines lines = server.lines().mid(ascii ? 5 : 4);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(isPortLine(lines[0]), lines[0].constData());
        QCOMPARE(lines[1], QByteArray("retr /C/evox.ini\r\n"));
    }

    // A full disk shows in a write in the middle of the file or only when the last buffered
    // bytes go out; either way the get fails and the client stays in step with the server.
    void getFileOntoFullDisk_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("room");
        // The 1000 bytes fit into the file's write buffer, so the limit of 100 is not hit until
        // the buffer is flushed. A client that ignored the result of that flush would report
        // success.
        QTest::newRow("last bytes flushed at the end") << qint64(1000) << qint64(100);
        // More than the buffer holds, so a write fails while data is still arriving.
        QTest::newRow("in the middle") << qint64(300000) << qint64(100000);
    }

    void getFileOntoFullDisk()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, room);
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().reply("200 PORT ok").expect().reply("150 opening").sendGeneratedData(size).reply("226 done");
        server.expect().reply("200 still here");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        const QString local = m_dir.filePath(QStringLiteral("full-%1.bin").arg(QTest::currentDataTag()));
        QString failure;
        {
            // The limit holds only inside this block, so the rest of the test can write files
            // again.
            FileSizeLimit limit{rlim_t(room)};
            QVERIFY(limit.active());
            failure = failureOf([&] { awaitTask(getFileAt(client, QStringLiteral("big.bin"), local)); });
        }
        QCOMPARE(failure, QStringLiteral("Stream write error"));
        QVERIFY(QFile(local).size() <= room);
        // The noop gets its own reply, so the rest of the transfer, including its 226, was dealt
        // with after the write had failed.
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("noop"))), 200);
        QCOMPARE(client.lastReplyText(), QStringLiteral("200 still here"));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    // A reset data connection is a socket error, whatever the server says afterwards; the
    // client stays in step with the server's replies.
    void getFileOverResetDataConnection()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        // The few bytes are followed by a reset, so the client sees a broken connection and not
        // the end of the data.
        server.expect().reply("200 PORT ok").expect().reply("150 opening").sendDataThenReset("partial");
        server.reply("426 aborted");
        server.expect().reply("200 still here");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        const QString local = m_dir.filePath(QStringLiteral("reset.ini"));
        // The socket error is reported and the 426 is not, yet the 426 must still be read, or the
        // noop below would receive it.
        QCOMPARE(failureOf([&] { awaitTask(getFileAt(client, QStringLiteral("evox.ini"), local)); }),
                 QStringLiteral("Socket Error # 10054\nConnection reset by peer."));
        QVERIFY(QFile::exists(local));
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("noop"))), 200);
        QCOMPARE(client.lastReplyText(), QStringLiteral("200 still here"));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    void getFileRefusedLeavesEmptyFile()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().reply("200 PORT ok").expect().reply("550 /E/evox.ini: no such file");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        const QString local = m_dir.filePath(QStringLiteral("refused.ini"));
        QCOMPARE(failureOf([&] { awaitTask(getFileAt(client, QStringLiteral("/E/evox.ini"), local)); }),
                 QStringLiteral("550 /E/evox.ini: no such file"));
        // The local file is created before retr is sent, so a refusal leaves it behind with no
        // bytes in it.
        QVERIFY(QFile::exists(local));
        QCOMPARE(QFile(local).size(), 0);
        QVERIFY(client.isConnected());
        // The file it left behind now refuses the next get before anything is sent.
        QCOMPARE(failureOf([&] { awaitTask(getFileAt(client, QStringLiteral("/E/evox.ini"), local)); }),
                 QStringLiteral("Destination file already exists."));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // Four log-in lines, PORT and retr. The second get added none.
        QCOMPARE(server.lines().size(), 6);
    }

    void failuresTellTheirKind_data()
    {
        using Kind = Failure::Kind;
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        // Whether the server hung up behind its reply. True permits the claim but does not demand
        // it, because the hang-up may arrive later than the reply.
        QTest::addColumn<bool>("serverClosed");
        QTest::newRow("refused") << "refused" << int(Kind::Refused) << 550 << false;
        // The server answers 500 and then hangs up. The reply has already told what went wrong, so
        // the kind is Refused and not ConnectionLost.
        QTest::newRow("a session that died") << "oops" << int(Kind::Refused) << 500 << true;
        // Where no reply is to blame, the reply code is 0.
        QTest::newRow("closed instead of an answer") << "drop" << int(Kind::ConnectionLost) << 0 << false;
        QTest::newRow("data connection reset") << "reset" << int(Kind::ConnectionLost) << 0 << false;
        QTest::newRow("silent") << "silent" << int(Kind::TimedOut) << 0 << false;
    }
    void failuresTellTheirKind()
    {
        QFETCH(QString, script);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(bool, serverClosed);
        RecordingFtpServer server;
        scriptLogin(server);
        // Each script covers only what follows the log-in. In the silent one the server answers
        // PORT and then says nothing for 3000 ms, ten times the client's limit.
        if (script == "refused")
            server.expect().reply("200 PORT ok").expect().reply("550 no such file");
        else if (script == "oops")
            server.expect().reply("500 OOPS: child died").drop();
        else if (script == "drop")
            server.expect().drop();
        else if (script == "reset")
            server.expect().reply("200 PORT ok").expect().reply("150 opening").sendDataThenReset("partial").reply("426 aborted");
        else if (script == "silent")
            server.expect().reply("200 PORT ok").expect().delay(3000);
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // Set after the log-in, so that the short limit applies to the get alone.
        client.setIdleTimeout(300);
        std::optional<Failure> failure;
        try {
            awaitTask(getFileAt(client, QStringLiteral("evox.ini"), m_dir.filePath(QStringLiteral("kind-") + script + QStringLiteral(".ini"))));
        } catch (const Failure& f) {
            failure = f;
        }
        QVERIFY(failure);
        QCOMPARE(int(failure->kind()), kind);
        QCOMPARE(failure->replyCode(), code);
        // The hang-up after the reply may not be heard yet: only ever claimed when it was.
        if (failure->serverClosed())
            QVERIFY(serverClosed);
    }

    void getLargeFile()
    {
        // Three MiB and 17 bytes, 3145745 in all: many reads and a last one that does not fill a
        // block.
        const qint64 size = 3 * 1024 * 1024 + 17;
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().reply("200 PORT ok").expect().reply("150 opening").sendGeneratedData(size).reply("226 done");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        const QString local = m_dir.filePath(QStringLiteral("large.bin"));
        awaitTask(getFileAt(client, QStringLiteral("big.bin"), local));
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == RecordingFtpServer::generatedBytes(size));
    }

    void putFile_data()
    {
        QTest::addColumn<QByteArrayList>("finalReplies");
        QTest::addColumn<QString>("failure");
        QTest::newRow("226") << QByteArrayList{"226 stored"} << "<none>";
        QTest::newRow("250") << QByteArrayList{"250 stored"} << "<none>";
        // Nobody can tell whether the whole file arrived before the data connection broke.
        QTest::newRow("426 then 226") << QByteArrayList{"426 aborted", "226 closed"} << "426 aborted";
        // When the second reply is a refusal too, it is the later one that is reported.
        QTest::newRow("426 then 451") << QByteArrayList{"426 aborted", "451 closed"} << "451 closed";
        // No second reply follows. The client must not hold out for one until its time limit and
        // then report a timeout instead of the 426.
        QTest::newRow("lone 426") << QByteArrayList{"426 aborted"} << "426 aborted";
        QTest::newRow("452") << QByteArrayList{"452 disk full"} << "452 disk full";
        QTest::newRow("552") << QByteArrayList{"552 disk full"} << "552 disk full";
    }

    void putFile()
    {
        QFETCH(QByteArrayList, finalReplies);
        QFETCH(QString, failure);
        // 200008 bytes with a readable start; the generated part makes lost or swapped blocks show
        // up.
        const QByteArray content = QByteArray("[Menu]\r\n") + RecordingFtpServer::generatedBytes(200000);
        const QString local = m_dir.filePath(QStringLiteral("put-%1.ini").arg(QTest::currentDataTag()));
        {
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().reply("200 PORT ok").expect().reply("150 send it").receiveData();
        for (const QByteArray& reply : finalReplies)
            server.reply(reply);
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        QCOMPARE(failureOf([&] { awaitTask(putFileAt(client, local, QStringLiteral("/C/Evox dir/evox.ini"))); }), failure);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // The server received everything in all rows, so whether the put succeeds depends on the
        // closing replies alone.
        QCOMPARE(server.receivedData(), Lines{content});
        const Lines lines = server.lines();
        QCOMPARE(lines.size(), 6);
        QVERIFY(isPortLine(lines[4]));
        // The blanks in the remote path are sent as they are, without quotes; the rest of the line
        // is the name.
        QCOMPARE(lines[5], QByteArray("STOR /C/Evox dir/evox.ini\r\n"));
        QVERIFY(QFile::exists(local));
    }

    // A local file that cannot be read is no empty file: the server is told by a reset data
    // connection, so it does not keep a cut-off file as the whole one.
    void putUnreadableFile()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().reply("200 PORT ok").expect().reply("150 send it").receiveData().reply("426 cut off");
        server.expect().reply("200 still here");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // Opens as a regular file of size 0 and fails every read (EIO at address 0).
        QCOMPARE(failureOf([&] { awaitTask(putFileAt(client, QStringLiteral("/proc/self/mem"), QStringLiteral("evox.ini"))); }),
                 QStringLiteral("Stream read error"));
        // The 426 that answers the reset was read as part of the failed put, so the noop gets the
        // reply meant for it.
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("noop"))), 200);
        QCOMPARE(client.lastReplyText(), QStringLiteral("200 still here"));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.receivedData(), Lines{QByteArray()});
        // One reset and one data connection without bytes: an orderly close would have told the
        // server that an empty file was complete.
        QCOMPARE(server.dataConnectionsReset(), 1);
    }

    void putMissingFile()
    {
        // This client never connects, yet the failure names the file: the local file is opened
        // before the connection is looked at.
        CommandFtpClient client;
        const QString local = m_dir.filePath(QStringLiteral("missing.ini"));
        QCOMPARE(failureOf([&] { awaitTask(putFileAt(client, local, QStringLiteral("evox.ini"))); }),
                 QStringLiteral("Cannot open file ") + local);
    }

    // The editors fetch and send their working copies through the folder they entered.
    void getFileIntoFolder_data()
    {
        QTest::addColumn<QString>("already");  // what is at the name before: "", "file", "link"
        QTest::addColumn<QString>("failure");
        QTest::newRow("fresh") << "" << "<none>";
        QTest::newRow("a file there") << "file" << "Destination file already exists.";
        // Never written through, wherever it points.
        QTest::newRow("a dangling link there") << "link" << "Destination file already exists.";
    }
    void getFileIntoFolder()
    {
        QFETCH(QString, already);
        QFETCH(QString, failure);
        const QByteArray content = QByteArray("[Menu]\r\n") + RecordingFtpServer::generatedBytes(100000);
        QTemporaryDir local;
        QTemporaryDir elsewhere;
        if (already == "file") {
            QFile file(local.filePath("evox.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine");
        } else if (already == "link") {
            // The target is never created, so the link dangles. A check that follows links would
            // call the name free, and a write would then create the file elsewhere.
            QVERIFY(QFile::link(elsewhere.filePath("target.ini"), local.filePath("evox.ini")));
        }
        RecordingFtpServer server;
        scriptLogin(server);
        // The transfer is scripted for the fresh name alone. In the other rows the noop has to be
        // the first line after the log-in, so a PORT sent too early would fail the script. The
        // pattern "PORT *" allows for the changing port number.
        if (failure == "<none>")
            server.expect("PORT *").reply("200 PORT ok").expect("retr /C/evox.ini").reply("150 opening")
                .sendData(content).reply("226 done");
        server.expect("noop").reply("200 still here");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        const LocalFolder folder = LocalFolder::open(local.path());
        QCOMPARE(failureOf([&] { awaitTask(client.getFile(QStringLiteral("/C/evox.ini"), folder, "evox.ini")); }), failure);
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("noop"))), 200);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QFile file(local.filePath("evox.ini"));
        // The link must still be a link, and nothing may have been created where it points.
        if (already == "link") {
            QVERIFY(QFileInfo(local.filePath("evox.ini")).isSymLink());
            QVERIFY(!QFileInfo::exists(elsewhere.filePath("target.ini")));
        } else {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == (already == "file" ? QByteArray("mine") : content));
        }
    }

    void getFileIntoAFolderThatTakesNothing()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // Opening a folder that does not exist raises nothing here; the failure comes from the
        // getFile that uses it and names the full path.
        const LocalFolder missing = LocalFolder::open(m_dir.filePath(QStringLiteral("gone")));
        QCOMPARE(failureOf([&] { awaitTask(client.getFile(QStringLiteral("/C/evox.ini"), missing, "evox.ini")); }),
                 QStringLiteral("Cannot create file ") + m_dir.filePath(QStringLiteral("gone/evox.ini")));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // Nothing beyond the log-in was sent: the local file comes first, and without it no data
        // connection is asked for.
        QCOMPARE(server.lines(), LoginLines);
    }

    void putFileFromFolder_data()
    {
        QTest::addColumn<QString>("kind");  // of the entry at the name: "file", "link", "fifo", "none"
        QTest::newRow("file") << "file";
        QTest::newRow("link to a file") << "link";
        // Refused at once, not waited on for a writer.
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("missing") << "none";
    }
    void putFileFromFolder()
    {
        QFETCH(QString, kind);
        const QByteArray content = QByteArray("[Menu]\r\n") + RecordingFtpServer::generatedBytes(200000);
        QTemporaryDir local;
        QTemporaryDir elsewhere;
        const QString path = local.filePath("evox.ini");
        // For the link row the content lies in another folder, so that the name in the opened
        // folder is nothing but a link.
        const QString real = kind == "link" ? elsewhere.filePath("evox.ini") : path;
        if (kind == "file" || kind == "link") {
            QFile file(real);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        if (kind == "link")
            QVERIFY(QFile::link(real, path));
        // Opening a FIFO for reading normally blocks until a writer appears, and this test has
        // none. A client that opened it that way would hang here.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        RecordingFtpServer server;
        scriptLogin(server);
        if (kind == "file")
            server.expect("PORT *").reply("200 PORT ok").expect("STOR /C/evox.ini").reply("150 send it").receiveData()
                .reply("226 stored");
        server.expect("noop").reply("200 still here");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        const LocalFolder folder = LocalFolder::open(local.path());
        // Only the plain file is sent. The link is refused although its target exists and can be
        // read, with the same message as for a missing file.
        QCOMPARE(failureOf([&] { awaitTask(client.putFile(folder, "evox.ini", QStringLiteral("/C/evox.ini"))); }),
                 kind == "file" ? QStringLiteral("<none>") : QStringLiteral("Cannot open file ") + path);
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("noop"))), 200);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // No data connection was made in the refused rows: the list is empty, which is not the
        // same as one empty file.
        QCOMPARE(server.receivedData(), kind == "file" ? Lines{content} : Lines{});
    }

    // Abort in the middle of the data ends a transfer at once as the user's Abort, which no
    // window reports; the next command logs in again.
    void abortDuringTransfer_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("get") << true;
        QTest::newRow("put") << false;
    }
    void abortDuringTransfer()
    {
        QFETCH(bool, download);
        QTemporaryDir local;
        if (!download) {
            QFile file(local.filePath("evox.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 64 MiB is far more than the socket buffers take. While the server is not reading,
            // the upload is certain to be still under way when the abort comes.
            file.write(RecordingFtpServer::generatedBytes(64 << 20));
        }
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect("PORT *").reply("200 PORT ok");
        // The get is fed in 200 small pieces with pauses between them and the put meets a server
        // that stalls, so in both rows the abort after 300 ms falls into the data phase.
        if (download)
            server.expect("retr /C/evox.ini").reply("150 opening").sendDataInPieces(QList<QByteArray>(200, QByteArray(1000, 'r')), 50);
        else
            server.expect("STOR /C/evox.ini").reply("150 send it").receiveDataAfterStall(2000);
        server.acceptAgain();
        scriptLogin(server);
        server.expect("noop").reply("200 still here");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        QTimer::singleShot(300, [&client] { client.abort(); });
        QElapsedTimer clock;
        clock.start();
        const LocalFolder folder = LocalFolder::open(local.path());
        // Kept outside the try so that the checks run after the catch; it stays empty if the
        // transfer ended without a failure.
        std::optional<Failure> ended;
        try {
            if (download)
                awaitTask(client.getFile(QStringLiteral("/C/evox.ini"), folder, "evox.ini"));
            else
                awaitTask(client.putFile(folder, "evox.ini", QStringLiteral("/C/evox.ini")));
        } catch (const Failure& failure) {
            ended = failure;
        }
        QVERIFY(ended);
        QCOMPARE(int(ended->kind()), int(Failure::Kind::Aborted));
        QVERIFY(!ended->reported());
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // The client logs in again by itself for this command, which makes the second control
        // connection counted below.
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("noop"))), 200);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.controlConnections(), 2);
    }

    // Only the control connection's peer may open the data connection.
    void foreignDataConnectionIsClosed()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().reply("200 PORT ok").expect().reply("150 opening")
            .foreignDataConnection("127.0.0.2").sendData("real").reply("226 done");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        const QString local = m_dir.filePath(QStringLiteral("peer.ini"));
        awaitTask(getFileAt(client, QStringLiteral("evox.ini"), local));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.foreignConnectionsClosed(), 1);
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Only the data of the real connection is in the file; nothing was taken from the
        // stranger's.
        QCOMPARE(file.readAll(), QByteArray("real"));
    }

    void refusedDataConnectionReportsTheReply_data()
    {
        QTest::addColumn<bool>("sameSegment");
        QTest::newRow("refusal on its own") << false;
        // Already read along with the 150: must not be waited for on the socket.
        QTest::newRow("refusal right behind 150") << true;
    }

    void refusedDataConnectionReportsTheReply()
    {
        QFETCH(bool, sameSegment);
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().reply("200 PORT ok").expect();
        // In the first form both replies are written in one piece, so the 425 may already be in
        // the client's buffer when it starts to wait for data. In the second it arrives during
        // that wait.
        if (sameSegment)
            server.replyRaw("150 opening\r\n425 Can't open data connection.\r\n");
        else
            server.reply("150 opening").refuseDataConnection();
        server.expect().reply("200 ok");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        const QString local = m_dir.filePath(QStringLiteral("refused-%1").arg(QTest::currentDataTag()));
        // The 425 ends the wait for a data connection that will not come; without that the get
        // would fail with a timeout after 30 seconds.
        QCOMPARE(failureOf([&] { awaitTask(getFileAt(client, QStringLiteral("evox.ini"), local)); }),
                 QStringLiteral("425 Can't open data connection."));
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("noop"))), 200);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    // A console that echoes the password never gets it into a failure report.
    void passwordMaskedInFailures_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("refusal");
        // The word is here twice, once as the directory's name and once as the password. Both are
        // masked, since the replacement goes by the text alone.
        QTest::newRow("change directory") << 0 << QByteArray("550 /secret/: no such directory (user bob, pass secret)");
        QTest::newRow("get file") << 1 << QByteArray("550 secret");
        QTest::newRow("put file closing reply") << 2 << QByteArray("452 no room for secret");
    }

    void passwordMaskedInFailures()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, refusal);
        const QString local = m_dir.filePath(QStringLiteral("masked-%1.ini").arg(operation));
        // Only the put reads a local file. The get needs the name to be free, so nothing may be
        // created for it.
        if (operation == 2) {
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        RecordingFtpServer server;
        scriptLogin(server);
        if (operation == 0)
            server.expect().reply(refusal);
        else if (operation == 1)
            server.expect().reply("200 PORT ok").expect().reply(refusal);
        else
            server.expect().reply("200 PORT ok").expect().reply("150 send").receiveData().reply(refusal);
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        const std::function<void()> calls[] = {
            [&] { awaitTask(client.changeDir(QStringLiteral("/secret/"))); },
            [&] { awaitTask(getFileAt(client, QStringLiteral("evox.ini"), local)); },
            [&] { awaitTask(putFileAt(client, local, QStringLiteral("evox.ini"))); },
        };
        const QString failure = failureOf(calls[operation]);
        // The expected text is worked out from the server's reply: "550 secret" has to become "550
        // ****", with everything else unchanged.
        QCOMPARE(failure, QString::fromLatin1(refusal).replace(QStringLiteral("secret"), QStringLiteral("****")));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    // A reply must be whole within the time limit counted from its command, and not without end.
    void endlessReplies_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("failure");
        // Every line arrives well within the limit, but the reply as a whole does not. The limit
        // must not start afresh with each line.
        QTest::newRow("a line every 50 ms for 60 s") << QByteArray("trickle") << "Socket Error # 10060\nConnection timed out.";
        QTest::newRow("10,001 lines") << QByteArray("lines") << "Reply longer than 10000 lines.";
        QTest::newRow("over 1 MiB") << QByteArray("bytes") << "Reply longer than 1048576 bytes.";
        QTest::newRow("10,000 lines in time") << QByteArray("most lines") << "<none>";
    }

    void endlessReplies()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, failure);
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect();
        if (kind == "trickle") {
            // Far longer than the test waits.
            for (int i = 0; i < 1200; ++i)
                server.replyRaw("211-still talking\r\n").delay(50);
            server.reply("211 done");
        } else if (kind == "bytes") {
            // One line is 4 + 60000 + 2 = 60006 bytes, and 18 of them make 1080108, just over the
            // 1048576 allowed; 17 would stay below. Twenty lines in all are far from the limit on
            // their number.
            const QByteArray line = "211-" + QByteArray(60000, 'x') + "\r\n";
            server.replyRaw("211-start\r\n" + line.repeated(18) + "211 done\r\n");
        } else {
            // The first and the last line are counted too, hence the lines - 2 in between. 10000
            // is the largest number that passes and 10001 the first that fails.
            const int lines = kind == "lines" ? 10001 : 10000;
            server.replyRaw("211-start\r\n" + QByteArray("more\r\n").repeated(lines - 2) + "211 done\r\n");
        }
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // Only the trickle is about time; for the others the limit only has to stay out of the way.
        client.setIdleTimeout(kind == "trickle" ? 1000 : 60000);
        QCOMPARE(failureOf([&] { awaitTask(client.sendCommand(QStringLiteral("stat"))); }), failure);
        // After a reply that was given up the rest of it could still arrive, so the connection is
        // closed; the reply that just fits leaves it open.
        QCOMPARE(client.isConnected(), failure == QStringLiteral("<none>"));
    }

    // Connections from another host are turned away and do not count as traffic: knocks that go
    // on for longer than the limit do not keep the get waiting for the console's connection.
    void knocksDoNotStretchTheWait()
    {
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().reply("200 PORT ok").expect().reply("150 opening");
        // The knocks go on far longer than the test waits.
        for (int i = 0; i < 240; ++i)
            server.foreignDataConnection("127.0.0.2").delay(250);
        // The real data follows only after all the knocks, 240 * 250 ms = 60 s, so the get cannot
        // succeed within its limit.
        server.sendData("late").reply("226 done");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // Several knocks fall into these two seconds. If each one restarted the clock, the wait
        // would last as long as the knocking.
        client.setIdleTimeout(2000);
        const QString local = m_dir.filePath(QStringLiteral("knocked.ini"));
        QCOMPARE(failureOf([&] { awaitTask(getFileAt(client, QStringLiteral("evox.ini"), local)); }),
                 QStringLiteral("Socket Error # 10060\nConnection timed out."));
        QVERIFY(!client.isConnected());
        // At least one stranger was turned away, so the timeout did not come about merely because
        // nobody knocked.
        QVERIFY(server.foreignConnectionsClosed() >= 1);
    }

    void socketErrors()
    {
        // Connection refused: a port nobody listens on.
        const ClosedPort closed;
        // Without a port to use, the check below would test something other than a refused
        // connection.
        QVERIFY(closed.port());
        CommandFtpClient client;
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(closed.port());
        QCOMPARE(failureOf([&] { awaitTask(client.connectAndLogin()); }),
                 QStringLiteral("Socket Error # 10061\nConnection refused."));
        QVERIFY(!client.isConnected());

        // A server that stops answering.
        RecordingFtpServer server;
        scriptLogin(server);
        server.expect().delay(120000);  // no answer while the test lasts
        server.start();
        // The same client is pointed at the new server: a connect that failed leaves it fit for
        // another try.
        prepare(client, server);
        awaitTask(client.connectAndLogin());
        // Shortened after the log-in, so the wait for the missing answer lasts about a second and
        // not 30.
        client.setIdleTimeout(1000);
        QCOMPARE(failureOf([&] { awaitTask(client.sendCommand(QStringLiteral("execute slow.xbe"))); }),
                 QStringLiteral("Socket Error # 10060\nConnection timed out."));
        QVERIFY(!client.isConnected());
    }

    void overlongReplyLineFails()
    {
        RecordingFtpServer server;
        // With "220 " in front, the line is 14 bytes longer than the client accepts. The code at
        // its start is a good one, so only the length can make the log-in fail.
        server.replyRaw("220 " + QByteArray(CommandFtpClient::MaxLineLength + 10, 'x') + "\r\n");
        server.start();
        CommandFtpClient client;
        prepare(client, server);
        QVERIFY(failureOf([&] { awaitTask(client.connectAndLogin()); }) != QStringLiteral("<none>"));
        QVERIFY(!client.isConnected());
    }

    // Interoperability with a real FTP server.
    void againstTheConsoleSimulator()
    {
        ConsoleSimulator console;
        QVERIFY2(console.start(), qPrintable(console.error()));
        CommandFtpClient client;
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setUser(ConsoleSimulator::user());
        client.setPassword(ConsoleSimulator::password());
        client.setPort(console.ftpPort());
        awaitTask(client.connectAndLogin());

        const QString local = m_dir.filePath(QStringLiteral("sim-evox.ini"));
        awaitTask(getFileAt(client, QStringLiteral("/C/evox.ini"), local));
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The text the console holds now, kept so that the changed version can be built from it
        // and compared with what is stored after the put.
        const QByteArray original = file.readAll();
        QCOMPARE(original, console.file(QStringLiteral("C/evox.ini")));
        file.close();

        // The byte 0xE9 is not valid UTF-8 here, so it survives only if the content is passed on
        // as plain bytes.
        const QByteArray changed = original + "[Extra]\r\nKey = Value \xe9\r\n";
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(changed);
        // The close writes out the buffer; the put below opens the file by its path and would
        // otherwise miss the new lines.
        file.close();
        awaitTask(putFileAt(client, local, QStringLiteral("/C/evox.ini")));
        QCOMPARE(console.file(QStringLiteral("C/evox.ini")), changed);
        // Names are 8-bit on the wire, one byte per character.
        awaitTask(putFileAt(client, local, QString::fromLatin1("/C/caf\xe9.ini")));
        QCOMPARE(console.file(QString::fromLatin1("C/caf\xe9.ini")), changed);

        awaitTask(client.changeDir(QStringLiteral("/E/Games/Halo/")));
        // Run after the change of directory above, as the file is named without a path.
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("execute default.xbe"))), 200);
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("FORMAT X:"))), 200);
        QCOMPARE(awaitTask(client.sendCommand(QStringLiteral("FLASHBIOS my bios.bin"))), 200);
        // The rest of the text is the server's own wording, so only the code and the blank behind
        // it are compared.
        QCOMPARE(failureOf([&] { awaitTask(client.changeDir(QStringLiteral("/nowhere/"))); }).left(4), QStringLiteral("550 "));
        // The simulator's list holds the three console commands in the order sent; the log-in, the
        // transfers and the directory changes are not in it.
        QCOMPARE(console.received(),
                 (QStringList{"execute default.xbe", "FORMAT X:", "FLASHBIOS my bios.bin"}));
    }

private:
    // Shared by all slots and removed with its files when the test object is destroyed.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestCommandFtpClient)
#include "test_command_ftp_client.moc"
