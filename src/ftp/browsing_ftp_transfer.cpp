// The browsing client's data connections: listings, downloads and uploads.

#include "ftp/browsing_ftp_client.h"

#include "ftp/block_feedback.h"
#include "ftp/browsing_ftp_data.h"
#include "ftp/browsing_ftp_scopes.h"
#include "ftp/reply_text.h"
#include "ftp/resume.h"
#include "ftp/active_data_listener.h"
#include "platform/failure.h"
#include "platform/local_files.h"
#include "ftp/socket_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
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

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// One more look at the data socket before going round the event loop; it never blocks the
// window thread, where another connection may have work to do.
bool readySoon(int fd, short events)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace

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
    m_listener = std::make_unique<ActiveDataListener>();
    if (!m_listener->listenBeside(*m_control))
        raise(SocketErrors::text(SocketErrors::fromQt(m_listener->serverError())));
    co_return co_await command(QString::fromLatin1(m_listener->portLine()));
}

void BrowsingFtpClient::checkAbort(AbortKind kind, bool accepting)
{
    if (!m_abortRequested)
        return;
    m_data.reset();
    m_listener.reset();
    if (kind == AbortKind::Listing)
        raise(accepting ? QStringLiteral("Accepting Canceled") : QStringLiteral("Socket readln aborted"));
    raise(QStringLiteral("Socket send aborted"));
}

void BrowsingFtpClient::readFailed(const QString& path, int error)
{
    raise(QStringLiteral("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(path), LocalFiles::errorText(error)),
          Failure::Kind::LocalFile, error);
}

void BrowsingFtpClient::dataSocketError(int error)
{
    m_data.reset();
    const int number = SocketErrors::fromErrno(error);
    // Any error of an established data connection is the connection going.
    raise(SocketErrors::text(number), number == 10060 ? Failure::Kind::TimedOut : Failure::Kind::ConnectionLost);
}

QCoro::Task<> BrowsingFtpClient::acceptDataConnection(AbortKind kind)
{
    m_closingReplyRead = false;
    // The data connection has the time limit from the reply that announced it; connections
    // turned away do not count as traffic.
    noteTraffic();
    for (;;) {
        checkAbort(kind, true);
        const qint64 left = idleTimeoutMs - m_sinceTraffic.elapsed();
        const ActiveDataListener::AcceptResult accepted =
            co_await m_listener->accept(*m_control, *m_wait, QDeadlineTimer(std::max<qint64>(0, left)));
        checkAbort(kind, true);
        switch (accepted.status) {
        case ActiveDataListener::AcceptStatus::Accepted:
            m_data = std::make_unique<DataConnection>(accepted.descriptor, [this] { wake(); });
            m_listener.reset();
            noteTraffic();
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
            if (inRange(reply.code, 200, 399)) {
                m_closingReplyRead = true;
                m_closingReplyOwed = false;
                m_earlyClosingReply = reply;
            }
            break;
        }
        case ActiveDataListener::AcceptStatus::ControlClosed:
            failClosedByServer();
        case ActiveDataListener::AcceptStatus::TimedOut:
            timedOut();
        case ActiveDataListener::AcceptStatus::Interrupted:
            break;
        }
    }
}

QCoro::Task<BrowsingFtpClient::Reply> BrowsingFtpClient::closingReply()
{
    Reply reply;
    if (m_closingReplyRead)
        reply = m_earlyClosingReply;
    else
        reply = co_await readReply();
    m_closingReplyRead = false;
    m_closingReplyOwed = false;
    co_return reply;
}

