// The browsing client's data connections: listings, downloads and uploads.

#include "ftp/browsing_ftp_client.h"

#include "ftp/browsing_ftp_data.h"
#include "ftp/browsing_ftp_scopes.h"
#include "ftp/reply_text.h"
#include "ftp/resume.h"
#include "platform/failure.h"
#include "platform/local_files.h"
#include "ftp/socket_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype kBlockSize = 65536;
constexpr qsizetype kMaxLine = 65536;
// A listing beyond these stops: no directory the console shows comes near them, and memory
// stays bounded whatever a server sends.
constexpr qsizetype kMaxListingEntries = 1000000;
constexpr qint64 kMaxListingBytes = qint64(256) << 20;

bool inRange(int code, int from, int to) { return code >= from && code <= to; }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A short direct wait on the data socket. A block usually follows within microseconds, and
// going round the event loop for each one would cost more than the block itself; window events
// still run every few milliseconds (dispatchWindowEvents) and whenever this gives up.
bool readySoon(int fd, short events)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 5) > 0;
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

BrowsingFtpClient::Reply BrowsingFtpClient::announcePort()
{
    // Listen where the server already reaches us: the control connection's own local address.
    // Only the connection we accept counts as traffic: one turned away must not keep the
    // wait going.
    m_listener = std::make_unique<DataListener>([this] { wake(); });
    const QHostAddress local = m_control->localAddress();
    if (!m_listener->listen(local, 0))
        raise(SocketErrors::text(SocketErrors::fromQt(m_listener->serverError())));
    const quint32 ip = local.toIPv4Address();
    const quint16 port = m_listener->serverPort();
    return command(QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                       .arg(ip >> 24)
                       .arg((ip >> 16) & 0xff)
                       .arg((ip >> 8) & 0xff)
                       .arg(ip & 0xff)
                       .arg(port >> 8)
                       .arg(port & 0xff));
}

void BrowsingFtpClient::checkAbort(AbortKind kind, bool accepting)
{
    if (!m_abortRequested)
        return;
    m_data.reset();
    m_listener.reset();
    if (m_quitting)
        closeControl(false);
    if (kind == AbortKind::Listing)
        raise(accepting ? QStringLiteral("Accepting Canceled") : QStringLiteral("Socket readln aborted"));
    raise(QStringLiteral("Socket send aborted"));
}

void BrowsingFtpClient::dataSocketError(int error)
{
    m_data.reset();
    raise(SocketErrors::text(SocketErrors::fromErrno(error)));
}

void BrowsingFtpClient::acceptDataConnection(AbortKind kind)
{
    const QHostAddress server = m_control->peerAddress();
    m_closingReplyRead = false;
    // The data connection has the time limit from the reply that announced it.
    noteTraffic();
    for (;;) {
        checkAbort(kind, true);
        if (m_listener->failed())
            raise(QStringLiteral("Error creating Data Connection"));
        const int fd = m_listener->takePending();
        if (fd >= 0) {
            // Only the server we talk to may deliver the data; anyone else is turned away and
            // the wait goes on.
            if (!DataConnection::peerAddress(fd).isEqual(server, QHostAddress::ConvertV4MappedToIPv4)) {
                ::close(fd);
                continue;
            }
            m_data = std::make_unique<DataConnection>(fd, [this] { wake(); });
            m_listener.reset();
            noteTraffic();
            return;
        }
        // A server that cannot connect says so on the control connection instead.
        if (m_control->canReadLine()) {
            const Reply reply = readReply();
            if (inRange(reply.code, 400, 599))
                raise(reply.firstLine);
            // A quick server's closing reply can overtake its data connection: it is the one
            // read after the data, so it must not be awaited again.
            if (inRange(reply.code, 200, 399)) {
                m_closingReplyRead = true;
                m_closingReplyOwed = false;
                m_earlyClosingReply = reply;
            }
            continue;
        }
        if (m_closedByServer || m_control->state() != QAbstractSocket::ConnectedState)
            failClosedByServer();
        if (!waitForActivity(idleTimeoutMs))
            timedOut();
    }
}

BrowsingFtpClient::Reply BrowsingFtpClient::closingReply()
{
    Reply reply = m_closingReplyRead ? m_earlyClosingReply : readReply();
    m_closingReplyRead = false;
    m_closingReplyOwed = false;
    return reply;
}

