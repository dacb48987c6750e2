#include "fixtures/await_task.h"
#include "ftp/ftp_data_channel.h"
#include "ftp/wait_point.h"
#include "platform/failure.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Aborted {};

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

class BufferSink : public DataSink
{
public:
    qint64 take(const char* data, qint64 size) override
    {
        bytes.append(data, size);
        return size;
    }
    void end() override { ended = true; }
    QByteArray bytes;
    bool ended = false;
};

// Gives `bytes`; throws a local failure once `failAt` bytes are out (a file that cannot be read
// on).
class BufferSource : public DataSource
{
public:
    explicit BufferSource(QByteArray data, qint64 failAt = -1) : bytes(std::move(data)), failAt(failAt) {}
    qint64 fill(char* data, qint64 size) override
    {
        if (failAt >= 0 && offset >= failAt)
            throw Failure::localFile(EIO, QStringLiteral("read error"));
        const qint64 n = std::min(size, bytes.size() - offset);
        memcpy(data, bytes.constData() + offset, size_t(n));
        offset += n;
        return n;
    }
    QByteArray bytes;
    qint64 failAt;
    qint64 offset = 0;
};

// A control connection on the loopback and the channel's data connection, accepted from a
// plain descriptor that plays the server's side.
class Session
{
public:
    Session()
    {
        server.listen(QHostAddress::LocalHost);
        control.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!control.waitForConnected(10000) || !channel.listen(control))
            return;
        const QList<QByteArray> fields = channel.portLine().mid(5).split(',');
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(fields[4].toInt() * 256 + fields[5].toInt()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            return;
        accepted = awaitTask(channel.accept(control, QDeadlineTimer(10000))) == ActiveDataListener::AcceptStatus::Accepted;
    }
    ~Session()
    {
        if (peerThread.joinable())
            peerThread.join();
        if (peer >= 0)
            ::close(peer);
    }

    // The peer goes with a reset instead of a close.
    void resetPeer()
    {
        linger hard{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(peer);
        peer = -1;
    }
    // Sends from a thread of its own, so the loop under test has something to wait for.
    void peerSends(QByteArray bytes, bool reset)
    {
        peerThread = std::thread([this, bytes, reset] {
            ::send(peer, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (reset)
                resetPeer();
            else
                ::shutdown(peer, SHUT_WR);
        });
    }
    // Reads all the peer gets until the connection ends; `peerEnd` tells how (0: a close).
    void peerReads()
    {
        peerThread = std::thread([this] {
            char block[65536];
            for (;;) {
                const ssize_t n = ::recv(peer, block, sizeof block, 0);
                if (n > 0) {
                    received.append(block, n);
                    continue;
                }
                peerEnd = n == 0 ? 0 : errno;
                return;
            }
        });
    }
    void joinPeer() { peerThread.join(); }

    QTcpServer server;
    QTcpSocket control;
    WaitPoint wait;
    FtpDataChannel channel{wait};
    int peer = -1;
    bool accepted = false;
    std::thread peerThread;
    QByteArray received;
    std::atomic<int> peerEnd{-1};
};

DataLoop loopOf(int idleMs, const bool& aborted)
{
    return DataLoop{idleMs, [&aborted] {
                        if (aborted)
                            throw Aborted{};
                    }};
}

} // namespace

class FtpDataChannelTest : public QObject
{
    Q_OBJECT

private slots:
    // What the data connection did decides the end: only a close after all the data is
    // complete; a reset is the connection lost even though bytes came before it; silence runs
    // into the idle limit.
    void receiveEndsAsTheConnectionDid_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("winsock");
        QTest::addColumn<int>("kind");
        QTest::newRow("closed after the data") << qint64(3 * BlockFeedback::IoBlockSize + 1000) << false << false
                                               << int(DataEnd::Status::Complete) << 0 << 0;
        QTest::newRow("reset by the peer") << qint64(200000) << true << false << int(DataEnd::Status::Failed) << 10054
                                           << int(Failure::Kind::ConnectionLost);
        QTest::newRow("silent peer") << qint64(0) << false << true << int(DataEnd::Status::TimedOut) << 10060
                                     << int(Failure::Kind::TimedOut);
    }
    void receiveEndsAsTheConnectionDid()
    {
        QFETCH(qint64, size);
        QFETCH(bool, reset);
        QFETCH(bool, silent);
        QFETCH(int, status);
        Session session;
        QVERIFY(session.accepted);
        const QByteArray sent = pattern(size);
        if (!silent)
            session.peerSends(sent, reset);
        const bool aborted = false;
        qint64 counter = 0;
        const std::function<void()> event;
        BlockFeedback feedback(counter, event, aborted);
        DataLoop loop = loopOf(silent ? 300 : 60000, aborted);
        loop.feedback = &feedback;
        BufferSink sink;
        const DataEnd end = awaitTask(session.channel.receive(sink, loop));
        QCOMPARE(int(end.status), status);
        QCOMPARE(end.moved, sink.bytes.size());
        if (end.complete()) {
            QCOMPARE(counter, sent.size());
            QCOMPARE(sink.bytes, sent);
            QVERIFY(sink.ended);
        } else {
            QFETCH(int, winsock);
            QFETCH(int, kind);
            QCOMPARE(end.winsockNumber(), winsock);
            QCOMPARE(int(end.kind()), kind);
            QVERIFY(!sink.ended);
        }
    }

