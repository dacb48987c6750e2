#pragma once

// Scope guards shared by the pieces of the browsing client. Each checks the client's life
// token first: a client destroyed during a wait is never touched again by the frames that
// unwind afterwards.

#include "ftp/browsing_ftp_client.h"
#include "platform/failure.h"
#include "platform/scope_exit.h"

#include <QTimer>

// Counts nested operations; refuses a new one while the client is in the middle of an exchange.
class BrowsingFtpClient::OperationScope
{
public:
    explicit OperationScope(BrowsingFtpClient& client) : m_client(client), m_alive(client.m_alive)
    {
        if (client.m_exchange)
            throw Failure(QStringLiteral("The FTP connection is busy with another command; wait for it or abort it"));
        if (client.m_operationDepth++ == 0 && client.OnBusyChanged) {
            try {
                client.OnBusyChanged(true);
            } catch (...) {
                --client.m_operationDepth;
                throw;
            }
        }
    }
    ~OperationScope()
    {
        if (!*m_alive)
            return;
        if (--m_client.m_operationDepth > 0)
            return;
        if (m_client.OnBusyChanged) {
            try {
                m_client.OnBusyChanged(false);
            } catch (...) {
            }
        }
        if (m_client.m_closedByServer)
            QTimer::singleShot(0, &m_client, [client = &m_client] { client->checkServerClose(); });
    }

private:
    BrowsingFtpClient& m_client;
    std::shared_ptr<bool> m_alive;
};

// The stretch in which commands are on the wire; only Abort may act meanwhile.
class BrowsingFtpClient::ExchangeScope
{
public:
    explicit ExchangeScope(BrowsingFtpClient& client) : m_client(client), m_alive(client.m_alive), m_outer(!client.m_exchange)
    {
        client.m_exchange = true;
    }
    ~ExchangeScope()
    {
        if (*m_alive && m_outer)
            m_client.m_exchange = false;
    }

private:
    BrowsingFtpClient& m_client;
    std::shared_ptr<bool> m_alive;
    bool m_outer;
};

