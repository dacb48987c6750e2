#pragma once

#include <QHostAddress>
#include <QObject>

#include <memory>

class QSocketNotifier;

// A non-blocking TCP connection on a descriptor of its own. Reads and writes report errno as
// the system gives it, so a connection the peer reset is never taken for an ordinary close.
// Readiness is asked for one wait at a time (armReading, armWriting) and told by activity().
class CommandSocket : public QObject
{
    Q_OBJECT
public:
    // Takes the descriptor over; it is closed with the object.
    explicit CommandSocket(int descriptor);
    ~CommandSocket() override;

    // Starts connecting to address:port; the connection is made once connectResult() is 0.
    // Returns nullptr and sets error (errno) when it cannot even start.
    static std::unique_ptr<CommandSocket> startConnect(const QHostAddress& address, quint16 port, int& error);
    // 0 once connected, EINPROGRESS while connecting, otherwise the errno it failed with.
    int connectResult() const;

    // Bytes read (> 0), 0 when the peer closed, -1 with error set (EAGAIN: nothing yet).
    qint64 read(char* data, qint64 size, int& error);
    // Whether the peer has closed its side, without taking anything that it sent.
    bool peerClosed() const;
    // Bytes written (>= 0) or -1 with error set.
    qint64 write(const char* data, qint64 size, int& error);
    // No more data from us (FIN); the descriptor stays open.
    void shutdownWriting();
    // Closes with a reset, so the peer cannot take what it got for the whole of it.
    void reset();

    void armReading();
    void armWriting();

    QHostAddress localAddress() const;
    QHostAddress peerAddress() const;

signals:
    void activity();

private:
    void close();

    int m_fd;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
};

// A listening socket for one active-mode data connection.
class CommandListener : public QObject
{
    Q_OBJECT
public:
    ~CommandListener() override;

    // Listens on address, on a port the system chooses. nullptr with error (errno) otherwise.
    static std::unique_ptr<CommandListener> listen(const QHostAddress& address, int& error);
    quint16 port() const { return m_port; }
    // The next pending connection, or nullptr when there is none (yet).
    std::unique_ptr<CommandSocket> accept();
    void armAccepting();

signals:
    void activity();

private:
    explicit CommandListener(int descriptor, quint16 port);

    int m_fd;
    quint16 m_port;
    std::unique_ptr<QSocketNotifier> m_read;
};