QCoro::Task<> BrowsingFtpClient::readListing()
{
    const int fd = m_data->descriptor();
    m_lineBuffer.clear();
    bool ended = false;
    qint64 received = 0;
    for (;;) {
        qsizetype start = 0;
        for (qsizetype lf; (lf = m_lineBuffer.indexOf('\n', start)) >= 0; start = lf + 1) {
            checkAbort(AbortKind::Listing);
            qsizetype end = lf;
            if (end > start && m_lineBuffer[end - 1] == '\r')
                --end;
            if (end - start > kMaxLine)
                raise(QStringLiteral("Listing line longer than 65536 bytes"), Failure::Kind::Protocol);
            const QString line = QString::fromLatin1(m_lineBuffer.constData() + start, end - start);
            m_currentLineEntry = nullptr;
            if (std::optional<TFTPDirectoryEntry> entry = parseListingLine(line)) {
                if (m_directoryList->size() >= kMaxListingEntries)
                    raise(QStringLiteral("Listing longer than %1 entries").arg(kMaxListingEntries));
                m_directoryList->append(std::move(*entry));
                m_currentLineEntry = &m_directoryList->last();
            }
            if (OnListItem)
                OnListItem(line);
            m_currentLineEntry = nullptr;
        }
        m_lineBuffer.remove(0, start);
        if (m_lineBuffer.size() > kMaxLine)
            raise(QStringLiteral("Listing line longer than 65536 bytes"), Failure::Kind::Protocol);
        if (ended)
            co_return;

        const ssize_t n = ::recv(fd, m_block.get(), kListingRead, 0);
        if (n > 0) {
            received += n;
            if (received > kMaxListingBytes)
                raise(QStringLiteral("Listing larger than 256 MiB"));
            m_lineBuffer.append(m_block.get(), n);
            noteTraffic();
            co_await dispatchWindowEvents();
        } else if (n == 0) {
            ended = true;
            if (!m_lineBuffer.isEmpty())
                m_lineBuffer.append('\n');  // the last line may come without a line end
        } else if (errno == EINTR) {
        } else if (wouldBlock(errno)) {
            checkAbort(AbortKind::Listing);
            const bool active = co_await awaitData();
            if (!active)
                timedOut();
            checkAbort(AbortKind::Listing);
        } else {
            dataSocketError(errno);
        }
    }
}

QCoro::Task<bool> BrowsingFtpClient::awaitData()
{
    m_data->watchRead(true);
    ScopeExit disarm{[this] {
        if (m_data)
            m_data->watchRead(false);
    }};
    co_return co_await awaitActivity(idleTimeoutMs);
}

QCoro::Task<> BrowsingFtpClient::receiveFile(PartFile& file)
{
    const int fd = m_data->descriptor();
    BlockFeedback feedback(m_bytesReceived, OnPacketRecvd, m_abortRequested);
    for (;;) {
        checkAbort(AbortKind::Transfer);
        const ssize_t n = ::recv(fd, m_block.get(), BlockFeedback::IoBlockSize, 0);
        if (n > 0) {
            // Every byte of the block, or the cause of a short write (a full disk) named.
            file.write(m_block.get(), n);
            noteTraffic();
            feedback.moved(n);
            co_await dispatchWindowEvents();
        } else if (n == 0) {
            feedback.settle();
            co_return;
        } else if (errno == EINTR) {
        } else if (wouldBlock(errno)) {
            feedback.settle();
            if (!readySoon(fd, POLLIN)) {
                const bool active = co_await awaitData();
                if (!active)
                    timedOut();
            }
        } else {
            dataSocketError(errno);
        }
    }
}

QCoro::Task<> BrowsingFtpClient::sendFile(LocalFile& file)
{
    const int fd = m_data->descriptor();
    BlockFeedback feedback(m_bytesSent, OnPacketSent, m_abortRequested);
    for (;;) {
        checkAbort(AbortKind::Transfer);
        const qint64 n = file.read(m_block.get(), BlockFeedback::IoBlockSize);
        if (n < 0)
            readFailed(file.path(), errno);
        if (n == 0)
            break;
        qint64 offset = 0;
        while (offset < n) {
            checkAbort(AbortKind::Transfer);
            const ssize_t sent = ::send(fd, m_block.get() + offset, size_t(n - offset), MSG_NOSIGNAL);
            if (sent > 0) {
                offset += sent;
                noteTraffic();
                feedback.moved(sent);
                co_await dispatchWindowEvents();
            } else if (sent < 0 && errno == EINTR) {
            } else if (sent < 0 && wouldBlock(errno)) {
                feedback.settle();
                if (readySoon(fd, POLLOUT))
                    continue;
                m_data->watchWrite(true);
                const bool active = co_await awaitActivity(idleTimeoutMs);
                if (m_data)
                    m_data->watchWrite(false);
                if (!active)
                    timedOut();
            } else {
                dataSocketError(errno);
            }
        }
    }
    feedback.settle();
    // End of file for the server: the queued bytes still go out before the FIN.
    ::shutdown(fd, SHUT_WR);
}

