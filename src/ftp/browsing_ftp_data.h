#pragma once

// The data-connection pieces of the browsing client. The data path works on the accepted
// descriptor itself: one read straight into the client's block buffer, one write from it, so a
// block is never copied through a socket object's own buffer.

#include <QHostAddress>
#include <functional>

class QSocketNotifier;

// One accepted data connection: non-blocking descriptor with read and write notifiers that
// wake the client's wait. Both start disarmed; a notifier that fires disarms itself. Unless
// finish() said the transfer is whole, it closes with a reset: a server must not record a cut
// upload as complete.
class DataConnection
{
public:
    DataConnection(int descriptor, std::function<void()> onActivity);
    ~DataConnection();
    DataConnection(const DataConnection&) = delete;
    DataConnection& operator=(const DataConnection&) = delete;

    int descriptor() const { return m_fd; }
    void watchRead(bool on);
    void watchWrite(bool on);
    void finish() { m_finished = true; }

private:
    int m_fd;
    bool m_finished = false;
    QSocketNotifier* m_read;
    QSocketNotifier* m_write;
};
