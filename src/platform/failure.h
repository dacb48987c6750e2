#pragma once

#include "platform/cancelled.h"

#include <QString>
#include <exception>

// The one exception type of the program: a failing operation throws it with the message the
// user will see in the failure report. Its kind tells code what went wrong without reading the
// words (a retry decides by it); the message stays what the user reads.
class Failure : public std::exception
{
public:
    enum class Kind {
        General,
        ConnectionLost,  // closed or reset by the peer, or no connection to be had (refused, unreachable)
        TimedOut,        // a time limit passed without the peer's answer
        Refused,         // the server answered with a refusing reply; replyCode() holds its code
        LocalFile,       // a local file could not be read or written; localError() holds errno
        Protocol,        // the peer broke the protocol (an endless line, no reply code)
        Aborted,         // the user's Abort; never retried
    };

    explicit Failure(QString message, Kind kind = Kind::General, int detail = 0)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_kind(kind), m_detail(detail)
    {
    }
    static Failure refused(int replyCode, QString message) { return Failure(std::move(message), Kind::Refused, replyCode); }
    static Failure localFile(int error, QString message) { return Failure(std::move(message), Kind::LocalFile, error); }
    static Failure lost(QString message) { return Failure(std::move(message), Kind::ConnectionLost); }
    static Failure timedOut(QString message) { return Failure(std::move(message), Kind::TimedOut); }
    static Failure protocol(QString message) { return Failure(std::move(message), Kind::Protocol); }
    // The user's Abort. Windows show no failure report for it unless `reported`: the browsing
    // client's listings, transfers and connects report it in these words, as they always did.
    static Failure aborted(QString message, bool reported = false)
    {
        Failure failure(std::move(message), Kind::Aborted);
        failure.m_reported = reported;
        return failure;
    }
    // The same failure with another text (a password masked out of it).
    Failure withMessage(QString message) const
    {
        Failure copy(std::move(message), m_kind, m_detail);
        copy.m_serverClosed = m_serverClosed;
        copy.m_reported = m_reported;
        return copy;
    }

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    Kind kind() const noexcept { return m_kind; }
    // Whether a window that meets this failure shows the failure report.
    bool reported() const noexcept { return m_reported; }
    // The server's reply code of a Refused failure, else 0.
    int replyCode() const noexcept { return m_kind == Kind::Refused ? m_detail : 0; }
    // The errno of a LocalFile failure, else 0.
    int localError() const noexcept { return m_kind == Kind::LocalFile ? m_detail : 0; }
    // The server closed the control connection right after the reply that failed (a server
    // whose session died: "500 OOPS: child died").
    bool serverClosed() const noexcept { return m_serverClosed; }
    void setServerClosed(bool closed) noexcept { m_serverClosed = closed; }

private:
    QString m_message;
    QByteArray m_utf8;
    Kind m_kind = Kind::General;
    int m_detail = 0;
    bool m_serverClosed = false;
    bool m_reported = true;
};
