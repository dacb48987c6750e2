/*
 * Drives a control channel against a scripted server on the loopback and checks which replies it
 * lets through, which bytes it sends and how it fails. Each test writes the server's script first,
 * starts the server, then opens a session and compares the channel's results with what the server
 * recorded. The log-in tests let the channel consume the greeting; the others read it themselves
 * before the first command, or it would be taken for that command's answer. Refusals,
 * interruptions and closes come back as exceptions, which a small helper turns into values the
 * tests can compare.
 */
#include "fixtures/await_task.h"
#include "fixtures/recording_ftp_server.h"
#include "ftp/ftp_control_channel.h"
#include "ftp/socket_errors.h"
#include "ftp/wait_point.h"
#include "platform/failure.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <optional>

using Lines = QList<QByteArray>;

namespace {

// Gives each failure a short text of its own, so that a test comparing a message also learns which
// failure was raised. The close report stays at its default here; the test for server closes sets
// it per row.
FtpDialect upperCaseDialect()
{
    FtpDialect d;
    // The trailing space belongs to the word: "USER " and the name "bob" go out as "USER bob\r\n".
    d.userWord = "USER ";
    d.passWord = "PASS ";
    d.socketErrorText = SocketErrors::text;
    d.closed = QStringLiteral("closed");
    d.lineBreak = QStringLiteral("line break");
    d.lineTooLong = QStringLiteral("too long");
    d.tooManyLines = QStringLiteral("too many lines");
    d.tooLarge = QStringLiteral("too large");
    d.unanswered = QStringLiteral("unanswered");
    return d;
}

// A channel on the recording server, logged in as "bob" (no password asked), with a wait point
// of its own and a record of what it told its owner.
struct Session {
    explicit Session(const FtpDialect& dialect) : channel(dialect, limitMs)
    {
        // The channel gets a pointer to the wait point, which is what lets a test interrupt a
        // command that is still waiting.
        channel.attach(&wait);
        channel.onBroken = [this] { ++broken; };
        // An interrupted wait leaves the command through this exception, so the command's caller
        // sees a failure of kind Aborted instead of a reply.
        channel.onInterrupted = [] { throw Failure::aborted(QStringLiteral("aborted")); };
    }
    // Only connects. The greeting is still unread afterwards, so a test must go on with either
    // logIn() or readReply().
    void open(const RecordingFtpServer& server)
    {
        awaitTask(channel.open(QHostAddress::LocalHost, server.port(), 10000));
    }
    // Blocks until the reply is in. With the default rule no reply code counts as a refusal, so a
    // failure from such a call has another cause, such as an interruption or a lost connection.
    FtpReply command(const QByteArray& line, ReplyRule rule = ReplyRule::any())
    {
        return awaitTask(channel.command(line, rule));
    }

    // Must stay above the channel: members are initialised in order of declaration, and the
    // channel's constructor is given this value. The wait point also stands above it, so it is
    // destroyed after the channel that points to it.
    int limitMs = 30000;
    WaitPoint wait;
    FtpControlChannel channel;
    // Counts the calls of onBroken, so a test can tell one report from none or from a repeated
    // one.
    int broken = 0;
};

// Runs the call and hands back the failure it threw, or nothing if it returned normally.
// Exceptions of other types pass through to the test.
std::optional<Failure> failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

} // namespace

