#pragma once

#include "ftp/ftp_wire.h"
#include "platform/failure.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QString>
#include <QStringView>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class WaitPoint;

// One reply of the control connection (Latin-1, line ends as received).
struct FtpReply {
    int code = -1;  // -1 (0 in the lenient assembly): no reply code
    QString firstLine;
    QString lastLine;
};

// Which codes let a step go on. A small value: it travels into coroutine frames, where an
// initializer_list's array cannot live (g++ 12).
class ReplyRule
{
public:
    // Every code, and a reply without one.
    static ReplyRule any() { return ReplyRule(Kind::Outside, 1, 0); }
    // Exactly these codes.
    template<typename... Codes>
    static ReplyRule oneOf(int first, Codes... more)
    {
        static_assert(sizeof...(more) < MaxCodes);
        ReplyRule rule(Kind::OneOf, first, 0);
        const int codes[] = {first, int(more)...};
        rule.m_count = 1 + int(sizeof...(more));
        std::copy(codes, codes + rule.m_count, rule.m_codes);
        return rule;
    }
    // Every code but from..to: one outside the range, and a reply without a code, pass.
    static ReplyRule refusing(int from, int to) { return ReplyRule(Kind::Outside, from, to); }
    // Only from..to.
    static ReplyRule within(int from, int to) { return ReplyRule(Kind::Within, from, to); }

    bool admits(int code) const
    {
        switch (m_kind) {
        case Kind::OneOf:
            return std::find(m_codes, m_codes + m_count, code) != m_codes + m_count;
        case Kind::Outside:
            return code < m_codes[0] || code > m_codes[1];
        case Kind::Within:
            return code >= m_codes[0] && code <= m_codes[1];
        }
        return false;
    }

private:
    enum class Kind { OneOf, Outside, Within };
    static constexpr int MaxCodes = 4;
    ReplyRule(Kind kind, int from, int to) : m_kind(kind), m_codes{from, to}, m_count(2) {}

    Kind m_kind;
    int m_codes[MaxCodes] = {};
    int m_count = 0;
};

// Assembles one reply the lenient way (the command client's): LF ends a line and a CR before it
// is dropped; lines are stripped of blanks and control characters and empty ones skipped; a "-"
// as fourth character of the first line opens a multi-line reply that ends at the first line
// starting with the same code and a blank, or at a line shorter than four characters. The code
// comes from the last line: its first three characters when they are digits followed by a
// blank, a "-" or nothing, 0 otherwise.
class FtpReplyAssembler
{
public:
    // Feeds one raw line without its LF. Returns true when the reply is complete.
    bool addLine(const QByteArray& rawLine);
    bool complete() const { return m_stage == Stage::Complete; }
    int code() const { return m_code; }
    // The last line read, code included (Latin-1).
    QString text() const { return m_text; }
    void reset();

private:
    enum class Stage { Empty, MultiLine, Complete };
    Stage m_stage = Stage::Empty;
    QByteArray m_firstCode;
    int m_code = 0;
    QString m_text;
};

// How a client speaks on its control connection and words what goes wrong there: the channel
// decides, the words and the failure texts stay the client's.
struct FtpDialect {
    enum class Assembly { Rfc959, Lenient };
    // What is used without a lookup: only a.b.c.d, or any address QHostAddress reads.
    enum class LiteralAddress { DottedIPv4, Any };
    // How a close by the server is reported while a reply is awaited: as the socket object
    // reports it, or as a graceful close unless the kernel saw a reset (10054).
    enum class CloseReport { SocketError, ResetOrGraceful };

    Assembly assembly = Assembly::Rfc959;
    LiteralAddress literal = LiteralAddress::DottedIPv4;
    CloseReport closeReport = CloseReport::SocketError;
    // The log-in words, "USER " and "PASS " or "user " and "pass ": a line that begins with the
    // pass word has its argument masked out of every failure text from then on.
    QByteArray userWord;
    QByteArray passWord;
    qint64 readBufferSize = 0;  // 0: unbounded
    FtpWire::ReplyLimits limits;
    // The failure texts.
    QString (*socketErrorText)(int winsockNumber) = nullptr;
    QString closed;          // the server closed the connection
    QString connectFailed;   // empty: the socket error's text
    QString lineBreak;       // a line with CR, LF or NUL is never sent
    QString lineTooLong;
    QString tooManyLines;
    QString tooLarge;
    QString unanswered;      // the answer to an aborted command never came
};

// The control connection of an FTP session, under both clients: name lookup, connect with its
// time limit, greeting and log-in, lines out, whole replies in by the client's assembly, each
// step's code checked against a rule, and the replies the server still owes after a transfer
// or a command that ended early.
//
// Every wait suspends on the attached wait point; the socket's news wake it. An interrupted wait
// (the user's Abort) calls onInterrupted, which throws the client's outcome or returns to wait
// on; a cancelled one throws Cancelled out of the call. A failure that ends the conversation
// (the server closing, a time limit, a reply beyond the limits) calls onBroken, then closes the
// connection and is thrown.
class FtpControlChannel
{
public:
    // ClosedByPeer: closed because the server had closed it. PeerClosed: the server has closed,
    // we have not yet.
    enum class State { Closed, ClosedByPeer, Connecting, Open, PeerClosed };
    // A reply the server still owes: a data transfer's closing reply that may come, the answer
    // to an interrupted command, which has to, or both.
    enum class Owed { None, Closing, Answer, AnswerAndClosing };
    // How long an owed reply may take to arrive.
    static constexpr int OwedReplyWaitMs = 1000;