    // The user's Abort ends a loop at once: while it waits for data, and while data flows (an
    // event's handler asked for it), without reading on to the end.
    void abortEndsTheLoopAtOnce_data()
    {
        QTest::addColumn<bool>("flowing");
        QTest::newRow("waiting") << false;
        QTest::newRow("data flowing") << true;
    }
    void abortEndsTheLoopAtOnce()
    {
        QFETCH(bool, flowing);
        Session session;
        QVERIFY(session.accepted);
        bool aborted = false;
        qint64 counter = 0;
        const std::function<void()> event = [&] { aborted = flowing; };
        BlockFeedback feedback(counter, event, aborted);
        DataLoop loop = loopOf(600000, aborted);
        loop.feedback = &feedback;
        const qint64 size = 16 * BlockFeedback::IoBlockSize;
        if (flowing) {
            session.peerSends(pattern(size), false);
        } else {
            QTimer::singleShot(50, &session.wait, [&] {
                aborted = true;
                session.wait.interrupt();
            });
        }
        BufferSink sink;
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(Aborted, awaitTask(session.channel.receive(sink, loop)));
        QVERIFY(clock.elapsed() < 60000);
        QVERIFY(sink.bytes.size() < size);
        QVERIFY(!sink.ended);
        session.channel.close();
    }

    // A whole upload ends with a FIN and an ordinary close; one cut short (the file could not be
    // read on) resets the connection, so the peer cannot take what it got for the file.
    void sendEndsWholeOrReset_data()
    {
        QTest::addColumn<qint64>("failAt");
        QTest::newRow("whole") << qint64(-1);
        QTest::newRow("cut short") << qint64(2 * BlockFeedback::IoBlockSize);
    }
    void sendEndsWholeOrReset()
    {
        QFETCH(qint64, failAt);
        Session session;
        QVERIFY(session.accepted);
        session.peerReads();
        const bool aborted = false;
        BufferSource source(pattern(5 * BlockFeedback::IoBlockSize + 12345), failAt);
        const DataLoop loop = loopOf(60000, aborted);
        if (failAt < 0) {
            const DataEnd end = awaitTask(session.channel.send(source, loop));
            QVERIFY(end.complete());
            QCOMPARE(end.moved, source.bytes.size());
            session.channel.finish();
        } else {
            QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(session.channel.send(source, loop)));
            session.channel.close();
        }
        QVERIFY(!session.channel.isOpen());
        session.joinPeer();
        if (failAt < 0) {
            QCOMPARE(session.received, source.bytes);
            QCOMPARE(int(session.peerEnd), 0);
        } else {
            QCOMPARE(int(session.peerEnd), ECONNRESET);
            QVERIFY(session.received.size() <= failAt);
        }
    }

    // A peer that takes nothing runs an upload into the idle limit; one that resets it is the
    // connection lost.
    void sendStopsAtAStalledOrResetPeer_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("status");
        QTest::newRow("stalled") << false << int(DataEnd::Status::TimedOut);
        QTest::newRow("reset") << true << int(DataEnd::Status::Failed);
    }
    void sendStopsAtAStalledOrResetPeer()
    {
        QFETCH(bool, reset);
        QFETCH(int, status);
        Session session;
        QVERIFY(session.accepted);
        if (reset)
            session.resetPeer();
        const bool aborted = false;
        BufferSource source(pattern(64 * BlockFeedback::IoBlockSize));
        const DataLoop loop = loopOf(300, aborted);
        const DataEnd end = awaitTask(session.channel.send(source, loop));
        QCOMPARE(int(end.status), status);
        QVERIFY(end.moved < source.bytes.size());
        QCOMPARE(end.kind(), reset ? Failure::Kind::ConnectionLost : Failure::Kind::TimedOut);
    }
};

QTEST_GUILESS_MAIN(FtpDataChannelTest)
#include "test_ftp_data_channel.moc"
