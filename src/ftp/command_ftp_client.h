#pragma once

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <memory>

class QTcpSocket;
class QIODevice;

// Assembles one FTP reply from the lines of a control connection:
// LF ends a line and a CR before it is dropped; lines are stripped of blanks and control
// characters and empty ones skipped; a "-" as fourth character of the first line opens a
// multi-line reply that ends at the first line starting with the same code and a blank, or at a
// line shorter than four characters. The code comes from the last line (0 when not a number).
class FtpReplyAssembler
{
public:
    // Feeds one raw line without its LF. Returns true when the reply is complete.
    bool addLine(const QByteArray& rawLine);
    bool complete() const { return m_complete; }
    int code() const { return m_code; }
    // The last line read, code included (Latin-1).
    QString text() const { return m_text; }
    void reset();

private:
    bool m_complete = false;
    bool m_started = false;
    bool m_multiLine = false;
    QByteArray m_firstCode;
    int m_code = 0;
    QString m_text;
};

// The blocking FTP client of the EvoX window (its XBE). Every operation returns only when it is
// finished and throws Failure otherwise; it never dispatches events while it waits, so commands
// on the control connection cannot overlap. Data connections are active (PORT).
//
// Failure messages: "Connection Closed Gracefully." when not connected or when the server closes
// the control connection while a reply is awaited; "Socket Error # <n>\n<text>" for socket
// errors (10060 when a time limit is reached); the server's reply text for a refused step.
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

    // Time limits in milliseconds: for opening the control connection, and without any traffic
    // while a reply or the server's data connection is awaited.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }
    static constexpr int DefaultConnectTimeoutMs = 20000;
    static constexpr int DefaultIdleTimeoutMs = 60000;

    // Greeting 220, "user " (230 or 331), "pass " only after 331 (230), "type I" (200),
    // "syst" (200, 215 or 500). Fails with "Already connected." when open. Any failure closes
    // the control connection before it is thrown.
    void connectAndLogin();
    // Closes the control connection at once; sends nothing.
    void disconnect();
    // True while the control connection is open; a close by the server is noticed on a read only.
    bool isConnected() const;

    // "CWD " + directory, accepts 250.
    void changeDir(const QString& directory);
    // Sends the line unchanged and reads one reply, whatever its code; returns the code.
    int sendCommand(const QString& line);
    // "retr " + remote path into a new local file. Fails with "Destination file already exists."
    // before sending anything when the local file exists; a failed transfer leaves the file.
    void getFile(const QString& remotePath, const QString& localFile);
    // "STOR " + remote path with the whole local file.
    void putFile(const QString& localFile, const QString& remotePath);

    // The last reply read: code and text (last line, code included).
    int lastReplyCode() const { return m_lastCode; }
    QString lastReplyText() const { return m_lastText; }

    // Lines longer than this fail the operation instead of growing memory.
    static constexpr int MaxLineLength = 64 * 1024;

private:
    [[noreturn]] void failClosed(const QString& message);
    [[noreturn]] void failSocketError(int winsockNumber);
    void requireConnected() const;
    void sendLine(const QByteArray& line);
    QByteArray readLine();
    int readReply();
    int command(const QByteArray& line, std::initializer_list<int> accepted);
    void transfer(const QByteArray& commandLine, QIODevice& file, bool receiving);

    QString m_host;
    QString m_user;
    QString m_password;
    quint16 m_port = 21;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;

    std::unique_ptr<QTcpSocket> m_control;
    QByteArray m_buffer;
    int m_lastCode = 0;
    QString m_lastText;
};
