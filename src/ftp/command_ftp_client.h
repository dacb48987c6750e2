#pragma once

#include "ftp/ftp_control_channel.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QCoroTask>

#include <memory>
#include <vector>

class Failure;
class FtpDataChannel;
class QFile;
class QObject;
class LocalFolder;
class WaitPoint;

// The command FTP client of the EvoX window (its XBE). Every operation is a coroutine on the
// window thread: it returns (its task completes) only when it is finished and fails with Failure
// otherwise, while the program goes on. One operation at a time: a second one started while one
// runs is refused, so commands on the control connection cannot overlap. Data connections are
// active (PORT).
//
// Failure messages: "Connection Closed Gracefully." when not connected or when the server closes
// the control connection while a reply is awaited; "Socket Error # <n>\n<text>" for socket
// errors (10060 when a time limit is reached); the server's reply text for a refused step. The
// password never appears in one: where the server echoes it, it reads "****".
//
// Cancellation: abort() (a Failure of kind Aborted, which no window reports), the destruction of
// the client or of the caller an operation was given (Cancelled) ends the running operation at
// once and closes the control connection; after a destruction the coroutine touches nothing.
class CommandFtpClient
{
public:
    CommandFtpClient();
    ~CommandFtpClient();
    CommandFtpClient(const CommandFtpClient&) = delete;
    CommandFtpClient& operator=(const CommandFtpClient&) = delete;

    void setHost(const QString& host) { m_host = host; }
    QString host() const { return m_host; }
    void setUser(const QString& user) { m_user = user; }
    QString user() const { return m_user; }
    void setPassword(const QString& password) { m_password = password; }
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    // Time limits in milliseconds: for opening the control connection; for a whole reply, counted
    // from its command however long the server keeps talking; for the server's data connection
    // (connections turned away do not count as traffic); and for silence on a data connection.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }
    static constexpr int DefaultConnectTimeoutMs = 20000;
    static constexpr int DefaultIdleTimeoutMs = 60000;

    // The caller an operation belongs to, when it is not the owner of the client: should it be
    // destroyed while the operation runs, the operation is cancelled (the command connection is
    // then out of step and is closed).
    using Caller = const QObject*;

    // Lookup (a dotted address is used directly), connect, greeting 220, "user " (230 or 331),
    // "pass " only after 331 (230), "type I" (200), "syst" (200, 215 or 500). Fails with
    // "Already connected." when open. Any failure closes the control connection before it is
    // thrown.
    QCoro::Task<void> connectAndLogin(Caller caller = nullptr);
    // Closes the control connection at once; sends nothing. A running operation ends with
    // "Connection Closed Gracefully.".
    void disconnect();
    // Ends the running operation at once as Aborted and closes the control connection; the
    // next operation logs in again and changes to the directory the aborted session was in.
    void abort();
    // True while the control connection is open; a close by the server is noticed on a read only.
    bool isConnected() const;
    bool busy() const { return m_activity != Activity::Idle; }
    // True while connectAndLogin runs.
    bool connecting() const { return m_activity == Activity::Connecting; }

    // "CWD " + directory, accepts 250.
    QCoro::Task<void> changeDir(QString directory, Caller caller = nullptr);
    // Sends the line unchanged and reads one reply, whatever its code; returns the code.
    QCoro::Task<int> sendCommand(QString line, Caller caller = nullptr);
    // The transfers of `name` in a folder already entered, named in messages as that folder shows
    // it; the folder must outlive the operation.
    // "retr " + remote path into a new local file, created only where none is: fails with
    // "Destination file already exists." before sending anything when one is there; a failed
    // transfer leaves the file. Succeeds only when the local file was written and closed without
    // error ("Stream write error" otherwise), the closing reply is 225, 226 or 250, and in a
    // binary type no fewer bytes arrived than the server announced. "426" followed by "226"
    // passes only when the whole announced file arrived.
    QCoro::Task<void> getFile(QString remotePath, const LocalFolder& folder, QByteArray name, Caller caller = nullptr);
    // "STOR " + remote path with the whole local file ("Stream read error" when it cannot be
    // read; the data connection is then reset, so the server keeps no cut-off file as whole).
    // Succeeds only with a closing reply of 225, 226 or 250.
    QCoro::Task<void> putFile(const LocalFolder& folder, QByteArray name, QString remotePath, Caller caller = nullptr);

    // The last reply read: code and text (last line, code included).
    int lastReplyCode() const;
    QString lastReplyText() const;

    // Lines longer than this, and replies longer than these, fail the operation and close the
    // connection instead of growing memory.
    static constexpr int MaxLineLength = 64 * 1024;
    // How long a reply that follows a "426" may take to arrive.
    static constexpr int FollowingReplyWaitMs = 1000;
    static constexpr int MaxReplyLines = 10000;
    static constexpr qint64 MaxReplyBytes = 1024 * 1024;

private:
    class Running;
    enum class Stop { None, Aborted, Gone };
    enum class Activity { Idle, Running, Connecting };
    // After the user's Abort the session is opened again by the next operation.
    enum class Session { Out, LoggedIn, ReopenAfterAbort };

    [[noreturn]] void failClosed(const Failure& failure);
    [[noreturn]] void failSocketError(int winsockNumber);
    void requireConnected() const;
    void cancel(Stop why);
    // Suspends until something woke the operation or the deadline passed (then true); an Abort
    // or a cancellation comes out of it as Cancelled.
    QCoro::Task<bool> pause(QDeadlineTimer deadline);
    QCoro::Task<void> logIn();
    // After the user's Abort closed the connection: log in again and go back to the directory.
    QCoro::Task<void> reopenAfterAbort();
    QCoro::Task<int> command(QByteArray line, ReplyRule accepted);
    QCoro::Task<void> transfer(QByteArray commandLine, QFile& file, bool receiving);
    QCoro::Task<void> acceptData(FtpDataChannel& channel);
    // The file over the data connection; returns the bytes that came or went.
    QCoro::Task<qint64> moveData(FtpDataChannel& channel, QFile& file, bool receiving);
    // The closing reply, and whether a download brought the whole announced file.
    QCoro::Task<void> closeTransfer(qint64 received, qint64 announced);
    QString scrub(QString text) const;

    QString m_host;
    QString m_user;
    QString m_password;
    quint16 m_port = 21;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;

    FtpControlChannel m_channel;
    bool m_asciiType = false;  // a "type A" (or "type E") that the server accepted
    Session m_session = Session::Out;
    // The CWD arguments since the log-in, from the last absolute one on.
    std::vector<QByteArray> m_directories;
    static constexpr size_t MaxDirectoriesKept = 64;
    Activity m_activity = Activity::Idle;
    Stop m_stop = Stop::None;
    // Where the running operation suspends; a new one for every operation, so that a cancelled
    // one stays cancelled.
    std::unique_ptr<WaitPoint> m_wait;
};
