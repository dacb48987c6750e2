#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// A data connection on a descriptor of its own, non-blocking. Reads and writes report errno as
// the system gives it, so a connection the peer reset is never taken for an ordinary close.
// Readiness is asked for one wait at a time (armReading, armWriting) and told by activity().
// Unless finish() said the transfer is whole, it closes with a reset: a server must not keep a
// cut upload as the whole file.
class CommandSocket : public QObject
{
    Q_OBJECT
public:
    // Takes the descriptor over; it is closed with the object.
    explicit CommandSocket(int descriptor);
    ~CommandSocket() override;

    // Bytes read (> 0), 0 when the peer closed, -1 with error set (EAGAIN: nothing yet).
    qint64 read(char* data, qint64 size, int& error);
    // Bytes written (>= 0) or -1 with error set.
    qint64 write(const char* data, qint64 size, int& error);
    // No more data from us (FIN); the descriptor stays open.
    void shutdownWriting();
    // Closes with a reset, so the peer cannot take what it got for the whole of it.
    void reset();
    // The transfer is whole: the close that follows is an ordinary one.
    void finish() { m_finished = true; }

    void armReading();
    void armWriting();

signals:
    void activity();

private:
    void close();

    int m_fd;
    bool m_finished = false;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
};