QCoro::Task<> BrowsingFtpClient::transfer(TCmdType type, std::function<QCoro::Task<bool>()> steps)
{
    m_running = AbortKind::Transfer;
    m_abortRequested = false;
    ScopeExit reset{[this] {
        m_running = AbortKind::None;
        m_abortRequested = false;
        m_data.reset();
        m_listener.reset();
    }};
    bool done = false;
    std::optional<Failure> failed;
    try {
        done = co_await steps();
    } catch (const Failure& failure) {
        failed = failure;
    }
    if (failed) {
        m_running = AbortKind::None;
        m_data.reset();
        m_listener.reset();
        // Whatever ended the transfer is its failure, reported once.
        bool handled = false;
        if (OnFailure)
            OnFailure(handled, type);
        if (!handled)
            throw failed->withMessage(scrub(failed->message()));
        co_return;
    }
    m_running = AbortKind::None;
    if (done)
        co_await succeeded(type);
}

// --- operations ---

QCoro::Task<> BrowsingFtpClient::List()
{
    if (m_listInProgress)
        throw Failure(QStringLiteral("A list command is already being processed!"));
    OperationScope operation(*this);
    m_listInProgress = true;
    ScopeExit clear{[this] {
        m_listInProgress = false;
        m_currentLineEntry = nullptr;
        m_running = AbortKind::None;
        m_abortRequested = false;
        m_data.reset();
        m_listener.reset();
    }};
    if (!requireConnection())
        co_return;
    {
        ExchangeScope exchange(*this);
        co_await dropPendingReplies();
    }
    if (!m_directoryList) {
        // The server type is asked once per connection; a refusal changes nothing here.
        co_await doCommand(QStringLiteral("SYST"), false);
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
        m_listener.reset();
        refused(TCmdType::List, reply);
        co_return;
    }
    Reply closing;
    {
        ExchangeScope exchange(*this);
        m_closingReplyOwed = true;
        co_await acceptDataConnection(AbortKind::Listing);
        co_await readListing();
        // The listing is complete once the data connection has ended and the server's
        // closing reply is there; some servers send that reply before they close the data.
        m_data->finish();
        m_data.reset();
        closing = co_await closingReply();
    }
    m_running = AbortKind::None;
    // The entries that arrived stay in the parsed listing, but a listing the server did not
    // finish is no success.
    if (!inRange(closing.code, 200, 299)) {
        refused(TCmdType::List, closing);
        co_return;
    }
    co_await succeeded(TCmdType::List);
}

QCoro::Task<> BrowsingFtpClient::Download(QString remoteName, QString localPath)
{
    OperationScope operation(*this);
    // Named, not a temporary of the co_await: g++ 12 destroys the captures of a lambda
    // temporary in a co_await expression twice.
    std::function<QCoro::Task<bool>()> steps = [this, remoteName, localPath] {
        return downloadSteps(remoteName, {[localPath] { return PartFile::leftSize(localPath); },
                                          [localPath] { PartFile::discardLeft(localPath); },
                                          [localPath](qint64 at) { return PartFile(localPath, at); }});
    };
    co_await transfer(TCmdType::Download, steps);
}

QCoro::Task<> BrowsingFtpClient::Download(QString remoteName, const LocalFolder& folder, QByteArray name, bool resume)
{
    OperationScope operation(*this);
    std::function<QCoro::Task<bool>()> steps = [this, remoteName, &folder, name, resume] {
        return downloadSteps(remoteName, {[&folder, name, resume] { return resume ? PartFile::leftSize(folder, name) : qint64(-1); },
                                          [&folder, name] { PartFile::discardLeft(folder, name); },
                                          [&folder, name](qint64 at) { return PartFile(folder, name, at); }});
    };
    co_await transfer(TCmdType::Download, steps);
}

