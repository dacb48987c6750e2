#pragma once

// Scope guards shared by the pieces of the browsing client. A cancelled client (one being
// destroyed) schedules nothing on the way out: the window behind it may be going too.

#include "ftp/browsing_ftp_client.h"
#include "ftp/wait_point.h"
#include "platform/failure.h"
#include "platform/scope_exit.h"

#include <QTimer>

// Counts nested operations; refuses a new one while the client is in the middle of an exchange.
class BrowsingFtpClient::OperationScope
{
public:
    explicit OperationScope(BrowsingFtpClient& client) : m_client(client)
    {
        if (client.m_exchanges > 0)
            throw Failure(QStringLiteral("The FTP connection is busy with another command; wait for it or abort it"));
        // An Abort belongs to the operation it came during.
        if (client.m_operationDepth == 0 && !client.m_connecting)
            client.m_abortRequested = false;
        ++client.m_operationDepth;
    }
    ~OperationScope()
    {
        if (--m_client.m_operationDepth > 0 || m_client.m_wait->cancelled())
            return;
        if (m_client.m_channel.state() == FtpControlChannel::State::PeerClosed)
            QTimer::singleShot(0, &m_client, [client = &m_client] { client->checkServerClose(); });
    }

private:
    BrowsingFtpClient& m_client;
};

// The stretch in which commands are on the wire; only Abort may act meanwhile. Stretches nest.
class BrowsingFtpClient::ExchangeScope
{
public:
    explicit ExchangeScope(BrowsingFtpClient& client) : m_client(client) { ++client.m_exchanges; }
    ~ExchangeScope() { --m_client.m_exchanges; }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;

private:
    BrowsingFtpClient& m_client;
};