    // `replyLimitMs` is the client's time limit for a whole reply and for sending a line; it is
    // read at every use.
    FtpControlChannel(const FtpDialect& dialect, const int& replyLimitMs);
    ~FtpControlChannel();
    FtpControlChannel(const FtpControlChannel&) = delete;
    FtpControlChannel& operator=(const FtpControlChannel&) = delete;

    void attach(WaitPoint* wait);
    std::function<void()> onInterrupted;
    std::function<void()> onBroken;
    // The server closed the connection (seen by the socket, whether anything waits or not).
    std::function<void()> onPeerClosed;

    State state() const { return m_state; }
    bool isOpen() const { return m_state == State::Open || m_state == State::PeerClosed; }
    // The server has closed: the socket says so, or nothing is buffered and the kernel holds
    // its FIN.
    bool peerClosed() const;
    // The connection's socket, for the data side (the listener beside it, its peer check);
    // null while closed.
    QTcpSocket* socket() const { return m_socket.get(); }
    // Where the connection stands on this computer (the log's address); null while closed.
    QHostAddress localAddress() const;

    // Whether the host is an address used as it is, without a lookup.
    bool takesLiterally(const QString& host) const;
    // The host's first IPv4 address; a literal one is taken as it is. Nothing when the name has
    // none. A limit of -1 waits as long as the system's resolver does.
    QCoro::Task<std::optional<QHostAddress>> resolve(QString host, int limitMs);
    QCoro::Task<void> open(QHostAddress address, quint16 port, int limitMs);
    // Closes at once, sending nothing; what is owed is forgotten.
    void close();

    // The greeting, the user word with the name, and the pass word with the password when the
    // answer is 331. A reply a rule refuses (or, in RFC 959 assembly, one without a code) ends
    // the log-in and comes back with the step it answered; the connection stays open.
    struct LogInRules {
        ReplyRule greeting;
        ReplyRule user;
        ReplyRule pass;
    };
    struct LogInRefusal {
        enum class Step { Greeting, User, Pass };
        Step step = Step::Greeting;
        QString what;  // "The server's greeting", "The answer to USER", ...
        FtpReply reply;
    };
    QCoro::Task<std::optional<LogInRefusal>> logIn(LogInRules rules, QByteArray user, QByteArray password);

    // Settles what is owed first, refuses a line with CR, LF or NUL, doubles 0xFF, sends with
    // CR LF and waits until the system took it.
    QCoro::Task<void> sendLine(QByteArray line);
    QCoro::Task<FtpReply> readReply(QDeadlineTimer deadline);
    QCoro::Task<FtpReply> readReply();
    // Sends, reads the reply (the time limit counts from the command) and throws the refusal
    // when `accepted` does not admit its code.
    QCoro::Task<FtpReply> command(QByteArray line, ReplyRule accepted = ReplyRule::any());
    // The server closed while something else was awaited (a data connection): its failure.
    [[noreturn]] void failPeerClosed();
    // The reply as a refused step's failure, with whether the server hung up after it.
    Failure refusal(const FtpReply& reply) const;
    const FtpReply& lastReply() const { return m_last; }

    // The closing reply of a data transfer: owed once the transfer starts, taken early when it
    // overtook the data connection, read (or taken) when the data ended.
    void expectClosingReply();
    void takeEarlyReply(const FtpReply& reply);
    QCoro::Task<FtpReply> closingReply();
    // After a lone "426": the reply that may follow it, when a line of it comes within `ms`;
    // else it is owed.
    QCoro::Task<std::optional<FtpReply>> followingReply(int ms);
    // A closing reply owed comes within a short while or not at all, and is dropped; an
    // answer owed that does not come closes the connection with a failure.
    QCoro::Task<void> settleOwed();
    Owed owed() const { return m_owed; }
    // Drops whatever the server sent unasked.
    void dropUnread();

    // The password and the last pass-word argument sent masked out of a text, besides `also`.
    QString scrub(QString text, QStringView also = {}) const;

private:
    enum class Seen { Idle, Sending, Reading };
    [[noreturn]] void fail(const Failure& failure, State after = State::Closed);
    Failure socketFailure(int winsockNumber) const;
    Failure closedFailure(Seen seen) const;
    bool wasReset() const;
    void requireOpen() const;
    // One wait on the wait point, up to `deadline`. An interruption goes to onInterrupted (owing
    // the answer when `answerOwed`).
    QCoro::Task<void> pause(QDeadlineTimer deadline, bool answerOwed);
    QCoro::Task<bool> lineWithin(int ms);
    void onDisconnected();
    void oweAnswer();
    void wire();

    const FtpDialect& m_dialect;
    const int& m_replyLimitMs;
    std::unique_ptr<QTcpSocket> m_socket;
    // A copy of the socket's descriptor: it tells a reset from a close, and a FIN the socket
    // object has not read yet.
    int m_copy = -1;
    State m_state = State::Closed;
    Owed m_owed = Owed::None;
    std::optional<FtpReply> m_early;
    FtpReply m_last;
    WaitPoint* m_wait = nullptr;
    QMetaObject::Connection m_wires[5];
    QString m_password;
    QString m_sentPassword;
};
