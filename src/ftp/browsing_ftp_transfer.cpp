// The browsing client's data connections: listings, downloads and uploads.

#include "ftp/browsing_ftp_client.h"

#include "ftp/block_feedback.h"
#include "ftp/ftp_data_channel.h"
#include "ftp/browsing_ftp_scopes.h"
#include "ftp/reply_text.h"
#include "ftp/resume.h"
#include "ftp/active_data_listener.h"
#include "ftp/listing_parser.h"
#include "platform/failure.h"
#include "platform/local_files.h"
#include "ftp/socket_errors.h"

#include <QDir>
#include <QDeadlineTimer>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A listing is parsed line by line as it comes: larger reads would gain it nothing.
constexpr qsizetype kListingRead = 65536;
constexpr qsizetype kMaxLine = 65536;
// A listing beyond these stops: no directory the console shows comes near them, and memory
// stays bounded whatever a server sends.
constexpr qsizetype kMaxListingEntries = 1000000;
constexpr qint64 kMaxListingBytes = qint64(256) << 20;

bool inRange(int code, int from, int to) { return code >= from && code <= to; }

// The text of a listing read only for one row of it, up to the listing's bound.
class ListingText : public DataSink
{
public:
    explicit ListingText(std::function<void()> tooLarge) : m_tooLarge(std::move(tooLarge)) {}
    qint64 take(const char* data, qint64 size) override
    {
        text.append(data, size);
        if (text.size() > kMaxListingBytes)
            m_tooLarge();
        return size;
    }
    QByteArray text;

private:
    std::function<void()> m_tooLarge;
};

} // namespace

// The listing's lines as they come: each one parsed, kept and reported.
class BrowsingFtpClient::ListingSink : public DataSink
{
public:
    ListingSink(BrowsingFtpClient& client, ListingObserver* observer) : m_client(client), m_observer(observer)
    {
        client.m_lineBuffer.clear();
    }
    qint64 readSize() const override { return kListingRead; }
    qint64 take(const char* data, qint64 size) override
    {
        m_received += size;
        if (m_received > kMaxListingBytes)
            m_client.raise(QStringLiteral("Listing larger than 256 MiB"));
        m_client.m_lineBuffer.append(data, size);
        m_client.takeListingLines(m_observer);
        return size;
    }
    void end() override
    {
        if (!m_client.m_lineBuffer.isEmpty())
            m_client.m_lineBuffer.append('\n');  // the last line may come without a line end
        m_client.takeListingLines(m_observer);
    }

private:
    BrowsingFtpClient& m_client;
    ListingObserver* m_observer;
    qint64 m_received = 0;
};

// A download into its part. After REST at `from` (a resumed part), the first `overlap` bytes are
// compared with the part instead: the part goes on when they match, begins again when they are
// the file's first bytes (`from` becomes 0); else the part holds another file and the download
// fails.
class BrowsingFtpClient::PartSink : public DataSink
{
public:
    PartSink(BrowsingFtpClient& client, PartFile& file, qint64 overlap, qint64& from, const QString& remoteName)
        : m_client(client), m_file(file), m_overlap(overlap), m_from(from), m_remoteName(remoteName)
    {
    }
    qint64 take(const char* data, qint64 size) override
    {
        qint64 kept = 0;
        if (m_overlap > 0) {
            kept = std::min<qint64>(size, m_overlap - m_again.size());
            m_again.append(data, kept);
            if (m_again.size() == m_overlap)
                compare();
        }
        // Every byte of the block, or the cause of a short write (a full disk) named.
        if (size > kept)
            m_file.write(data + kept, size - kept);
        return size - kept;
    }
    void end() override
    {
        // Less than the bytes asked for again: the file is shorter than the part now, or the
        // connection went; the part stays as it was.
        if (m_overlap > 0)
            m_client.raise(ReplyText::sizeMismatch(m_from + m_again.size(), m_from + m_overlap), Failure::Kind::ConnectionLost);
    }

private:
    void compare()
    {
        QByteArray atRest(m_again.size(), Qt::Uninitialized);
        QByteArray head(m_again.size(), Qt::Uninitialized);
        if (!m_file.readAt(m_from, atRest.data(), atRest.size()) || !m_file.readAt(0, head.data(), head.size()))
            m_client.readFailed(m_file.partPath(), errno);
        switch (Resume::judgeOverlap(m_again, atRest, head)) {
        case Resume::Overlap::Matches:
            break;
        case Resume::Overlap::FromStart:
            // REST accepted, yet the file came from its first byte: it is coming whole.
            m_file.startOver();
            m_file.write(m_again.constData(), m_again.size());
            m_from = 0;
            m_client.m_bytesReceived = m_again.size();
            break;
        case Resume::Overlap::Other:
            // A part that is not of this file never serves again.
            m_file.startOver();
            throw Failure(QStringLiteral("Cannot resume %1: the console sent other bytes than its part file holds; "
                                         "the next download starts over")
                              .arg(m_remoteName));
        }
        m_overlap = 0;
    }

