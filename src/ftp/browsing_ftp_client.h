#pragma once

#include "ftp/ftp_control_channel.h"
#include "platform/failure.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <QCoroTask>

#include "ftp/resume.h"

#include <functional>
#include <memory>
#include <optional>

class BlockFeedback;
class FtpDataChannel;
struct DataEnd;
struct DataLoop;
class LocalFile;
class LocalFolder;
class PartFile;
class WaitPoint;

// The outcome value of an operation. The windows index their outcome table by it: keep the order.
enum class TCmdType {
    ChangeDir = 0,
    MakeDir = 1,
    Delete = 2,
    RemoveDir = 3,
    List = 4,
    Rename = 5,
    UploadRestore = 6,
    DownloadRestore = 7,
    Download = 8,
    Upload = 9,
    UploadAppend = 10,
    Reinitialize = 11,
    Allocate = 12,
    NList = 13,
    DoCommand = 14,
    CurrentDir = 15,
};

// One accepted listing line: its first field, its last field and the field four before the last.
struct TFTPDirectoryEntry {
    QString attributes;
    QString name;
    QString size;
    bool operator==(const TFTPDirectoryEntry&) const = default;
};
using TFTPDirectoryList = QList<TFTPDirectoryEntry>;

// What a command did: its outcome value and the first line of the server's answer.
struct CommandResult {
    TCmdType outcome = TCmdType::DoCommand;
    QString reply;  // line end included
};

// What a transfer did: the bytes of the file that it moved (after a resume: the whole file's).
struct TransferResult {
    TCmdType outcome = TCmdType::Download;
    qint64 bytes = 0;
};

// How an operation of the browsing client failed, beyond its kind: the windows' outcome table
// reads it. It is a Failure, with the text the user sees, for whoever needs no more.
class OperationFailure : public Failure
{
public:
    enum class Cause {
        Failed,        // the operation was refused or could not be done
        NotConnected,  // it needs the connection, and there is none
        InvalidHost,   // the address named no IPv4 host
    };
    OperationFailure(const Failure& failure, std::optional<TCmdType> outcome, Cause cause = Cause::Failed)
        : Failure(failure), m_outcome(outcome), m_cause(cause)
    {
    }
    // The outcome that ended in failure: the operation's own refusal (the reply to its command,
    // or a listing the server did not finish), and any failure of a transfer; nothing for a
    // failure on the way (a connection lost, a time limit).
    std::optional<TCmdType> outcome() const { return m_outcome; }
    Cause cause() const { return m_cause; }

private:
    std::optional<TCmdType> m_outcome;
    Cause m_cause;
};

// What a transfer tells its caller while it runs. Called from inside Download or Upload.
class TransferObserver
{
public:
    virtual ~TransferObserver() = default;
    // Another block of the file moved (one per 64 KiB, or the rest once the connection has
    // nothing more for now): `done` bytes so far (a resumed part's included), of `total`, the
    // size expected (0 while none is known).
    virtual void progress(qint64 done, qint64 total)
    {
        Q_UNUSED(done);
        Q_UNUSED(total);
    }
    // A line for the log pane that no outcome stands for: a transfer going on where an earlier
    // one stopped ("Resuming game.xbe at 195.3 KB"), a cut upload's partial file.
    virtual void statusLine(const QString& line) { Q_UNUSED(line); }
};

// What a listing tells its caller while it runs. Called from inside List, in order.
class ListingObserver
{
public:
    virtual ~ListingObserver() = default;
    // The server type was asked first (once per connection); `accepted` unless it was refused.
    virtual void systemAnswered(bool accepted) { Q_UNUSED(accepted); }
    // One line of the listing; `entry` is the entry it added (the caller may replace its name
    // and size), or nullptr when the line added none.
    virtual void listed(const QString& line, TFTPDirectoryEntry* entry)
    {
        Q_UNUSED(line);
        Q_UNUSED(entry);
    }
};

// The event-driven FTP client of the file-manager windows: one control connection, active data
// connections (the client listens and announces itself with PORT), Latin-1 on the wire.
//
// Every operation is a coroutine on the window thread: the task completes only when the
// operation has finished, with what it did, and while it waits for the network the event loop
// goes on (other windows, other connections, "Abort"). A refused operation throws
// OperationFailure with the reply line, its line end included; its caller does what follows (the
// log line, the next listing). The few notifications below are the client's own news (the
// connection made or gone); they are called from the operation itself, never from a Qt slot.
//
// While the client waits on the network (waiting()), every operation but Abort is refused with a
// Failure: commands on one control connection never overlap.
//
// Destroying the client (or cancel()) resumes a waiting operation at once with Cancelled: it
// fires no further event, sends nothing and closes its sockets.
class BrowsingFtpClient : public QObject
{
    Q_OBJECT
public:
    explicit BrowsingFtpClient(QObject* parent = nullptr);
    ~BrowsingFtpClient() override;