void BrowsingFtpClient::readListing()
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
                raise(QStringLiteral("Listing line longer than 65536 bytes"));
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
            raise(QStringLiteral("Listing line longer than 65536 bytes"));
        if (ended)
            return;

        const ssize_t n = ::recv(fd, m_block.get(), kBlockSize, 0);
        if (n > 0) {
            received += n;
            if (received > kMaxListingBytes)
                raise(QStringLiteral("Listing larger than 256 MiB"));
            m_lineBuffer.append(m_block.get(), n);
            noteTraffic();
            dispatchWindowEvents();
        } else if (n == 0) {
            ended = true;
            if (!m_lineBuffer.isEmpty())
                m_lineBuffer.append('\n');  // the last line may come without a line end
        } else if (errno == EINTR) {
        } else if (wouldBlock(errno)) {
            checkAbort(AbortKind::Listing);
            if (!waitForData())
                timedOut();
        } else {
            dataSocketError(errno);
        }
    }
}

bool BrowsingFtpClient::waitForData()
{
    m_data->watchRead(true);
    ScopeExit disarm{[this, alive = m_alive] {
        if (*alive && m_data)
            m_data->watchRead(false);
    }};
    return waitForActivity(idleTimeoutMs);
}

void BrowsingFtpClient::receiveFile(PartFile& file)
{
    const int fd = m_data->descriptor();
    for (;;) {
        checkAbort(AbortKind::Transfer);
        const ssize_t n = ::recv(fd, m_block.get(), kBlockSize, 0);
        if (n > 0) {
            // Every byte of the block, or the cause of a short write (a full disk) named.
            file.write(m_block.get(), n);
            m_bytesReceived += n;
            noteTraffic();
            if (OnPacketRecvd)
                OnPacketRecvd();
            dispatchWindowEvents();
        } else if (n == 0) {
            return;
        } else if (errno == EINTR) {
        } else if (wouldBlock(errno)) {
            if (!readySoon(fd, POLLIN) && !waitForData())
                timedOut();
        } else {
            dataSocketError(errno);
        }
    }
}