    BrowsingFtpClient& m_client;
    PartFile& m_file;
    qint64 m_overlap;
    qint64& m_from;
    const QString& m_remoteName;
    // The bytes asked for again, held until they can be compared with the part.
    QByteArray m_again;
};

// An upload from its local file.
class BrowsingFtpClient::FileSource : public DataSource
{
public:
    FileSource(BrowsingFtpClient& client, LocalFile& file) : m_client(client), m_file(file) {}
    qint64 fill(char* data, qint64 size) override
    {
        const qint64 got = m_file.read(data, size);
        if (got < 0)
            m_client.readFailed(m_file.path(), errno);
        return got;
    }

private:
    BrowsingFtpClient& m_client;
    LocalFile& m_file;
};

std::optional<TFTPDirectoryEntry> BrowsingFtpClient::parseListingLine(QStringView line)
{
    // Only three fields matter; keep the bounds of the last five instead of splitting every
    // line of a large listing into strings.
    struct Span {
        qsizetype from = 0, to = 0;
    };
    Span first;
    Span recent[5];
    qsizetype count = 0;
    const qsizetype n = line.size();
    qsizetype i = 0;
    for (;;) {
        const qsizetype start = i;
        while (i < n && line[i] != QLatin1Char(' '))
            ++i;
        if (count == 0)
            first = {start, i};
        recent[count % 5] = {start, i};
        ++count;
        if (i >= n)
            break;
        while (i < n && line[i] == QLatin1Char(' '))
            ++i;
    }
    if (count < 8)
        return std::nullopt;
    const auto text = [&line](Span s) { return line.sliced(s.from, s.to - s.from).toString(); };
    return TFTPDirectoryEntry{text(first), text(recent[(count - 1) % 5]), text(recent[(count - 5) % 5])};
}

// --- data connection steps ---

QCoro::Task<BrowsingFtpClient::Reply> BrowsingFtpClient::announcePort()
{
    // Listen where the server already reaches us: the control connection's own local address.
    if (!m_data->listen(*m_channel.socket()))
        raise(SocketErrors::text(SocketErrors::fromQt(m_data->listenError())));
    co_return co_await command(QString::fromLatin1(m_data->portLine()));
}

void BrowsingFtpClient::checkAbort(AbortKind kind, bool accepting)
{
    if (!m_abortRequested)
        return;
    m_data->close();
    if (kind == AbortKind::Listing)
        throw Failure::aborted(accepting ? QStringLiteral("Accepting Canceled") : QStringLiteral("Socket readln aborted"), true);
    throw Failure::aborted(QStringLiteral("Socket send aborted"), true);
}