    // --- settings ---
    QString Host;      // dotted IPv4 address, or a name that is looked up; ":port" may follow
    QString UserID;
    QString Password;
    quint16 Port = 21; // unless Host names one
    int Vendor = 2411;  // set back to 2411 by Disconnect; SYST is asked before the first listing
    // Time limits: the TCP connect (lookup and connection each), and silence while a reply, a data
    // connection or data is awaited. Reaching one reports "10060:Connection timed out" and closes
    // the control connection.
    int connectTimeoutMs = 20000;
    int idleTimeoutMs = 60000;

    // --- state ---
    bool connected() const { return m_channel.isOpen(); }
    // First line of the reply to the last command, line end included (the final reply after a
    // data transfer does not replace it).
    const QString& replyLine() const { return m_replyLine; }
    // The parsed listing: nullptr before the first listing and after Disconnect.
    const TFTPDirectoryList* directoryList() const { return m_directoryList.get(); }
    bool listInProgress() const { return m_listInProgress; }
    // Where the session is, as far as the client knows: "" for the log-in directory, the path
    // the last PWD named, nothing once a CWD has gone out since.
    std::optional<QString> knownDirectory() const;
    // An operation is running.
    bool busy() const { return m_operationDepth > 0; }
    // The client is in the middle of an exchange; only Abort is accepted now.
    bool waiting() const { return m_exchanges > 0; }

