// The protocol pieces both FTP clients share: the line check, the reader of one whole reply, the
// active-mode data listener, and the wait point their coroutines suspend on.

#include "ftp/active_data_listener.h"
#include "ftp/ftp_wire.h"
#include "ftp/wait_point.h"
#include "fixtures/await_task.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

// A connected pair on loopback, both ends on this thread: the test writes the server's side.
struct Pair {
    QTcpServer listener;
    QTcpSocket client;
    // Declared last, so it is destroyed first, before the client and the listener it came from.
    std::unique_ptr<QTcpSocket> server;

    Pair()
    {
        // Port 0 lets the system pick a free port, which is read back for the connect below.
        listener.listen(QHostAddress::LocalHost, 0);
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        // Both ends need this thread's event loop to connect, and either may finish first, so the
        // loop runs until both conditions hold.
        QTRY_VERIFY(listener.hasPendingConnections() && client.state() == QAbstractSocket::ConnectedState);
        server.reset(listener.nextPendingConnection());
        // The listener is the parent of the sockets it hands out; detaching this one leaves the
        // unique_ptr as its only owner.
        server->setParent(nullptr);
    }
    // Only queues the bytes: they leave once the event loop runs, so a test can send before it
    // starts the read.
    void send(const QByteArray& bytes) { server->write(bytes); }
};

// Runs the coroutine to its end and hands back its result. The limit becomes a deadline at the
// call, so it covers the whole reply and not each line.
FtpWire::ReplyResult read(Pair& pair, WaitPoint& wait, int limitMs = 10000, FtpWire::ReplyLimits limits = {})
{
    return awaitTask(FtpWire::readReply(pair.client, wait, QDeadlineTimer(limitMs), limits));
}

} // namespace