void BrowsingFtpClient::readFailed(const QString& path, int error)
{
    raise(QStringLiteral("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(path), LocalFiles::errorText(error)),
          Failure::Kind::LocalFile, error);
}

void BrowsingFtpClient::requireComplete(const DataEnd& end)
{
    if (end.complete())
        return;
    if (end.status == DataEnd::Status::TimedOut)
        timedOut();
    m_data->close();
    raise(SocketErrors::text(end.winsockNumber()), end.kind());
}

DataLoop BrowsingFtpClient::dataLoop(AbortKind kind, BlockFeedback* feedback)
{
    return DataLoop{idleTimeoutMs, [this, kind] { checkAbort(kind); }, feedback};
}

BlockFeedback BrowsingFtpClient::blockFeedback(bool receiving)
{
    if (receiving)
        return BlockFeedback(m_bytesReceived, m_blockReceived, m_abortRequested);
    return BlockFeedback(m_bytesSent, m_blockSent, m_abortRequested);
}

void BrowsingFtpClient::statusLine(const QString& line)
{
    if (m_observer)
        m_observer->statusLine(line);
}

QCoro::Task<> BrowsingFtpClient::acceptDataConnection(AbortKind kind)
{
    // The data connection has the time limit from the reply that announced it; connections
    // turned away do not count as traffic.
    const QDeadlineTimer deadline(idleTimeoutMs);
    for (;;) {
        checkAbort(kind, true);
        const ActiveDataListener::AcceptStatus accepted = co_await m_data->accept(*m_channel.socket(), deadline);
        checkAbort(kind, true);
        switch (accepted) {
        case ActiveDataListener::AcceptStatus::Accepted:
            co_return;
        case ActiveDataListener::AcceptStatus::Failed:
            raise(QStringLiteral("Error creating Data Connection"));
        case ActiveDataListener::AcceptStatus::ControlSpoke: {
            // A server that cannot connect says so on the control connection instead.
            const Reply reply = co_await readReply();
            if (inRange(reply.code, 400, 599))
                raiseRefused(reply);
            // A quick server's closing reply can overtake its data connection: it is the one
            // read after the data, so it must not be awaited again.
            if (inRange(reply.code, 200, 399))
                m_channel.takeEarlyReply(reply);
            break;
        }
        case ActiveDataListener::AcceptStatus::ControlClosed:
            m_channel.failPeerClosed();
        case ActiveDataListener::AcceptStatus::TimedOut:
            timedOut();
        case ActiveDataListener::AcceptStatus::Interrupted:
            break;
        }
    }
}

QCoro::Task<BrowsingFtpClient::Reply> BrowsingFtpClient::closingReply()
{
    return m_channel.closingReply();
}

QCoro::Task<> BrowsingFtpClient::readListing(ListingObserver* observer)
{
    ListingSink sink(*this, observer);
    const DataLoop loop = dataLoop(AbortKind::Listing, nullptr);
    requireComplete(co_await m_data->receive(sink, loop));
}

void BrowsingFtpClient::takeListingLines(ListingObserver* observer)
{
    qsizetype start = 0;
    for (qsizetype lf; (lf = m_lineBuffer.indexOf('\n', start)) >= 0; start = lf + 1) {
        checkAbort(AbortKind::Listing);
        qsizetype end = lf;
        if (end > start && m_lineBuffer[end - 1] == '\r')
            --end;
        if (end - start > kMaxLine)
            raise(QStringLiteral("Listing line longer than 65536 bytes"), Failure::Kind::Protocol);
        const QString line = QString::fromLatin1(m_lineBuffer.constData() + start, end - start);
        TFTPDirectoryEntry* added = nullptr;
        if (std::optional<TFTPDirectoryEntry> entry = parseListingLine(line)) {
            if (m_directoryList->size() >= kMaxListingEntries)
                raise(QStringLiteral("Listing longer than %1 entries").arg(kMaxListingEntries));
            m_directoryList->append(std::move(*entry));
            added = &m_directoryList->last();
        }
        if (observer)
            observer->listed(line, added);
    }
    m_lineBuffer.remove(0, start);
    if (m_lineBuffer.size() > kMaxLine)
        raise(QStringLiteral("Listing line longer than 65536 bytes"), Failure::Kind::Protocol);
}

QCoro::Task<> BrowsingFtpClient::receiveFile(PartFile& file, qint64 overlap, qint64* from, const QString& remoteName)
{
    PartSink sink(*this, file, overlap, *from, remoteName);
    BlockFeedback feedback = blockFeedback(true);
    const DataLoop loop = dataLoop(AbortKind::Transfer, &feedback);
    requireComplete(co_await m_data->receive(sink, loop));
}

QCoro::Task<> BrowsingFtpClient::sendFile(LocalFile& file)
{
    FileSource source(*this, file);
    BlockFeedback feedback = blockFeedback(false);
    const DataLoop loop = dataLoop(AbortKind::Transfer, &feedback);
    requireComplete(co_await m_data->send(source, loop));
}

QCoro::Task<TransferResult> BrowsingFtpClient::transfer(TCmdType type, std::function<QCoro::Task<>()> steps,
                                                        TransferObserver* observer)
{
    m_running = AbortKind::Transfer;
    m_abortRequested = false;
    m_observer = observer;
    ScopeExit reset{[this] {
        m_running = AbortKind::None;
        m_abortRequested = false;
        m_observer = nullptr;
        m_data->close();
    }};
    std::optional<OperationFailure> failed;
    try {
        co_await steps();
    } catch (const OperationFailure& failure) {
        failed.emplace(failure.withMessage(scrub(failure.message())), type, failure.cause());
    } catch (const Failure& failure) {
        failed.emplace(failure.withMessage(scrub(failure.message())), type);
    }
    m_running = AbortKind::None;
    if (failed) {
        m_data->close();
        // Whatever ended the transfer is its failure.
        throw *failed;
    }
    co_return TransferResult{type, type == TCmdType::Download ? m_bytesReceived : m_bytesSent};
}

// --- operations ---

QCoro::Task<TFTPDirectoryList> BrowsingFtpClient::List(ListingObserver* observer)
{
    if (m_listInProgress)
        throw Failure(QStringLiteral("A list command is already being processed!"));
    OperationScope operation(*this);
    m_listInProgress = true;
    ScopeExit clear{[this] {
        m_listInProgress = false;
        m_running = AbortKind::None;
        m_abortRequested = false;
        m_data->close();
    }};
    requireConnection();
    {
        ExchangeScope exchange(*this);
        co_await dropPendingReplies();
    }
    if (!m_directoryList) {
        // The server type is asked once per connection; a refusal changes nothing here.
        const bool accepted = (co_await doCommand(QStringLiteral("SYST"), false)).has_value();
        if (observer)
            observer->systemAnswered(accepted);
        m_directoryList = std::make_unique<TFTPDirectoryList>();
    }
    m_directoryList->clear();

    m_running = AbortKind::Listing;
    m_abortRequested = false;
    Reply reply;
    bool refusedStep = false;
    {
        ExchangeScope exchange(*this);
        reply = co_await announcePort();
        refusedStep = inRange(reply.code, 301, 599);
        if (!refusedStep) {
            reply = co_await command(QStringLiteral("LIST"));
            refusedStep = inRange(reply.code, 301, 599);
        }
    }
    if (refusedStep) {
        m_data->close();
        refused(TCmdType::List, reply);
    }
    Reply closing;
    {
        ExchangeScope exchange(*this);
        m_channel.expectClosingReply();
        co_await acceptDataConnection(AbortKind::Listing);
        co_await readListing(observer);
        // The listing is complete once the data connection has ended and the server's
        // closing reply is there; some servers send that reply before they close the data.
        m_data->finish();
        closing = co_await closingReply();
    }
    m_running = AbortKind::None;
    // The entries that arrived stay in the parsed listing, but a listing the server did not
    // finish is no success.
    if (!inRange(closing.code, 200, 299))
        refused(TCmdType::List, closing);
    // A copy (shared, not copied): a returned lvalue would be moved from.
    co_return TFTPDirectoryList(*m_directoryList);
}

QCoro::Task<TransferResult> BrowsingFtpClient::Download(QString remoteName, QString localPath, bool resume,
                                                        TransferObserver* observer)
{
    OperationScope operation(*this);
    // Named, not a temporary of the co_await: g++ 12 destroys the captures of a lambda
    // temporary in a co_await expression twice.
    std::function<QCoro::Task<>()> steps = [this, remoteName, localPath, resume] {
        return downloadSteps(remoteName, {resume,
                                          [localPath] { return PartFile::leftSize(localPath); },
                                          [localPath] { return PartFile::leftOrigin(localPath); },
                                          [localPath] { PartFile::discardLeft(localPath); },
                                          [localPath](qint64 at) { return PartFile(localPath, at); }});
    };
    co_return co_await transfer(TCmdType::Download, steps, observer);
}

QCoro::Task<TransferResult> BrowsingFtpClient::Download(QString remoteName, const LocalFolder& folder, QByteArray name, bool resume,
                                                        TransferObserver* observer, qint64 listedSize)
{
    OperationScope operation(*this);
    std::function<QCoro::Task<>()> steps = [this, remoteName, &folder, name, resume, listedSize] {
        return downloadSteps(remoteName, {resume,
                                          [&folder, name] { return PartFile::leftSize(folder, name); },
                                          [&folder, name] { return PartFile::leftOrigin(folder, name); },
                                          [&folder, name] { PartFile::discardLeft(folder, name); },
                                          [&folder, name](qint64 at) { return PartFile(folder, name, at); },
                                          listedSize});
    };
    co_return co_await transfer(TCmdType::Download, steps, observer);
}

QString BrowsingFtpClient::remotePath(const QString& name) const
{
    if (m_where.isNull())
        return {};
    return m_where.endsWith(QLatin1Char('/')) ? m_where + name : m_where + QLatin1Char('/') + name;
}

QCoro::Task<> BrowsingFtpClient::downloadSteps(QString remoteName, PartTarget part)
{
    requireConnection();
    checkArgument(remoteName);
    // What the file is, so that a part goes on only for the file it was cut from. TYPE A
    // changes the byte counts: such a download always starts over.
    const bool resumable = part.resume && !m_asciiType;
    Resume::Origin origin;
    origin.address = m_address;
    origin.user = UserID;
    origin.path = remotePath(remoteName);
    Resume::DownloadPlan plan;
    bool resumed = false;
    bool sizeListed = false;
    Reply reply;
    bool refusedStep = false;
    {
        ExchangeScope exchange(*this);
        co_await dropPendingReplies();
        m_transferTotal = 0;
        m_bytesReceived = 0;
        if (resumable) {
            const qint64 left = part.leftSize();
            const Resume::DownloadQuestions ask = Resume::questionsBeforeDownload(left, part.listedSize);
            if (ask.size) {
                const Reply size = co_await command(QStringLiteral("SIZE ") + remoteName);
                origin.size = Resume::sizeFromReply(size.code, size.firstLine);
            } else {
                origin.size = part.listedSize;
                sizeListed = true;
            }
            if (ask.modified) {
                const Reply modified = co_await command(QStringLiteral("MDTM ") + remoteName);
                origin.modified = Resume::modifiedFromReply(modified.code, modified.firstLine);
            }
            std::optional<Resume::Origin> recorded;
            if (left > 0)
                if (const std::optional<QByteArray> record = part.leftOrigin())
                    recorded = Resume::decodeOrigin(*record);
            plan = Resume::planDownload(left, m_asciiType, recorded, origin);
        }
        reply = co_await announcePort();
        refusedStep = inRange(reply.code, 301, 599);
        if (!refusedStep && plan.resumeAt > 0)
            resumed = Resume::restAccepted((co_await command(QStringLiteral("REST %1").arg(plan.restAt))).code);
        if (!refusedStep) {
            reply = co_await command(QStringLiteral("RETR ") + remoteName);
            refusedStep = inRange(reply.code, 301, 599);
        }
    }
    if (refusedStep)
        raiseRefused(reply);
    m_transferTotal = announcedSize(reply.lastLine);
    // The bar's total follows the long-standing rule; whether the file is whole is judged
    // by the size the reply states last, which a name in the line cannot stand in for.
    const Resume::Announced announced = Resume::announcedSize(reply.lastLine);

    ExchangeScope exchange(*this);
    m_channel.expectClosingReply();
    if (resumed)
        statusLine(Resume::resumingLine(remoteName, plan.resumeAt));
    co_await acceptDataConnection(AbortKind::Transfer);
    // A fresh part (any part of another file goes) keeps what it is a part of.
    PartFile file = part.create(resumed ? plan.resumeAt : 0);
    if (!resumed && resumable)
        file.setOrigin(Resume::encodeOrigin(origin));
    m_bytesReceived = file.resumedAt();
    qint64 from = resumed ? plan.restAt : 0;
    co_await receiveFile(file, resumed ? plan.resumeAt - plan.restAt : 0, &from, remoteName);
    m_data->finish();
    m_transferTotal = m_bytesReceived;
    // Complete means the server agreed and, where bytes are counted one for one, all of
    // the file came; only then does the part replace the file. A partial one stays in the
    // part.
    const Reply closing = co_await closingReply();
    if (!inRange(closing.code, 200, 299))
        raiseRefused(closing);
    if (!m_asciiType) {
        QString mismatch = Resume::judgeDownload(from, m_bytesReceived - from, resumable ? origin.size : -1, announced);
        if (!mismatch.isEmpty() && sizeListed) {
            // The file may have changed since it was listed: the server's word now decides.
            if (announced.bytes >= 0) {
                mismatch = Resume::judgeDownload(from, m_bytesReceived - from, -1, announced);
            } else {
                const Reply size = co_await command(QStringLiteral("SIZE ") + remoteName);
                if (const qint64 now = Resume::sizeFromReply(size.code, size.firstLine); now >= 0)
                    mismatch = Resume::judgeDownload(from, m_bytesReceived - from, now, announced);
            }
        }
        // Fewer bytes than the file: the data connection went before the end.
        if (!mismatch.isEmpty())
            raise(mismatch, mismatch.startsWith(QLatin1String("Connection closed")) ? Failure::Kind::ConnectionLost : Failure::Kind::Protocol);
    }
    file.commit();
}

QCoro::Task<TransferResult> BrowsingFtpClient::Upload(QString localPath, QString remoteName, bool resume, TransferObserver* observer)
{
    OperationScope operation(*this);
    qint64 listed = -1;
    if (resume && m_directoryList) {
        for (const TFTPDirectoryEntry& entry : *m_directoryList) {
            bool ok = false;
            const qint64 size = entry.size.toLongLong(&ok);
            if (entry.name == remoteName && !entry.attributes.startsWith(QLatin1Char('d')) && ok)
                listed = size;
        }
    }
    // Never waited on: a FIFO or a device is refused at once.
    std::function<QCoro::Task<>()> steps = [this, localPath, remoteName, resume, listed] {
        return uploadSteps([localPath] { return LocalFiles::openToUpload(localPath); }, remoteName, resume, listed);
    };
    co_return co_await transfer(TCmdType::Upload, steps, observer);
}

QCoro::Task<TransferResult> BrowsingFtpClient::Upload(LocalFile& file, QString remoteName, bool resume, qint64 listedSize,
                                                      TransferObserver* observer)
{
    OperationScope operation(*this);
    std::function<QCoro::Task<>()> steps = [this, &file, remoteName, resume, listedSize] {
        return uploadSteps([&file] { return std::move(file); }, remoteName, resume, listedSize);
    };
    co_return co_await transfer(TCmdType::Upload, steps, observer);
}

QCoro::Task<> BrowsingFtpClient::uploadSteps(std::function<LocalFile()> open, QString remoteName, bool resume, qint64 listedSize)
{
    requireConnection();
    checkArgument(remoteName);
    LocalFile file = open();
    m_transferTotal = file.size();
    m_bytesSent = 0;
    Resume::Cut now = uploadOf(file, m_where, remoteName);
    const qint64 offset = co_await startUpload(file, now, remoteName, resume, listedSize);
    // From here the server may hold part of the file, at most what went out: the next upload
    // of it goes on.
    now.from = offset;
    now.sent = offset;
    m_cut = now;
    co_await sendUpload(file, remoteName);
    co_await checkUploadedSize(remoteName);
    m_cut.reset();
}

QCoro::Task<qint64> BrowsingFtpClient::startUpload(LocalFile& file, const Resume::Cut& now, QString remoteName, bool resume, qint64 listedSize)
{
    Reply reply;
    bool refusedStep = false;
    Resume::UploadStep step = Resume::UploadStep::Fresh;
    qint64 offset = 0;
    {
        ExchangeScope exchange(*this);
        co_await dropPendingReplies();
        // Only an upload of this very file to the same place that was cut short goes on: a
        // shorter file of the name on the server may be another one, which only a replace
        // keeps whole. TYPE A changes the byte counts on the server's side: such an upload
        // starts over.
        if (resume && !m_asciiType && m_cut && m_cut->sent > 0 && Resume::sameUpload(*m_cut, now)) {
            const Reply size = co_await command(QStringLiteral("SIZE ") + remoteName);
            qint64 there = Resume::sizeFromReply(size.code, size.firstLine);
            if (there < 0)
                there = listedSize;
            offset = Resume::uploadResumeAt(m_cut, now, there);
            step = Resume::firstUploadStep(offset);
        }
        reply = co_await announcePort();
        refusedStep = inRange(reply.code, 301, 599);
        // REST + STOR, else APPE, else the whole file again, until the server takes one.
        while (!refusedStep) {
            if (step == Resume::UploadStep::RestStor) {
                if (!Resume::restAccepted((co_await command(QStringLiteral("REST %1").arg(offset))).code)) {
                    step = Resume::afterRefusal(step);
                    continue;
                }
                reply = co_await command(QStringLiteral("STOR ") + remoteName);
            } else if (step == Resume::UploadStep::Append) {
                reply = co_await command(QStringLiteral("APPE ") + remoteName);
            } else {
                reply = co_await command(QStringLiteral("STOR ") + remoteName);
            }
            if (!inRange(reply.code, 301, 599))
                break;
            step = Resume::afterRefusal(step);
            refusedStep = step == Resume::UploadStep::Failed;
        }
    }
    if (refusedStep)
        raiseRefused(reply);
    if (step != Resume::UploadStep::Fresh) {
        if (::lseek(file.descriptor(), offset, SEEK_SET) != offset)
            readFailed(file.path(), errno);
        m_bytesSent = offset;
        statusLine(Resume::resumingLine(remoteName, offset));
    } else {
        offset = 0;
    }
    co_return offset;
}

QCoro::Task<> BrowsingFtpClient::sendUpload(LocalFile& file, QString remoteName)
{
    bool sending = true;
    ScopeExit noteSent{[this, &sending] {
        if (sending && m_cut)
            m_cut->sent = std::max(m_cut->sent, m_bytesSent);
    }};

    {
        ExchangeScope exchange(*this);
        m_channel.expectClosingReply();
        try {
            co_await acceptDataConnection(AbortKind::Transfer);
            co_await sendFile(file);
            m_data->finish();
            file.close();
            // A full disk or a cut connection on the console's side shows only here.
            const Reply closing = co_await closingReply();
            if (!inRange(closing.code, 200, 299))
                raiseRefused(closing);
        } catch (const Failure&) {
            // The data connection is reset, so the server knows the file is cut; what it does
            // with what it got is its own affair.
            m_data->close();
            statusLine(QStringLiteral("The console may keep a partial file named ") + remoteName);
            throw;
        }
        sending = false;
        m_cut->sent = m_bytesSent;
    }
}

QCoro::Task<> BrowsingFtpClient::checkUploadedSize(QString remoteName)
{
    // The server's word is not enough: a STOR that truncated, or an APPE after a SIZE that
    // said less than the server held, leaves another size there.
    if (!m_asciiType) {
        ExchangeScope exchange(*this);
        const qint64 there = co_await consoleSize(remoteName);
        const QString mismatch = Resume::judgeUpload(remoteName, there, m_transferTotal);
        if (!mismatch.isEmpty()) {
            // What is there is no cut of this file: the next upload replaces it whole.
            m_cut->from = 0;
            m_cut->sent = 0;
            raise(mismatch, Failure::Kind::Protocol);
        }
    }
}

Resume::Cut BrowsingFtpClient::uploadOf(const LocalFile& file, const QString& directory, const QString& remoteName) const
{
    Resume::Cut cut;
    cut.address = m_address;
    cut.user = UserID;
    cut.directory = directory;
    cut.remoteName = remoteName;
    cut.localPath = file.path();
    struct stat st{};
    if (file.isOpen() && ::fstat(file.descriptor(), &st) == 0) {
        cut.localSize = qint64(st.st_size);
        cut.localModified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return cut;
}

bool BrowsingFtpClient::cutHere(const LocalFile& file, const QString& directory, const QString& remoteName) const
{
    return m_cut && Resume::sameUpload(*m_cut, uploadOf(file, directory, remoteName));
}

QCoro::Task<qint64> BrowsingFtpClient::consoleSize(QString remoteName)
{
    const Reply size = co_await command(QStringLiteral("SIZE ") + remoteName);
    if (const qint64 there = Resume::sizeFromReply(size.code, size.firstLine); there >= 0)
        co_return there;
    // The listing of the directory, read here only: the window's rows stay as they are.
    const Reply port = co_await announcePort();
    if (inRange(port.code, 301, 599)) {
        m_data->close();
        co_return -1;
    }
    const Reply list = co_await command(QStringLiteral("LIST"));
    if (inRange(list.code, 301, 599)) {
        m_data->close();
        co_return -1;
    }
    m_channel.expectClosingReply();
    co_await acceptDataConnection(AbortKind::Transfer);
    ListingText listing([this] { raise(QStringLiteral("Listing larger than 256 MiB")); });
    const DataLoop loop = dataLoop(AbortKind::Transfer, nullptr);
    requireComplete(co_await m_data->receive(listing, loop));
    m_data->close();
    const Reply closing = co_await closingReply();
    if (!inRange(closing.code, 200, 299))
        co_return -1;
    qint64 found = -1;
    for (const QByteArray& raw : listing.text.split('\n')) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        const QString decoded = QString::fromLatin1(line);
        const std::optional<Listing::Columns> columns = Listing::nameColumn(decoded);
        if (!columns || columns->name != remoteName || Listing::isDirectory(decoded.section(QLatin1Char(' '), 0, 0)))
            continue;
        bool ok = false;
        const qint64 size = columns->size.toLongLong(&ok);
        if (ok)
            found = size;
    }
    co_return found;
}
