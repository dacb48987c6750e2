#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <QCoroTask>

#include <deque>

class QTcpSocket;
class WaitPoint;

// The listening side of one active-mode data connection, for both clients. It listens on the
// control connection's own local address (where the server already reaches us) on a port the
// system chooses, announces itself with portLine(), and accepts only a connection from the
// control connection's peer: any other is closed at once and the wait goes on, and it does not
// count as traffic either, so a third host knocking cannot stretch the wait.
class ActiveDataListener : public QTcpServer
{
public:
    explicit ActiveDataListener(QObject* parent = nullptr);
    ~ActiveDataListener() override;

    // False when the control connection has no IPv4 local address (PORT can only name one) or
    // the system refuses the socket (serverError() tells why).
    bool listenBeside(const QTcpSocket& control);
    // "PORT a,b,c,d,hi,lo": the four bytes of the local address, then the port's high and low byte.
    QByteArray portLine() const;

    enum class AcceptStatus {
        Accepted,       // descriptor holds the connection; the caller owns it
        ControlSpoke,   // a whole line waits on the control connection (often a refusal)
        ControlClosed,  // the control connection closed
        TimedOut,       // the deadline passed without the peer's connection
        Interrupted,    // the wait point was interrupted (Abort)
        Failed,         // the listening socket failed
    };
    struct AcceptResult {
        AcceptStatus status = AcceptStatus::Failed;
        int descriptor = -1;
    };
    // Waits on `wait` until the control peer connects. A connection that came before the server
    // spoke still counts: pending connections are looked at first. Throws Cancelled when the wait
    // point is cancelled.
    QCoro::Task<AcceptResult> accept(QTcpSocket& control, WaitPoint& wait, QDeadlineTimer deadline);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QHostAddress m_local;
    std::deque<int> m_pending;
    WaitPoint* m_wait = nullptr;
    bool m_failed = false;
};