class TestFtpControlChannel : public QObject
{
    Q_OBJECT

private slots:
    void replyRules_data()
    {
        // An index into the array of rules in replyRules(); the order there and the numbers in the
        // rows must be changed together.
        QTest::addColumn<int>("rule");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("admitted");
        // 0: any, 1: oneOf(230, 331), 2: refusing(301, 599), 3: within(200, 299)
        QTest::newRow("any: no code") << 0 << -1 << true;
        QTest::newRow("one of: listed") << 1 << 331 << true;
        // 231 lies between the two listed codes, which shows that oneOf() compares with a list and
        // not with a range.
        QTest::newRow("one of: not listed") << 1 << 230 + 1 << false;
        QTest::newRow("one of: no code") << 1 << 0 << false;
        QTest::newRow("refusing: below") << 2 << 300 << true;
        // Both ends of a refused range belong to it: 301 and 599 are refused, while 300 and 600
        // pass.
        QTest::newRow("refusing: first") << 2 << 301 << false;
        QTest::newRow("refusing: last") << 2 << 599 << false;
        QTest::newRow("refusing: beyond") << 2 << 600 << true;
        QTest::newRow("refusing: no code") << 2 << -1 << true;
        QTest::newRow("within: first") << 3 << 200 << true;
        QTest::newRow("within: last") << 3 << 299 << true;
        QTest::newRow("within: after") << 3 << 300 << false;
        // A reply without a code (-1) is outside every range, so within() turns it down where
        // refusing() lets it through.
        QTest::newRow("within: no code") << 3 << -1 << false;
    }
    void replyRules()
    {
        QFETCH(int, rule);
        QFETCH(int, code);
        QFETCH(bool, admitted);
        const ReplyRule rules[] = {ReplyRule::any(), ReplyRule::oneOf(230, 331), ReplyRule::refusing(301, 599),
                                   ReplyRule::within(200, 299)};
        QCOMPARE(rules[rule].admits(code), admitted);
    }