    // Counters of the transfer (its observer is told them with each block). The total is the
    // expected size; after a download it holds the bytes received; it keeps its last value.
    qint64 transferTotal() const { return m_transferTotal; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 bytesSent() const { return m_bytesSent; }
    // The control connection's local IPv4 address, as "a.b.c.d"; "0.0.0.0" without one.
    QString localIp();

    // --- operations ---
    QCoro::Task<> Connect();
    QCoro::Task<> Disconnect();
    // The entries of the server's current directory (also kept: directoryList()). SYST goes
    // first once per connection; a refusal of it changes nothing.
    QCoro::Task<TFTPDirectoryList> List(ListingObserver* observer = nullptr);
    // Sends the line unchanged; the outcome value comes from its first word (outcomeOf).
    QCoro::Task<CommandResult> DoCommand(QString line);
    static TCmdType outcomeOf(const QString& line);
    QCoro::Task<CommandResult> ChangeDir(QString directory);
    // PWD; returns the text between the first two double quotes of the reply ("" without them).
    QCoro::Task<QString> CurrentDir();
    QCoro::Task<CommandResult> MakeDir(QString directory);
    QCoro::Task<CommandResult> Delete(QString fileName);
    QCoro::Task<CommandResult> RemoveDir(QString directory);
    QCoro::Task<CommandResult> Rename(QString oldName, QString newName);
    // 1 "TYPE A", 2 "TYPE I", 3 "TYPE L 8".
    QCoro::Task<CommandResult> Mode(int mode);
    // The file arrives in a hidden part file beside the local one and replaces it only when
    // complete; a failed download leaves the local file as it was and its data in the part.
    // With `resume`, "SIZE" and "MDTM" say what the file is, and the part keeps that with the
    // address, user and path; the next download goes on there only for the very same file
    // ("REST" 64 KiB before the part's end, those bytes compared with the part's, then the
    // rest), else, in TYPE A and when REST is refused, it starts over in a fresh part. A part
    // the server answers with the file's first bytes instead is the whole file coming again.
    // Whole means the size SIZE gave, else the one the reply to RETR announces, read as the
    // rest or the whole file, whichever the bytes that came agree with.
    QCoro::Task<TransferResult> Download(QString remoteName, QString localPath, bool resume = true,
                                         TransferObserver* observer = nullptr);
    // The same into `name` of a folder already entered (the folder outlives the task). With
    // `resume`, `listedSize` (the size the folder's listing gave, -1 for none) stands for SIZE
    // unless a part is there to go on from, and MDTM is asked only for a file longer than the
    // overlap (Resume::questionsBeforeDownload). Whole then means the listed size, else, when
    // the file changed since the listing, the announced size or, without one, SIZE asked after
    // the closing reply.
    QCoro::Task<TransferResult> Download(QString remoteName, const LocalFolder& folder, QByteArray name, bool resume = false,
                                         TransferObserver* observer = nullptr, qint64 listedSize = -1);
    // With `resume`, an upload of the same, unchanged file to the same place that was cut
    // short before goes on where the server's copy stops (below); without, the whole file goes.
    QCoro::Task<TransferResult> Upload(QString localPath, QString remoteName, bool resume = true,
                                       TransferObserver* observer = nullptr);
    // The same from a file already opened and checked (it outlives the task). With `resume`
    // and a cut of this very file recorded (cutHere()), "SIZE" (or, when refused,
    // `listedSize`) tells how much the server holds; when that is less than the file and no
    // more than the cut can have left, only the rest goes, after "REST" + "STOR", or "APPE"
    // when REST is refused; else, and in TYPE A, the whole file goes with "STOR". After the
    // closing reply, in a binary type, "SIZE" (else the listing) must give the file's size.
    QCoro::Task<TransferResult> Upload(LocalFile& file, QString remoteName, bool resume = false, qint64 listedSize = -1,
                                       TransferObserver* observer = nullptr);
    // The last upload cut short was of this file, unchanged since, to `remoteName` in the
    // server's `directory` (as PWD names it, or an absolute one CWD went to).
    bool cutHere(const LocalFile& file, const QString& directory, const QString& remoteName) const;
    // The record of the last upload cut short, for another session of the same copy to go on
    // with it.
    std::optional<Resume::Cut> cutRecord() const { return m_cut; }
    void setCutRecord(std::optional<Resume::Cut> cut) { m_cut = std::move(cut); }
    // A new client for the same server, user, password and time limits; not connected.
    std::unique_ptr<BrowsingFtpClient> sibling() const;
    // Ends the running transfer or listing at once, and a Connect too (lookup, connection,
    // greeting, log-in); otherwise nothing.
    void Abort();
    // Ends every waiting operation with Cancelled; the client's owner calls it when it goes.
    void cancel();
    // Ends the running operation with Cancelled, for a window that goes away while it awaits it
    // (the client stays usable; its control connection, now out of step, is closed).
    void cancelOperation();

    // The line parse: fields split at runs of blanks (a leading blank gives an empty first
    // field); 8 fields or more make an entry.
    static std::optional<TFTPDirectoryEntry> parseListingLine(QStringView line);

    // The reply reading's rules, without the socket (the assembly itself is FtpWire's): the
    // code is the first line's three digits (-1: no reply); the size a transfer's reply
    // announces is read from its last line.
    static int replyCode(const QByteArray& line);
    static qint64 announcedSize(const QString& line);

    // --- notifications (set by the window) ---
    std::function<void()> OnHostResolved;
    std::function<void()> OnConnectionFailed;
    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    // A handler failed outside any operation (the close that follows the server hanging up
    // while the client is idle): nobody's call stack is there to take the Failure, so the
    // window reports it.
    std::function<void(const QString& message)> OnBackgroundFailure;

private:
    // The first line and the last line of a multi-line reply, line ends included; code -1: no
    // FTP reply.
    using Reply = FtpReply;
    enum class AbortKind { None, Transfer, Listing };
    class OperationScope;
    class ExchangeScope;

    // reply reading (browsing_ftp_reply.cpp)
    QCoro::Task<Reply> readReply();
    // What the server still owes is dropped, and whatever it sent unasked.
    QCoro::Task<> dropPendingReplies();
    // The user's Abort came while a reply was awaited: the operation ends now as Aborted (a
    // transfer's or listing's reported failure, else an unreported one) and the reply is
    // dropped before the next command.
    [[noreturn]] void abortedInReply();
    QCoro::Task<Reply> command(const QString& line);  // sends, reads the reply, keeps its first line

    // waiting (browsing_ftp_client.cpp)
    void wake();
    [[noreturn]] void timedOut();
    void closeControl(bool fireDisconnect);
    void checkServerClose();

    // shared operation steps
    void requireConnection();
    [[noreturn]] void raise(const QString& message, Failure::Kind kind = Failure::Kind::General, int detail = 0);
    // A refusal: the reply's first line, its code, and whether the server hung up after it.
    [[noreturn]] void raiseRefused(const Reply& reply);
    bool serverHungUp() const;
    // The operation's own refusal, as its outcome.
    [[noreturn]] void refused(TCmdType type, const Reply& reply);
    void checkArgument(const QString& text);
    // Without `raiseOnRefusal` a refused command returns nullopt.
    QCoro::Task<std::optional<CommandResult>> doCommand(QString line, bool raiseOnRefusal);
    QCoro::Task<std::optional<Reply>> disconnectSteps();
    QCoro::Task<> connectSteps();
    // The lookup and the connection.
    QCoro::Task<> reachServer();
    QCoro::Task<> logIn();
    // A refused log-in: the user has to see the refusal, not how the QUIT after it went.
    QCoro::Task<> logInRefused(Reply reply);
    // Whatever answers without a reply code is not an FTP server to log in to.
    [[noreturn]] void notAReply(const QString& what, const Reply& reply);
    QString scrub(QString text) const;

    // data connections (browsing_ftp_transfer.cpp)
    QCoro::Task<Reply> announcePort();
    QCoro::Task<> acceptDataConnection(AbortKind kind);
    void checkAbort(AbortKind kind, bool accepting = false);
    class ListingSink;
    class PartSink;
    class FileSource;
    QCoro::Task<> readListing(ListingObserver* observer);
    void takeListingLines(ListingObserver* observer);
    // The data loops' rules for a transfer or a listing; the block events of a transfer, which
    // reach its observer.
    DataLoop dataLoop(AbortKind kind, BlockFeedback* feedback);
    BlockFeedback blockFeedback(bool receiving);
    // A data connection that did not end complete is the transfer's failure.
    void requireComplete(const DataEnd& end);
    // The reply that closes a data transfer: the one that came early, or the next one.
    QCoro::Task<Reply> closingReply();
    // Receives the data into the part (PartSink).
    QCoro::Task<> receiveFile(PartFile& file, qint64 overlap, qint64* from, const QString& remoteName);
    QCoro::Task<> sendFile(LocalFile& file);
    QCoro::Task<TransferResult> transfer(TCmdType type, std::function<QCoro::Task<>()> steps, TransferObserver* observer);
    void statusLine(const QString& line);
    // Where a download goes: the part an earlier one left, and the part to write.
    struct PartTarget {
        bool resume = false;
        std::function<qint64()> leftSize;
        std::function<std::optional<QByteArray>()> leftOrigin;
        std::function<void()> discard;
        std::function<PartFile(qint64 resumeAt)> create;
        qint64 listedSize = -1;
    };
    QCoro::Task<> downloadSteps(QString remoteName, PartTarget part);
    QCoro::Task<> uploadSteps(std::function<LocalFile()> open, QString remoteName, bool resume, qint64 listedSize);
    // Announces the data connection and asks the server to take the file, where it resumes:
    // returns the offset the upload starts at.
    QCoro::Task<qint64> startUpload(LocalFile& file, const Resume::Cut& now, QString remoteName, bool resume, qint64 listedSize);
    QCoro::Task<> sendUpload(LocalFile& file, QString remoteName);
    // In a binary type, the server must hold the file's size now.
    QCoro::Task<> checkUploadedSize(QString remoteName);
    // What the server holds of the file: "SIZE", else the size of its row in a listing of the
    // directory (not the window's); -1 when neither tells.
    QCoro::Task<qint64> consoleSize(QString remoteName);
    Resume::Cut uploadOf(const LocalFile& file, const QString& directory, const QString& remoteName) const;
    QString remotePath(const QString& name) const;
    [[noreturn]] void readFailed(const QString& path, int error);

    WaitPoint* m_wait = nullptr;
    FtpControlChannel m_channel;
    std::unique_ptr<FtpDataChannel> m_data;

    int m_exchanges = 0;  // ExchangeScopes open
    bool m_listInProgress = false;
    bool m_abortRequested = false;
    bool m_connecting = false;  // Abort ends a Connect too
    // TYPE A is in force: the server converts line ends, so byte counts need not match.
    bool m_asciiType = false;
    AbortKind m_running = AbortKind::None;
    int m_operationDepth = 0;
    QString m_replyLine;
    std::unique_ptr<TFTPDirectoryList> m_directoryList;
    qint64 m_transferTotal = 0;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesSent = 0;
    // The running transfer's observer, and the block events that reach it.
    TransferObserver* m_observer = nullptr;
    std::function<void()> m_blockReceived;
    std::function<void()> m_blockSent;
    // The last upload that ended after the server had begun to take it.
    std::optional<Resume::Cut> m_cut;
    // The host and port of the session, as connected to.
    QString m_address;
    // The server's directory as far as the client knows: what the last PWD named, the
    // absolute directory of the last CWD, the log-in directory, or null once another CWD has
    // gone out since.
    QString m_where;
    QByteArray m_lineBuffer;
};