QCoro::Task<bool> BrowsingFtpClient::downloadSteps(QString remoteName, PartTarget part)
{
    if (!requireConnection())
        co_return false;
    checkArgument(remoteName);
    // A part an earlier attempt left goes on where it stopped, if the server agrees.
    const qint64 offset = Resume::downloadOffset(part.leftSize(), m_asciiType);
    qint64 fileSize = -1;
    bool resumed = false;
    Reply reply;
    bool refusedStep = false;
    {
        ExchangeScope exchange(*this);
        co_await dropPendingReplies();
        m_transferTotal = 0;
        m_bytesReceived = 0;
        // The whole file's size, as the reply to RETR after REST may announce either it or
        // only the rest.
        if (offset > 0) {
            const Reply size = co_await command(QStringLiteral("SIZE ") + remoteName);
            fileSize = Resume::sizeFromReply(size.code, size.firstLine);
        }
        if (!Resume::partLongerThanFile(offset, fileSize)) {
            reply = co_await announcePort();
            refusedStep = inRange(reply.code, 301, 599);
            if (!refusedStep && offset > 0)
                resumed = Resume::restAccepted((co_await command(QStringLiteral("REST %1").arg(offset))).code);
            if (!refusedStep) {
                reply = co_await command(QStringLiteral("RETR ") + remoteName);
                refusedStep = inRange(reply.code, 301, 599);
            }
        }
    }
    // A part longer than the file holds something else: it is never appended to, and goes so
    // that the next download starts over.
    const auto partTooLong = [&](qint64 size) {
        part.discard();
        raise(QStringLiteral("Cannot resume %1: its part file holds %2 bytes, more than the %3 bytes of the file; "
                             "the next download starts over")
                  .arg(remoteName)
                  .arg(offset)
                  .arg(size));
    };
    if (Resume::partLongerThanFile(offset, fileSize))
        partTooLong(fileSize);
    if (refusedStep)
        raiseRefused(reply);
    m_transferTotal = announcedSize(reply.lastLine);
    // The bar's total follows the long-standing rule; whether the file is whole is judged
    // by the size the reply states last, which a name in the line cannot stand in for.
    const qint64 announced = ReplyText::announcedBytes(reply.lastLine);

    ExchangeScope exchange(*this);
    m_closingReplyOwed = true;
    if (resumed && fileSize < 0 && Resume::partLongerThanFile(offset, announced))
        partTooLong(announced);
    if (resumed && OnStatusLine)
        OnStatusLine(Resume::resumingLine(remoteName, offset));
    co_await acceptDataConnection(AbortKind::Transfer);
    PartFile file = part.create(resumed ? offset : 0);
    m_bytesReceived = file.resumedAt();
    co_await receiveFile(file);
    m_data->finish();
    m_data.reset();
    m_transferTotal = m_bytesReceived;
    // Complete means the server agreed and, where bytes are counted one for one, all of
    // the announced ones came; only then does the part replace the file. A partial one
    // stays in the part.
    const Reply closing = co_await closingReply();
    if (!inRange(closing.code, 200, 299))
        raiseRefused(closing);
    // A resumed file is judged by the whole file's size: the one SIZE gave, else the announced
    // one.
    const qint64 expected = resumed && fileSize >= 0 ? fileSize : announced;
    // Fewer bytes than announced: the data connection went before the end.
    if (const QString mismatch = ReplyText::sizeMismatch(m_bytesReceived, expected); !m_asciiType && !mismatch.isEmpty())
        raise(mismatch, m_bytesReceived < expected ? Failure::Kind::ConnectionLost : Failure::Kind::Protocol);
    file.commit();
    co_return true;
}