    // The log-in in the client's own words; a refused step comes back named, the connection
    // still open for the client to close its way.
    void logInSteps_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("userReply");
        QTest::addColumn<QByteArray>("passReply");
        QTest::addColumn<QString>("refusedStep");
        QTest::addColumn<Lines>("lines");
        const Lines both{"USER bob\r\n", "PASS secret\r\n"};
        QTest::newRow("with password") << QByteArray("220 hi") << QByteArray("331 pw") << QByteArray("230 in") << QString() << both;
        QTest::newRow("no password asked") << QByteArray("220 hi") << QByteArray("230 in") << QByteArray() << QString()
                                           << Lines{"USER bob\r\n"};
        // The rule for the greeting is any(), which admits a missing code, yet the log-in still
        // has to stop here. The empty list of lines shows that not even USER was sent.
        QTest::newRow("greeting without code") << QByteArray("hello") << QByteArray() << QByteArray()
                                               << QStringLiteral("The server's greeting") << Lines{};
        QTest::newRow("user refused") << QByteArray("220 hi") << QByteArray("530 no") << QByteArray()
                                      << QStringLiteral("The answer to USER") << Lines{"USER bob\r\n"};
        QTest::newRow("password refused") << QByteArray("220 hi") << QByteArray("331 pw") << QByteArray("530 no")
                                          << QStringLiteral("The answer to PASS") << both;
    }
    void logInSteps()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, userReply);
        QFETCH(QByteArray, passReply);
        QFETCH(QString, refusedStep);
        QFETCH(Lines, lines);
        RecordingFtpServer server;
        server.reply(greeting);
        // An empty reply in a row means the log-in must not get that far, so the script has no
        // step for it.
        if (!userReply.isEmpty())
            server.expect().reply(userReply);
        if (!passReply.isEmpty())
            server.expect().reply(passReply);
        server.start();
        const FtpDialect dialect = upperCaseDialect();
        Session session(dialect);
        session.open(server);
        // Both 331 and 230 lie below 401 and are admitted after USER, so the rule alone doesn't
        // decide whether PASS follows; the first two rows cover both ways on. 530 is refused at
        // either step.
        const FtpControlChannel::LogInRules rules{ReplyRule::any(), ReplyRule::refusing(401, 599), ReplyRule::refusing(401, 599)};
        const std::optional<FtpControlChannel::LogInRefusal> refused =
            awaitTask(session.channel.logIn(rules, "bob", "secret"));
        // A log-in that went through gives no refusal, which is compared as an empty string.
        QCOMPARE(refused ? refused->what : QString(), refusedStep);
        QVERIFY(session.channel.isOpen());
        session.channel.close();
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.lines(), lines);
    }

    // A server that echoes the password back never puts it into a failure text, neither the
    // one given for the log-in nor one sent later with the pass word.
    void passwordMaskedInRefusals()
    {
        RecordingFtpServer server;
        server.reply("220 hi")
            .expect().reply("331 pw")
            .expect().reply("230 in")
            .expect("PASS other-secret").reply("530 other-secret is wrong too")
            .expect("NOOP").reply("500 secret123 is wrong");
        server.start();
        const FtpDialect dialect = upperCaseDialect();
        Session session(dialect);
        session.open(server);
        const FtpControlChannel::LogInRules rules{ReplyRule::any(), ReplyRule::any(), ReplyRule::any()};
        QVERIFY(!awaitTask(session.channel.logIn(rules, "bob", "secret123")));
        // 530 is outside 200 to 299, so the reply becomes a failure whose text quotes the server,
        // with the password just sent replaced and the line end kept.
        const std::optional<Failure> second = failureOf([&] { session.command("PASS other-secret", ReplyRule::within(200, 299)); });
        QVERIFY(second);
        QCOMPARE(second->message(), QStringLiteral("530 **** is wrong too\r\n"));
        QCOMPARE(second->replyCode(), 530);
        // Comes after the second password on purpose: the one given at log-in must still be masked
        // once another has been sent.
        const std::optional<Failure> first = failureOf([&] { session.command("NOOP", ReplyRule::oneOf(200)); });
        QVERIFY(first);
        QCOMPARE(first->message(), QStringLiteral("500 **** is wrong\r\n"));
        QVERIFY(!first->serverClosed());
        QVERIFY(server.waitFinished());
    }

    // A transfer's closing reply that is still owed is dropped before the next command, whether
    // it comes a moment later, never, or came early and was taken then.
    void owedClosingReply_data()
    {
        QTest::addColumn<int>("delayMs");  // -1: it never comes
        QTest::addColumn<bool>("early");
        QTest::newRow("a moment later") << 200 << false;
        QTest::newRow("never") << -1 << false;
        QTest::newRow("taken early") << 0 << true;
    }
    void owedClosingReply()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, early);
        RecordingFtpServer server;
        server.reply("220 hi").expect("NOOP").reply("200 first");
        // With -1 the script goes straight on to STAT, so the channel has to stop waiting for the
        // owed reply by itself.
        if (delayMs >= 0)
            server.delay(delayMs).reply("226 closing");
        server.expect("STAT").reply("211 own answer");
        server.start();
        const FtpDialect dialect = upperCaseDialect();
        Session session(dialect);
        session.open(server);
        awaitTask(session.channel.readReply());
        QCOMPARE(session.command("NOOP").code, 200);
        // From here on a closing reply is owed. Without this, the late 226 would be taken for the
        // answer to STAT.
        session.channel.expectClosingReply();
        if (early) {
            // It overtook the data connection: read while that was awaited.
            session.channel.takeEarlyReply(awaitTask(session.channel.readReply()));
            // The reply handed in early is given back here, which settles the debt before STAT is
            // sent.
            QCOMPARE(awaitTask(session.channel.closingReply()).code, 226);
        }
        QCOMPARE(session.command("STAT").code, 211);
        QCOMPARE(session.channel.owed(), FtpControlChannel::Owed::None);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    // The answer to a command the user interrupted must come within a short while; then it is
    // dropped, else the conversation is out of step and the connection closes with a failure.
    void owedAnswer_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered late") << true;
        QTest::newRow("never answered") << false;
    }
    void owedAnswer()
    {
        QFETCH(bool, answered);
        RecordingFtpServer server;
        server.reply("220 hi").expect("STAT").delay(300);
        if (answered)
            server.reply("211 late answer").expect("NOOP").reply("200 own answer");
        else
            server.delay(3000);
        server.start();
        const FtpDialect dialect = upperCaseDialect();
        Session session(dialect);
        session.open(server);
        awaitTask(session.channel.readReply());
        // The interruption comes at about 100 ms and the server's answer at 300 ms, so STAT is
        // surely out but still unanswered.
        QTimer::singleShot(100, &session.wait, [&] { session.wait.interrupt(); });
        const std::optional<Failure> interrupted = failureOf([&] { session.command("STAT"); });
        QVERIFY(interrupted);
        QCOMPARE(interrupted->kind(), Failure::Kind::Aborted);
        QCOMPARE(session.channel.owed(), FtpControlChannel::Owed::Answer);
        // NOOP first has to wait for the answer owed to STAT. In the first row the 211 is dropped
        // and NOOP gets its own 200; in the second the server stays silent for another 3000 ms and
        // the wait fails before NOOP is sent.
        const std::optional<Failure> failure = failureOf([&] {
            QCOMPARE(session.command("NOOP").code, 200);
        });
        if (answered) {
            QVERIFY(!failure);
            QCOMPARE(session.broken, 0);
            QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        } else {
            QVERIFY(failure);
            QCOMPARE(failure->message(), QStringLiteral("unanswered"));
            QCOMPARE(failure->kind(), Failure::Kind::ConnectionLost);
            QCOMPARE(session.broken, 1);
            QVERIFY(!session.channel.isOpen());
            // Nothing more went out on a conversation out of step.
            QCOMPARE(server.lines(), Lines{"STAT\r\n"});
        }
    }

    // A close by the server while a reply is awaited: as the socket reports it, or graceful
    // unless the kernel saw a reset; either way the owner hears of it first and the state says
    // the server did it.
    void serverCloses_data()
    {
        // The enum travels through the test table as an int and is cast back in the test.
        QTest::addColumn<int>("report");
        QTest::addColumn<QString>("message");
        QTest::newRow("socket's word") << int(FtpDialect::CloseReport::SocketError) << QStringLiteral("closed");
        QTest::newRow("graceful unless reset") << int(FtpDialect::CloseReport::ResetOrGraceful) << QStringLiteral("closed");
    }
    void serverCloses()
    {
        QFETCH(int, report);
        QFETCH(QString, message);
        RecordingFtpServer server;
        server.reply("220 hi").expect("NOOP").drop();
        server.start();
        FtpDialect dialect = upperCaseDialect();
        dialect.closeReport = FtpDialect::CloseReport(report);
        Session session(dialect);
        session.open(server);
        awaitTask(session.channel.readReply());
        const std::optional<Failure> failure = failureOf([&] { session.command("NOOP"); });
        QVERIFY(failure);
        QCOMPARE(failure->message(), message);
        QCOMPARE(failure->kind(), Failure::Kind::ConnectionLost);
        // The owner is told exactly once, although the close also ends the command with a failure.
        QCOMPARE(session.broken, 1);
        QCOMPARE(session.channel.state(), FtpControlChannel::State::ClosedByPeer);
        QVERIFY(server.waitFinished());
    }

    // Nothing with a line break goes out: it would smuggle a second command onto the connection.
    void lineBreaksNeverSent()
    {
        RecordingFtpServer server;
        // The byte 0xff is Telnet's escape on an FTP control connection, so the single one in the
        // command must arrive doubled.
        server.reply("220 hi").expect("NOOP \xff\xff").reply("200 ok");
        server.start();
        const FtpDialect dialect = upperCaseDialect();
        Session session(dialect);
        session.open(server);
        awaitTask(session.channel.readReply());
        // The script has no step for CWD or DELE. The failure is raised before anything is sent,
        // which is why the same connection can carry the NOOP that follows.
        const std::optional<Failure> failure = failureOf([&] { session.command("CWD a\r\nDELE b"); });
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("line break"));
        QVERIFY(session.channel.isOpen());
        QCOMPARE(session.command("NOOP \xff").code, 200);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }
};

// Sets up an application object without a GUI; the sockets and timers used here need its event
// loop.
QTEST_GUILESS_MAIN(TestFtpControlChannel)
#include "test_ftp_control_channel.moc"