class FtpWireTest : public QObject
{
    Q_OBJECT
private slots:
    void lineCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("plain") << "CWD /E/Apps" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("CR") << "a\rDELE x" << true;
        QTest::newRow("LF") << "a\nDELE x" << true;
        // The explicit length 3 carries the text past the NUL, where a plain literal would end at
        // "a".
        QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3) << true;
        QTest::newRow("Latin-1 kept") << QString::fromLatin1("caf\xe9") << false;
    }
    void lineCheck()
    {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        QCOMPARE(FtpWire::hasLineBreakOrNul(text), refused);
        // The check takes text and raw bytes, and both must agree. Latin-1 turns each of these
        // characters into one byte, so nothing is lost on the way.
        QCOMPARE(FtpWire::hasLineBreakOrNul(text.toLatin1()), refused);
    }

    // RFC 959: the code from the first line, the end at the line with the same code and a blank.
    void replyAssembly_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("last");
        QTest::addColumn<QByteArray>("left");  // what stays for the next read
        // Two replies arrive together: the reader takes the first 11 bytes and must leave the 10
        // bytes of the second in the socket.
        QTest::newRow("one line") << QByteArray("220 ready\r\n331 next\r\n") << 220 << QByteArray("220 ready\r\n")
                                  << QByteArray("220 ready\r\n") << QByteArray("331 next\r\n");
        // Neither lines without a code nor "230-more" end the reply: the code matches there, but a
        // dash follows it instead of a blank.
        QTest::newRow("multi-line") << QByteArray("230-Hello\r\n there\r\nplain text\r\n230-more\r\n230 in\r\n") << 230
                                    << QByteArray("230-Hello\r\n") << QByteArray("230 in\r\n") << QByteArray();
        QTest::newRow("another code does not end it") << QByteArray("220-a\n226 b\n220 c\n") << 220 << QByteArray("220-a\n")
                                                       << QByteArray("220 c\n") << QByteArray();
        QTest::newRow("LF alone") << QByteArray("200 ok\n") << 200 << QByteArray("200 ok\n") << QByteArray("200 ok\n") << QByteArray();
        // A first line without a code is a whole reply by itself: the status is still Complete and
        // only the code, -1, tells the difference.
        QTest::newRow("no code") << QByteArray("hello there\r\n") << -1 << QByteArray("hello there\r\n")
                                 << QByteArray("hello there\r\n") << QByteArray();
        // Were the first three digits taken as the code, the fourth would be passed over; instead
        // the line counts as one without a code and ends the reply at once.
        QTest::newRow("four digits are no code") << QByteArray("2301-x\r\n") << -1 << QByteArray("2301-x\r\n")
                                                 << QByteArray("2301-x\r\n") << QByteArray();
        QTest::newRow("bare code") << QByteArray("230\r\n") << 230 << QByteArray("230\r\n") << QByteArray("230\r\n") << QByteArray();
    }
    void replyAssembly()
    {
        QFETCH(QByteArray, wire);
        QFETCH(int, code);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, last);
        QFETCH(QByteArray, left);
        Pair pair;
        WaitPoint wait;
        // Byte by byte: a reply assembled across many reads is the same reply.
        QTimer trickle;
        qsizetype at = 0;
        // The ticks fire while read() waits, one byte each. The position is shared with the loop
        // below, which goes on where the timer stopped.
        connect(&trickle, &QTimer::timeout, [&] {
            if (at < wire.size())
                pair.send(wire.mid(at++, 1));
        });
        trickle.start(1);
        const FtpWire::ReplyResult result = read(pair, wait);
        trickle.stop();
        // The read may end before all is sent: in the "one line" row the second reply is still due
        // and has to arrive for the check of what is left.
        while (at < wire.size())
            pair.send(wire.mid(at++, 1));
        QCOMPARE(result.status, FtpWire::ReplyStatus::Complete);
        QCOMPARE(result.reply.code, code);
        QCOMPARE(result.reply.firstLine, first);
        QCOMPARE(result.reply.lastLine, last);
        // The rest crosses the socket only while the event loop runs, hence the retry. Reading the
        // bytes back then shows that none was taken or reordered.
        QTRY_COMPARE(pair.client.bytesAvailable(), left.size());
        QCOMPARE(pair.client.readAll(), left);
    }

    void replyLimits_data()
    {
        QTest::addColumn<QByteArray>("wire");
        // The status travels as an int, a type the data table knows without a declaration; the
        // test casts the result the same way.
        QTest::addColumn<int>("status");
        const QByteArray longLine = QByteArray(70000, 'x');
        // With no line end to come, the reader has to give up on the length alone; waiting for the
        // LF would end in TimedOut instead.
        QTest::newRow("line over the cap without its end") << "220 " + longLine << int(FtpWire::ReplyStatus::LineTooLong);
        // The line end may already be in the buffer when the reader looks, and the line must be
        // refused all the same.
        QTest::newRow("line over the cap with its end") << "220 " + longLine + "\r\n" << int(FtpWire::ReplyStatus::LineTooLong);
        // 10,002 lines but only 40,020 bytes, so the line count is what trips and not the total
        // size.
        QByteArray manyLines = "220-start\r\n";
        for (int i = 0; i < 10000; ++i)
            manyLines += " x\r\n";
        QTest::newRow("more than 10,000 lines") << manyLines + "220 end\r\n" << int(FtpWire::ReplyStatus::TooManyLines);
        // Each filler line has 30,003 bytes, and 40 of them make about 1.2 million, past the
        // 1,048,576 of 1 MiB. With 42 lines in all, neither the line count nor the length of a
        // line gets in first.
        QByteArray large = "220-start\r\n";
        for (int i = 0; i < 40; ++i)
            large += ' ' + QByteArray(30000, 'y') + "\r\n";
        QTest::newRow("more than 1 MiB") << large + "220 end\r\n" << int(FtpWire::ReplyStatus::TooLarge);
    }
    void replyLimits()
    {
        QFETCH(QByteArray, wire);
        QFETCH(int, status);
        Pair pair;
        WaitPoint wait;
        pair.send(wire);
        QCOMPARE(int(read(pair, wait).status), status);
    }

    // The limit counts from the command: a server that keeps talking cannot hold the reader.
    void replyMustCompleteWithinItsLimit()
    {
        Pair pair;
        WaitPoint wait;
        // The dash opens a reply that only a line starting with "220 " could end, and none is ever
        // sent.
        pair.send("220-start\r\n");
        QTimer talk;
        connect(&talk, &QTimer::timeout, [&] { pair.send(" still talking\r\n"); });
        // A line every 20 ms means that a limit restarted by each arrival would never run out.
        talk.start(20);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(read(pair, wait, 600).status, FtpWire::ReplyStatus::TimedOut);
        // The clock starts before the deadline is set, so a shorter time would mean that the
        // reader gave up early.
        QVERIFY(clock.elapsed() >= 600);
    }

    void closeAndInterruptEndTheRead()
    {
        {
            Pair pair;
            WaitPoint wait;
            pair.send("220-start\r\n");
            // The delay lets the reader take the first line and suspend, so the close meets a read
            // in progress.
            QTimer::singleShot(50, [&] { pair.server->close(); });
            const FtpWire::ReplyResult result = read(pair, wait);
            QCOMPARE(result.status, FtpWire::ReplyStatus::Closed);
            // What had been read before the close is still handed over with the failed status.
            QCOMPARE(result.reply.firstLine, QByteArray("220-start\r\n"));
        }
        {
            Pair pair;
            WaitPoint wait;
            // Interrupting is reported as a status, whereas cancelling, tested below, throws.
            QTimer::singleShot(50, [&] { wait.interrupt(); });
            QCOMPARE(read(pair, wait).status, FtpWire::ReplyStatus::Interrupted);
        }
    }

    // A cancelled wait point resumes its coroutine at once with Cancelled, and keeps refusing.
    void cancelResumesWithCancelled()
    {
        Pair pair;
        auto wait = std::make_unique<WaitPoint>();
        bool cancelled = false;
        bool finished = false;
        // The captures live in the lambda object and not in the coroutine, so the lambda must stay
        // alive until the task has ended.
        auto reader = [&]() -> QCoro::Task<> {
            try {
                // Without a deadline, only the cancel can end this read.
                co_await FtpWire::readReply(pair.client, *wait, QDeadlineTimer(QDeadlineTimer::Forever));
            } catch (const Cancelled&) {
                cancelled = true;
            }
            finished = true;
        };
        // A QCoro task starts at the call and runs to its first suspension, so the wait point is
        // already occupied when this returns.
        QCoro::Task<> task = reader();
        QVERIFY(wait->waiting());
        wait->cancel();
        // Resumed inside cancel(), before it returned.
        QVERIFY(cancelled);
        QVERIFY(finished);
        bool again = false;
        try {
            // The socket is still open and nothing was sent, so only the wait point can refuse
            // here. The finite deadline keeps a failure from hanging the test.
            awaitTask(FtpWire::readReply(pair.client, *wait, QDeadlineTimer(1000)));
        } catch (const Cancelled&) {
            again = true;
        }
        QVERIFY(again);
    }

    // Two readers on one thread interleave: the one started later and answered sooner ends first.
    void twoReadersInterleave()
    {
        Pair a;
        Pair b;
        WaitPoint waitA;
        WaitPoint waitB;
        QStringList ended;
        // The name is passed by value, so the coroutine keeps its own copy across the suspension;
        // the pair and the wait point are references and have to outlive it.
        auto reader = [&](Pair& pair, WaitPoint& wait, QString name) -> QCoro::Task<> {
            co_await FtpWire::readReply(pair.client, wait, QDeadlineTimer(10000));
            ended << name;
        };
        // Returns as soon as A suspends, which lets B start on the same thread before either has
        // an answer.
        QCoro::Task<> first = reader(a, waitA, QStringLiteral("A"));
        QCoro::Task<> second = reader(b, waitB, QStringLiteral("B"));
        QTimer::singleShot(300, [&] { a.send("226 done\r\n"); });
        QTimer::singleShot(50, [&] { b.send("226 done\r\n"); });
        // Runs the event loop until both have ended: B is answered after 50 ms and A after 300 ms.
        QTRY_COMPARE(ended, (QStringList{"B", "A"}));
    }

    void dataListenerAnnouncesAndAcceptsOnlyThePeer()
    {
        Pair pair;
        WaitPoint wait;
        ActiveDataListener listener;
        QVERIFY(listener.listenBeside(pair.client));
        QCOMPARE(listener.serverAddress(), QHostAddress(QHostAddress::LocalHost));
        const quint16 port = listener.serverPort();
        // PORT takes the four address bytes and then the port as high and low byte: port 50000
        // becomes 195,80, as 195 * 256 + 80 = 50000.
        QCOMPARE(listener.portLine(), "PORT 127,0,0,1," + QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xff));

        // First a stranger (another loopback address), then the control connection's peer.
        QTcpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        stranger.connectToHost(QHostAddress::LocalHost, port);
        QTcpSocket peer;
        // The delay lets the stranger arrive first, so the listener has to turn it away and go on
        // waiting.
        QTimer::singleShot(300, [&] { peer.connectToHost(QHostAddress::LocalHost, port); });
        const ActiveDataListener::AcceptResult result = awaitTask(listener.accept(pair.client, wait, QDeadlineTimer(10000)));
        QCOMPARE(result.status, ActiveDataListener::AcceptStatus::Accepted);
        QTRY_COMPARE(stranger.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(peer.state(), QAbstractSocket::ConnectedState);
        // The accepted descriptor is the peer's connection.
        QVERIFY(::write(result.descriptor, "x", 1) == 1);
        QTRY_COMPARE(peer.bytesAvailable(), 1);
        ::close(result.descriptor);
    }

    void dataListenerStopsWhenTheControlConnectionSpeaksOrTimeIsUp()
    {
        Pair pair;
        WaitPoint wait;
        ActiveDataListener listener;
        QVERIFY(listener.listenBeside(pair.client));
        // A stranger knocking does not count as traffic, and a partial line is no answer yet.
        QTcpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        stranger.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        // No line end is sent, so this is traffic on the control connection but not yet an answer.
        pair.send("425 Can't");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(awaitTask(listener.accept(pair.client, wait, QDeadlineTimer(500))).status,
                 ActiveDataListener::AcceptStatus::TimedOut);
        // The full wait shows that neither the stranger nor the partial line cut it short.
        QVERIFY(clock.elapsed() >= 500);
        // Completes the line begun before the timeout. The same listener is used again, so a
        // timed-out accept must leave it usable.
        pair.send(" open data connection\r\n");
        QCOMPARE(awaitTask(listener.accept(pair.client, wait, QDeadlineTimer(10000))).status,
                 ActiveDataListener::AcceptStatus::ControlSpoke);
        // Takes the answer out of the buffer, so that the next accept is decided by the close and
        // not by a line still waiting.
        pair.client.readAll();
        pair.server->close();
        QCOMPARE(awaitTask(listener.accept(pair.client, wait, QDeadlineTimer(10000))).status,
                 ActiveDataListener::AcceptStatus::ControlClosed);
    }
};

// The sockets and timers need an event loop but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(FtpWireTest)
#include "test_ftp_wire.moc"