QCoro::Task<> BrowsingFtpClient::Upload(QString localPath, QString remoteName)
{
    OperationScope operation(*this);
    // Only an upload of this very file to the same place that was cut short goes on: a shorter
    // file of the name on the server may be another one, which only a replace keeps whole.
    const bool again = !m_where.isNull() && m_cutUpload.where == m_where && m_cutUpload.host == Host
                       && m_cutUpload.remoteName == remoteName && m_cutUpload.localPath == localPath;
    qint64 listed = -1;
    if (again && m_directoryList) {
        for (const TFTPDirectoryEntry& entry : *m_directoryList) {
            bool ok = false;
            const qint64 size = entry.size.toLongLong(&ok);
            if (entry.name == remoteName && !entry.attributes.startsWith(QLatin1Char('d')) && ok)
                listed = size;
        }
    }
    // Never waited on: a FIFO or a device is refused at once.
    std::function<QCoro::Task<bool>()> steps = [this, localPath, remoteName, again, listed] {
        return uploadSteps([localPath] { return LocalFiles::openToUpload(localPath); }, remoteName, again, listed);
    };
    co_await transfer(TCmdType::Upload, steps);
}

QCoro::Task<> BrowsingFtpClient::Upload(LocalFile& file, QString remoteName, bool resume, qint64 listedSize)
{
    OperationScope operation(*this);
    std::function<QCoro::Task<bool>()> steps = [this, &file, remoteName, resume, listedSize] {
        return uploadSteps([&file] { return std::move(file); }, remoteName, resume, listedSize);
    };
    co_await transfer(TCmdType::Upload, steps);
}

QCoro::Task<bool> BrowsingFtpClient::uploadSteps(std::function<LocalFile()> open, QString remoteName, bool resume, qint64 listedSize)
{
    if (!requireConnection())
        co_return false;
    checkArgument(remoteName);
    LocalFile file = open();
    m_transferTotal = file.size();
    m_bytesSent = 0;
    {
        // Looked up now, not in the middle of the blocks that show it, and without holding the
        // window thread: the first IPv4 address this computer's name resolves to.
        ExchangeScope exchange(*this);
        m_localIp.clear();
        auto found = std::make_shared<std::optional<QHostInfo>>();
        const int lookup = QHostInfo::lookupHost(QHostInfo::localHostName(), this, [found, this](const QHostInfo& info) {
            *found = info;
            wake();
        });
        ScopeExit cancelLookup{[lookup] { QHostInfo::abortHostLookup(lookup); }};
        QElapsedTimer since;
        since.start();
        while (!found->has_value()) {
            const bool active = co_await awaitActivity(connectTimeoutMs, &since);
            checkAbort(AbortKind::Transfer);
            if (!active)
                break;
        }
        if (found->has_value())
            for (const QHostAddress& address : (*found)->addresses())
                if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                    m_localIp = address.toString();
                    break;
                }
    }
    Reply reply;
    bool refusedStep = false;
    Resume::UploadStep step = Resume::UploadStep::Fresh;
    qint64 offset = 0;
    {
        ExchangeScope exchange(*this);
        co_await dropPendingReplies();
        // TYPE A changes the byte counts on the server's side: such an upload starts over.
        if (resume && !m_asciiType) {
            const Reply size = co_await command(QStringLiteral("SIZE ") + remoteName);
            qint64 there = Resume::sizeFromReply(size.code, size.firstLine);
            if (there < 0)
                there = listedSize;
            offset = Resume::uploadOffset(there, m_transferTotal);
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
        if (OnStatusLine)
            OnStatusLine(Resume::resumingLine(remoteName, offset));
    }
    // From here the server may hold part of the file: the next upload of it goes on.
    m_cutUpload = {Host, m_where, remoteName, file.path()};

    ExchangeScope exchange(*this);
    m_closingReplyOwed = true;
    try {
        co_await acceptDataConnection(AbortKind::Transfer);
        co_await sendFile(file);
        m_data->finish();
        m_data.reset();
        file.close();
        // A full disk or a cut connection on the console's side shows only here.
        const Reply closing = co_await closingReply();
        if (!inRange(closing.code, 200, 299))
            raiseRefused(closing);
    } catch (const Failure&) {
        // The data connection is reset, so the server knows the file is cut; what it does
        // with what it got is its own affair.
        m_data.reset();
        if (OnStatusLine)
            OnStatusLine(QStringLiteral("The console may keep a partial file named ") + remoteName);
        throw;
    }
    m_cutUpload = {};
    co_return true;
}