void BrowsingFtpClient::sendFile(LocalFile& file)
{
    const int fd = m_data->descriptor();
    for (;;) {
        checkAbort(AbortKind::Transfer);
        const qint64 n = file.read(m_block.get(), kBlockSize);
        if (n < 0)
            raise(QStringLiteral("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(file.path()), LocalFiles::errorText(errno)));
        if (n == 0)
            break;
        qint64 offset = 0;
        while (offset < n) {
            checkAbort(AbortKind::Transfer);
            const ssize_t sent = ::send(fd, m_block.get() + offset, size_t(n - offset), MSG_NOSIGNAL);
            if (sent > 0) {
                offset += sent;
                m_bytesSent += sent;
                noteTraffic();
                if (OnPacketSent)
                    OnPacketSent();
                dispatchWindowEvents();
            } else if (sent < 0 && errno == EINTR) {
            } else if (sent < 0 && wouldBlock(errno)) {
                if (readySoon(fd, POLLOUT))
                    continue;
                m_data->watchWrite(true);
                const bool active = waitForActivity(idleTimeoutMs);
                m_data->watchWrite(false);
                if (!active)
                    timedOut();
            } else {
                dataSocketError(errno);
            }
        }
    }
    // End of file for the server: the queued bytes still go out before the FIN.
    ::shutdown(fd, SHUT_WR);
}

void BrowsingFtpClient::transfer(TCmdType type, const std::function<bool()>& steps)
{
    std::shared_ptr<bool> alive = m_alive;
    m_running = AbortKind::Transfer;
    m_abortRequested = false;
    ScopeExit reset{[this, alive] {
        if (!*alive)
            return;
        m_running = AbortKind::None;
        m_abortRequested = false;
        m_data.reset();
        m_listener.reset();
    }};
    bool done = false;
    try {
        done = steps();
    } catch (const Failure& failure) {
        if (!*alive)
            throw;
        m_running = AbortKind::None;
        m_data.reset();
        m_listener.reset();
        // Whatever ended the transfer is its failure, reported once.
        bool handled = false;
        if (OnFailure)
            OnFailure(handled, type);
        if (!handled)
            raise(failure.message());
        return;
    }
    m_running = AbortKind::None;
    if (done)
        succeeded(type);
}

// --- operations ---

void BrowsingFtpClient::List()
{
    if (m_listInProgress)
        throw Failure(QStringLiteral("A list command is already being processed!"));
    OperationScope operation(*this);
    std::shared_ptr<bool> alive = m_alive;
    m_listInProgress = true;
    ScopeExit clear{[this, alive] {
        if (!*alive)
            return;
        m_listInProgress = false;
        m_currentLineEntry = nullptr;
        m_running = AbortKind::None;
        m_abortRequested = false;
        m_data.reset();
        m_listener.reset();
    }};
    if (!requireConnection())
        return;
    {
        ExchangeScope exchange(*this);
        dropPendingReplies();
    }
    if (!m_directoryList) {
        // The server type is asked once per connection; a refusal changes nothing here.
        doCommand(QStringLiteral("SYST"), false);
        m_directoryList = std::make_unique<TFTPDirectoryList>();
    }
    m_directoryList->clear();

    m_running = AbortKind::Listing;
    m_abortRequested = false;
    Reply reply;
    bool refusedStep = false;
    {
        ExchangeScope exchange(*this);
        reply = announcePort();
        refusedStep = inRange(reply.code, 301, 599);
        if (!refusedStep) {
            reply = command(QStringLiteral("LIST"));
            refusedStep = inRange(reply.code, 301, 599);
        }
    }
    if (refusedStep) {
        m_listener.reset();
        refused(TCmdType::List, reply);
        return;
    }
    Reply closing;
    {
        ExchangeScope exchange(*this);
        m_closingReplyOwed = true;
        acceptDataConnection(AbortKind::Listing);
        readListing();
        // The listing is complete once the data connection has ended and the server's
        // closing reply is there; some servers send that reply before they close the data.
        m_data.reset();
        closing = closingReply();
    }
    m_running = AbortKind::None;
    // The entries that arrived stay in the parsed listing, but a listing the server did not
    // finish is no success.
    if (!inRange(closing.code, 200, 299)) {
        refused(TCmdType::List, closing);
        return;
    }
    succeeded(TCmdType::List);
}

void BrowsingFtpClient::Download(const QString& remoteName, const QString& localPath)
{
    download(remoteName, {[&] { return PartFile::leftSize(localPath); }, [&] { PartFile::discardLeft(localPath); },
                          [&](qint64 at) { return PartFile(localPath, at); }});
}

void BrowsingFtpClient::Download(const QString& remoteName, const LocalFolder& folder, const QByteArray& name, bool resume)
{
    download(remoteName, {[&] { return resume ? PartFile::leftSize(folder, name) : qint64(-1); },
                          [&] { PartFile::discardLeft(folder, name); }, [&](qint64 at) { return PartFile(folder, name, at); }});
}

void BrowsingFtpClient::download(const QString& remoteName, const PartTarget& part)
{
    OperationScope operation(*this);
    transfer(TCmdType::Download, [&] {
        if (!requireConnection())
            return false;
        checkArgument(remoteName);
        // A part an earlier attempt left goes on where it stopped, if the server agrees.
        const qint64 offset = Resume::downloadOffset(part.leftSize(), m_asciiType);
        qint64 fileSize = -1;
        bool resumed = false;
        Reply reply;
        bool refusedStep = false;
        {
            ExchangeScope exchange(*this);
            dropPendingReplies();
            m_transferTotal = 0;
            m_bytesReceived = 0;
            // The whole file's size, as the reply to RETR after REST may announce either it
            // or only the rest.
            if (offset > 0) {
                const Reply size = command(QStringLiteral("SIZE ") + remoteName);
                fileSize = Resume::sizeFromReply(size.code, size.firstLine);
            }
            if (!Resume::partLongerThanFile(offset, fileSize)) {
                reply = announcePort();
                refusedStep = inRange(reply.code, 301, 599);
                if (!refusedStep && offset > 0)
                    resumed = Resume::restAccepted(command(QStringLiteral("REST %1").arg(offset)).code);
                if (!refusedStep) {
                    reply = command(QStringLiteral("RETR ") + remoteName);
                    refusedStep = inRange(reply.code, 301, 599);
                }
            }
        }
        // A part longer than the file holds something else: it is never appended to, and goes
        // so that the next download starts over.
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
            raise(reply.firstLine);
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
        acceptDataConnection(AbortKind::Transfer);
        PartFile file = part.create(resumed ? offset : 0);
        m_bytesReceived = file.resumedAt();
        receiveFile(file);
        m_data.reset();
        m_transferTotal = m_bytesReceived;
        // Complete means the server agreed and, where bytes are counted one for one, all of
        // the announced ones came; only then does the part replace the file. A partial one
        // stays in the part.
        const Reply closing = closingReply();
        if (!inRange(closing.code, 200, 299))
            raise(closing.firstLine);
        // A resumed file is judged by the whole file's size: the one SIZE gave, else the
        // announced one.
        const qint64 expected = resumed && fileSize >= 0 ? fileSize : announced;
        if (const QString mismatch = ReplyText::sizeMismatch(m_bytesReceived, expected); !m_asciiType && !mismatch.isEmpty())
            raise(mismatch);
        file.commit();
        return true;
    });
}

void BrowsingFtpClient::Upload(const QString& localPath, const QString& remoteName)
{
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
    upload([&] { return LocalFiles::openToUpload(localPath); }, remoteName, again, listed);
}

void BrowsingFtpClient::Upload(LocalFile& file, const QString& remoteName, bool resume, qint64 listedSize)
{
    upload([&] { return std::move(file); }, remoteName, resume, listedSize);
}

void BrowsingFtpClient::upload(const std::function<LocalFile()>& open, const QString& remoteName, bool resume, qint64 listedSize)
{
    OperationScope operation(*this);
    transfer(TCmdType::Upload, [&] {
        if (!requireConnection())
            return false;
        checkArgument(remoteName);
        LocalFile file = open();
        m_transferTotal = file.size();
        m_bytesSent = 0;
        m_localIp.clear();
        localIp();  // looked up now, not in the middle of the blocks that show it
        Reply reply;
        bool refusedStep = false;
        Resume::UploadStep step = Resume::UploadStep::Fresh;
        qint64 offset = 0;
        {
            ExchangeScope exchange(*this);
            dropPendingReplies();
            // TYPE A changes the byte counts on the server's side: such an upload starts over.
            if (resume && !m_asciiType) {
                const Reply size = command(QStringLiteral("SIZE ") + remoteName);
                qint64 there = Resume::sizeFromReply(size.code, size.firstLine);
                if (there < 0)
                    there = listedSize;
                offset = Resume::uploadOffset(there, m_transferTotal);
                step = Resume::firstUploadStep(offset);
            }
            reply = announcePort();
            refusedStep = inRange(reply.code, 301, 599);
            // REST + STOR, else APPE, else the whole file again, until the server takes one.
            while (!refusedStep) {
                if (step == Resume::UploadStep::RestStor) {
                    if (!Resume::restAccepted(command(QStringLiteral("REST %1").arg(offset)).code)) {
                        step = Resume::afterRefusal(step);
                        continue;
                    }
                    reply = command(QStringLiteral("STOR ") + remoteName);
                } else if (step == Resume::UploadStep::Append) {
                    reply = command(QStringLiteral("APPE ") + remoteName);
                } else {
                    reply = command(QStringLiteral("STOR ") + remoteName);
                }
                if (!inRange(reply.code, 301, 599))
                    break;
                step = Resume::afterRefusal(step);
                refusedStep = step == Resume::UploadStep::Failed;
            }
        }
        if (refusedStep)
            raise(reply.firstLine);
        if (step != Resume::UploadStep::Fresh) {
            if (::lseek(file.descriptor(), offset, SEEK_SET) != offset)
                raise(QStringLiteral("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(file.path()), LocalFiles::errorText(errno)));
            m_bytesSent = offset;
            if (OnStatusLine)
                OnStatusLine(Resume::resumingLine(remoteName, offset));
        }
        // From here the server may hold part of the file: the next upload of it goes on.
        m_cutUpload = {Host, m_where, remoteName, file.path()};

        ExchangeScope exchange(*this);
        m_closingReplyOwed = true;
        acceptDataConnection(AbortKind::Transfer);
        sendFile(file);
        m_data.reset();
        file.close();
        // A full disk or a cut connection on the console's side shows only here.
        const Reply closing = closingReply();
        if (!inRange(closing.code, 200, 299))
            raise(closing.firstLine);
        m_cutUpload = {};
        return true;
    });
}
