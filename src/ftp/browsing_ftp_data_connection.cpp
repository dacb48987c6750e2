#include "ftp/browsing_ftp_data.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

DataConnection::DataConnection(int descriptor, std::function<void()> onActivity) : m_fd(descriptor)
{
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    // Each notifier is armed only for a wait of the client and disarms itself when it fires: a
    // ready socket must not fire on every pass of some other loop (a modal box opened meanwhile)
    // and keep a core busy while the transfer cannot move anyway.
    m_read = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read);
    m_write = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Write);
    m_read->setEnabled(false);
    m_write->setEnabled(false);
    QSocketNotifier* read = m_read;
    QSocketNotifier* write = m_write;
    QObject::connect(m_read, &QSocketNotifier::activated, [read, onActivity] {
        read->setEnabled(false);
        onActivity();
    });
    QObject::connect(m_write, &QSocketNotifier::activated, [write, onActivity] {
        write->setEnabled(false);
        onActivity();
    });
}

DataConnection::~DataConnection()
{
    delete m_read;
    delete m_write;
    if (!m_finished) {
        linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(m_fd);
}

void DataConnection::watchRead(bool on)
{
    if (m_read->isEnabled() != on)
        m_read->setEnabled(on);
}

void DataConnection::watchWrite(bool on)
{
    if (m_write->isEnabled() != on)
        m_write->setEnabled(on);
}
