#include "ftp/folder_copy.h"

#include "ftp/browsing_ftp_client.h"
#include "ftp/listing_parser.h"
#include "ftp/resume.h"
#include "platform/failure.h"
#include "platform/local_files.h"
#include "platform/host_port.h"
#include "platform/scope_exit.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QTcpSocket>

#include <cerrno>
#include <limits>
#include <optional>

namespace {

// Ends the copy on the user's word: the Abort, or Cancel to a question. The copy's own frames
// take it for the end of the copy, not for a failure, and the summary says how far it got.
[[noreturn]] void stopped(const QString& why = QStringLiteral("Copy aborted"))
{
    throw Failure::aborted(why);
}

// Control characters made readable, so a log line names the entry without breaking the pane.
QString visible(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Bytes beyond ASCII and control characters as \xNN, for a name that is no text.
QString escapedBytes(const QByteArray& bytes)
{
    QString out;
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if (u < 0x20 || u >= 0x7f)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

// The wire is Latin-1: a local name beyond it would arrive under another name, maybe one that
// another file of the copy has.
bool fitsTheWire(const QString& name)
{
    for (const QChar c : name)
        if (c.unicode() > 0xff)
            return false;
    return true;
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString joinRemote(const QString& dir, const QString& name)
{
    if (dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char('/') + name;
}

QString joinRel(const QString& rel, const QString& name)
{
    return rel.isEmpty() ? name : rel + QLatin1Char('/') + name;
}

bool inside(const QString& canonical, const QString& root)
{
    if (canonical.isEmpty() || root.isEmpty())
        return false;
    if (root == QLatin1String("/"))
        return true;
    return canonical == root || canonical.startsWith(root + QLatin1Char('/'));
}

QString reason(const Failure& failure)
{
    return failure.message().trimmed();
}

// Names and sizes as a listing's lines give them, for a look at one file.
class ListedNames : public ListingObserver
{
public:
    void listed(const QString& line, TFTPDirectoryEntry* entry) override
    {
        if (!entry)
            return;
        if (std::optional<Listing::Columns> columns = Listing::nameColumn(line)) {
            entry->name = std::move(columns->name);
            entry->size = std::move(columns->size);
        }
    }
};

} // namespace

// One control connection the copy moves files over: the window's own, or one it opened.
struct FolderCopy::Session {
    explicit Session(BrowsingFtpClient& c) : client(&c) {}
    BrowsingFtpClient* client;
    std::unique_ptr<BrowsingFtpClient> owned;
    WaitPoint pause;  // the wait before a retry; Abort wakes it
    QString cwd;      // where the server is, as far as the copy knows; empty: unknown
    qsizetype entry = -1;  // the queue's file it moves
    QString partName;      // the file whose transfer began and has not ended whole
    qsizetype part = -1;   // and its entry
    // Idle: waits for a file to come back to the queue, a folder to be made, or an answer.
    // Stopping: the user stopped the file it moves.
    enum class Doing : quint8 { Opening, Working, Idle, Stopping, Gone };
    Doing doing = Doing::Working;
    QStringList held;  // that file's lines, while several sessions move files
};

namespace {

// A lost session that cannot come back gives up its file to the others.
struct SessionLost {
};

// The user stopped the file a session moves; the session goes on with the next.
struct FileStopped {
};

} // namespace

// The local side of a folder while its files go.
struct FolderCopy::Here {
    size_t folder = 0;
    LocalFolder dir;
    QString why;  // upload: why its files cannot be opened
    QHash<QString, QByteArray> names;  // download: the local names, case-folded
};

// The copy's own reading of its transfers: the bar over all its bytes, the lines in its log.
class FolderCopy::Progress : public TransferObserver
{
public:
    Progress(FolderCopy& copy, Session& session) : m_copy(copy), m_session(session) {}
    void progress(qint64 done, qint64) override { m_copy.blockMoved(m_session, done); }
    void statusLine(const QString& line) override { m_copy.log(&m_session, line); }

private:
    FolderCopy& m_copy;
    Session& m_session;
};

// The copy reads the listings it asks for itself: names as the log shows them.
class FolderCopy::Lines : public ListingObserver
{
public:
    Lines(FolderCopy& copy, const BrowsingFtpClient& client) : m_copy(copy), m_client(client) {}
    void listed(const QString& line, TFTPDirectoryEntry* entry) override { m_copy.listLine(m_client, line, entry); }

private:
    FolderCopy& m_copy;
    const BrowsingFtpClient& m_client;
};

FolderCopy::FolderCopy(BrowsingFtpClient& client, Events events)
    : m_client(client), m_events(std::move(events))
{
}

FolderCopy::~FolderCopy()
{
    // Every session's waiting step unwinds now, while what it touches still exists.
    cancel();
}

// --- the plan ---

void FolderCopy::FileList::add(const QString& name, qint64 size, const QString& localPath)
{
    // Remote names come as Latin-1 and local ones beyond it are skipped: nothing is lost here.
    m_offsets.push_back(quint32(m_names.size()));
    m_names += name.toLatin1();
    m_names += '\0';
    m_sizes.push_back(size);
    if (m_folder.isEmpty() && !localPath.isEmpty())
        m_paths.push_back(localPath);
}

QString FolderCopy::FileList::nameAt(size_t index) const
{
    const qsizetype from = m_offsets[index];
    return QString::fromLatin1(m_names.constData() + from, m_names.indexOf('\0', from) - from);
}

FolderCopy::File FolderCopy::FileList::at(size_t index) const
{
    return *Iterator(*this, index, m_offsets[index]);
}

FolderCopy::File FolderCopy::FileList::Iterator::operator*() const
{
    const qsizetype end = m_list->m_names.indexOf('\0', m_offset);
    File file;
    file.name = QString::fromLatin1(m_list->m_names.constData() + m_offset, end - m_offset);
    file.size = m_list->m_sizes[m_index];
    if (!m_list->m_folder.isEmpty())
        file.localPath = m_list->m_folder + QLatin1Char('/') + file.name;
    else if (m_index < m_list->m_paths.size())
        file.localPath = m_list->m_paths[m_index];
    return file;
}

FolderCopy::FileList::Iterator& FolderCopy::FileList::Iterator::operator++()
{
    m_offset = m_list->m_names.indexOf('\0', m_offset) + 1;
    ++m_index;
    return *this;
}

// --- texts ---

bool FolderCopy::isSafeName(QStringView name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == u'/' || u == u'\\')
            return false;
    }
    return true;
}

void FolderCopy::checkFolderName(const QString& name)
{
    if (!isSafeName(name))
        throw Failure(QStringLiteral("Cannot copy the folder \"%1\": the name is not safe to write").arg(visible(name)));
}

QString FolderCopy::formatBytes(qint64 bytes)
{
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QString::number(bytes) + QStringLiteral(" bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = -1;
    // Step up while the rounded figure would read 1000 or more.
    while (unit < 4 && value >= 999.5) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString FolderCopy::summaryLine(const Summary& s)
{
    if (s.stopped) {
        // What the user has now: the whole files, and what the part of the stopped one holds.
        QString line = QStringLiteral("Stopped after %1 %2, %3")
                           .arg(s.files)
                           .arg(s.files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                           .arg(formatBytes(s.bytes + s.partBytes));
        if (s.parts > 1 && s.partBytes > 0) {
            line += QStringLiteral(" (%1 files partly)").arg(s.parts);
        } else if (!s.partName.isEmpty() && s.partBytes > 0) {
            // "2.30 of 4.00 GB": both in the unit of the whole.
            const QString whole = formatBytes(s.partSize);
            const QString unit = whole.section(QLatin1Char(' '), 1);
            QString part = formatBytes(s.partBytes);
            if (part.section(QLatin1Char(' '), 1) == unit)
                part = part.section(QLatin1Char(' '), 0, 0);
            line += QStringLiteral(" (one file partly: %1, %2 of %3)").arg(s.partName, part, whole);
        }
        if (s.skipped > 0)
            line += QStringLiteral("; %1 skipped (see the log)").arg(count(s.skipped));
        return line;
    }
    const double seconds = double(s.milliseconds) / 1000.0;
    const QString time = seconds < 0.995 ? QString::number(seconds, 'f', 2)
                         : seconds < 9.95 ? QString::number(seconds, 'f', 1)
                                          : QString::number(qRound64(seconds));
    const qint64 rate = s.milliseconds > 0 ? qint64(double(s.bytes) * 1000.0 / double(s.milliseconds)) : 0;
    QString line = QStringLiteral("Copied %1 %2, %3 in %4 s, %5/s")
                       .arg(s.files)
                       .arg(s.files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                       .arg(formatBytes(s.bytes), time, formatBytes(rate));
    if (s.skipped > 0)
        line += QStringLiteral("; %1 skipped (see the log)").arg(count(s.skipped));
    return line;
}

namespace {

QString kindText(FolderCopy::Skip kind, qint64 n)
{
    const bool one = n == 1;
    switch (kind) {
    case FolderCopy::Skip::UnsafeName:
        return one ? QStringLiteral("unsafe name") : QStringLiteral("unsafe names");
    case FolderCopy::Skip::Link:
        return one ? QStringLiteral("link") : QStringLiteral("links");
    case FolderCopy::Skip::NotRegular:
        return one ? QStringLiteral("entry that is not a regular file") : QStringLiteral("entries that are not regular files");
    case FolderCopy::Skip::NotOnWire:
        return one ? QStringLiteral("name the FTP connection cannot carry") : QStringLiteral("names the FTP connection cannot carry");
    case FolderCopy::Skip::Unreadable:
        return one ? QStringLiteral("unreadable folder") : QStringLiteral("unreadable folders");
    case FolderCopy::Skip::Unrecoverable:
        return one ? QStringLiteral("name the listing does not show with certainty")
                   : QStringLiteral("names the listing does not show with certainty");
    case FolderCopy::Skip::Undecodable:
        return one ? QStringLiteral("local name that is no text") : QStringLiteral("local names that are no text");
    case FolderCopy::Skip::InTheWay:
        return one ? QStringLiteral("entry in the way") : QStringLiteral("entries in the way");
    case FolderCopy::Skip::Gone:
        return one ? QStringLiteral("entry no longer listed") : QStringLiteral("entries no longer listed");
    case FolderCopy::Skip::Kinds:
        break;
    }
    return {};
}

} // namespace

QString FolderCopy::count(qint64 n)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(n);
}

QString FolderCopy::skipReport(const Summary& s)
{
    QStringList kinds;
    for (size_t k = 0; k < s.skips.size(); ++k)
        if (s.skips[k] > 0)
            kinds << count(s.skips[k]) + QLatin1Char(' ') + kindText(Skip(k), s.skips[k]);
    return QStringLiteral("%1 %2 not copied: %3 (see the log)")
        .arg(count(s.skipped), s.skipped == 1 ? QStringLiteral("entry was") : QStringLiteral("entries were"),
             kinds.join(QStringLiteral(", ")));
}

// --- shared steps ---

void FolderCopy::begin()
{
    startRun();
    m_folders.clear();
    m_existing.clear();
    m_start.clear();
    m_queue.reset([this](CopyQueue::Place place) {
        const Folder& folder = m_folders[place.folder];
        return shown(joinRel(folder.rel, folder.files.nameAt(place.file)));
    });
    m_cuts.clear();
    m_foldersReady = 0;
    m_moreHere = {};
    m_skipFolder.clear();
    m_skipLinesHere = 0;
    m_listedFolders = m_listedFiles = m_listedEntries = 0;
    m_sliceEntries = 0;
    m_unrecoverable.clear();
}

void FolderCopy::startRun()
{
    m_pause.clearPending();
    m_done = m_total = m_copiedBytes = 0;
    m_files = 0;
    m_answer.reset();
    m_skips = {};
    m_failing = Failing::No;
    m_next = 0;
    m_again.clear();
    m_folderWanted = 0;
    m_opening = m_refused = 0;
    m_asking = nullptr;
    m_failure = nullptr;
    m_here.clear();
    m_sessions.clear();
    m_sessions.push_back(std::make_unique<Session>(m_client));
    m_abortRequested = false;
    m_cancelled = false;
    m_running = true;
    m_clock.start();
}

FolderCopy::Summary FolderCopy::summary() const
{
    Summary s;
    s.files = m_files;
    s.bytes = m_copiedBytes;
    s.milliseconds = m_clock.elapsed();
    s.aborted = m_abortRequested;
    s.cancelled = m_cancelled;
    s.skips = m_skips;
    for (const qint64 n : m_skips)
        s.skipped += n;
    s.stopped = m_abortRequested || m_failing != Failing::No;
    // The files whose transfers began and did not end whole; those that moved nothing count
    // for nothing.
    for (const std::unique_ptr<Session>& session : m_sessions) {
        if (session->partName.isEmpty())
            continue;
        const qint64 bytes = std::max<qint64>(0, m_queue.done(session->part));
        if (bytes == 0 && s.parts > 0)
            continue;
        if (bytes > 0)
            ++s.parts;
        s.partName = session->partName;
        s.partBytes += bytes;
        s.partSize = m_queue.size(session->part);
    }
    return s;
}

QCoro::Task<FolderCopy::Summary> FolderCopy::finish()
{
    closeSkipFolder();
    const Summary s = summary();
    if (m_abortRequested)
        log(QStringLiteral("Copy aborted"));
    log(summaryLine(s));
    co_await returnToStart();
    co_return s;
}

void FolderCopy::abort()
{
    if (!m_running)
        return;
    m_abortRequested = true;
    m_pause.wake();
    for (const std::unique_ptr<Session>& s : m_sessions) {
        s->pause.wake();  // a retry's wait ends at once
        if (s->client)
            s->client->Abort();
    }
}

void FolderCopy::cancel()
{
    m_pause.cancel();
    for (const std::unique_ptr<Session>& s : m_sessions) {
        s->pause.cancel();
        if (s->owned)
            s->owned->cancel();
    }
}

QString FolderCopy::remotePath(const QString& rel) const
{
    return rel.isEmpty() ? m_start : joinRemote(m_start, rel);
}

QString FolderCopy::shown(const QString& rel) const
{
    QString path = remotePath(rel);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path.isEmpty() ? QStringLiteral("/") : visible(path);
}

void FolderCopy::log(const QString& line)
{
    if (m_events.log)
        m_events.log(line);
}

void FolderCopy::log(Session* s, const QString& line)
{
    if (s && m_sessions.size() > 1)
        s->held << line;
    else
        log(line);
}

void FolderCopy::flush(Session& s)
{
    for (const QString& line : std::as_const(s.held))
        log(line);
    s.held.clear();
}

void FolderCopy::skip(Skip kind, const QString& folder, const QString& line)
{
    ++m_skips[size_t(kind)];
    m_lastSkip = line;
    if (folder != m_skipFolder) {
        closeSkipFolder();
        m_skipFolder = folder;
    }
    if (m_skipLinesHere < SkipLinesPerFolder) {
        ++m_skipLinesHere;
        log(line);
    } else {
        ++m_moreHere[size_t(kind)];
    }
}

// "... and 99,980 more unsafe names in E/T" for the folder the last skips were about.
void FolderCopy::closeSkipFolder()
{
    for (size_t k = 0; k < m_moreHere.size(); ++k)
        if (m_moreHere[k] > 0)
            log(QStringLiteral("... and %1 more %2 in %3").arg(count(m_moreHere[k]), kindText(Skip(k), m_moreHere[k]), m_skipFolder));
    m_moreHere = {};
    m_skipLinesHere = 0;
    m_skipFolder.clear();
}

void FolderCopy::listed(qint64 folders, qint64 files)
{
    m_listedFolders += folders;
    m_listedFiles += files;
    if (m_events.listing)
        m_events.listing(m_listedFolders, m_listedFiles);
}

// A listing line while the copy lists: its entry's name as the line gives it, and the
// listing's bound checked as the lines come, before a huge folder has been kept whole.
void FolderCopy::listLine(const BrowsingFtpClient& client, const QString& line, TFTPDirectoryEntry* entry)
{
    if (!entry)
        return;
    if (++m_listedEntries > MaxEntries)
        throw Failure(QStringLiteral("the folders hold more than %1 entries").arg(count(MaxEntries)));
    if (std::optional<Listing::Columns> columns = Listing::nameColumn(line)) {
        entry->name = std::move(columns->name);
        entry->size = std::move(columns->size);
    } else {
        Listing::recoverEntry(line, *entry);  // a name to show in the log line
        if (const TFTPDirectoryList* list = client.directoryList())
            m_unrecoverable.push_back(list->size() - 1);
    }
}

void FolderCopy::queueChanged()
{
    if (m_events.queueChanged)
        m_events.queueChanged();
}

void FolderCopy::fileStarts(Session& s, qsizetype index, const QString& name)
{
    s.part = index;
    s.partName = name;
}

void FolderCopy::blockMoved(Session& s, qint64 bytesOfFile)
{
    // A transfer that began as the copy (or this file) was stopped ends at its first block.
    if ((halting() || s.doing == Session::Doing::Stopping) && s.client)
        s.client->Abort();
    m_done += bytesOfFile - m_queue.done(s.entry);
    m_queue.moved(s.entry, bytesOfFile);
    if (m_done > m_total)
        m_total = m_done;
    if (m_events.progress)
        m_events.progress(m_done, m_total);
    queueChanged();
}

void FolderCopy::transferred(Session& s, qint64 bytes)
{
    s.partName.clear();
    ++m_files;
    m_copiedBytes += bytes;
    m_done += bytes - m_queue.done(s.entry);
    m_queue.moved(s.entry, bytes);
    if (m_done > m_total)
        m_total = m_done;
    fileEnded(s.entry, CopyQueue::State::Done);
}

void FolderCopy::dropFromTotal(qint64 bytes)
{
    m_total = std::max(m_done, m_total - bytes);
    if (m_events.progress)
        m_events.progress(m_done, m_total);
}

QCoro::Task<> FolderCopy::cd(Session& s, QString absolute)
{
    if (absolute == s.cwd)
        co_return;
    s.cwd.clear();  // unknown until the server agreed
    co_await s.client->ChangeDir(absolute);
    s.cwd = absolute;
}

// Every later path is built on the folder the server named, so the copy goes there first: a
// reply read wrongly fails here instead of sending files elsewhere.
QCoro::Task<> FolderCopy::startWhereTheServerIs()
{
    // A new session starts in the log-in directory: a retry first goes back to where the client
    // last knew the old one to be, and gives up when it knew nothing.
    const std::optional<QString> known = m_client.knownDirectory();
    std::function<QCoro::Task<>(bool)> ask = [&](bool again) -> QCoro::Task<> {
        if (again) {
            if (!known)
                throw Failure(QStringLiteral("a new session cannot tell which directory the copy was to start in"));
            if (!known->isEmpty())
                co_await m_client.ChangeDir(*known);
        }
        m_start = co_await m_client.CurrentDir();
    };
    co_await retrying(main(), QString(), QStringLiteral("start the copy in"), ask, false);
    if (m_start.isEmpty())
        stop(QString(), QStringLiteral("start the copy in"), QStringLiteral("the server did not say which directory it is in"));
    co_await step(QString(), QStringLiteral("start the copy in"), [&]() -> QCoro::Task<> { co_await cd(main(), m_start); });
}

QCoro::Task<> FolderCopy::returnToStart()
{
    if (m_start.isEmpty() || main().cwd == m_start || !m_client.connected())
        co_return;
    try {
        co_await cd(main(), m_start);
    } catch (const Failure&) {
        // The copy's own outcome matters more; the next listing shows where the server is.
    }
}

QCoro::Task<> FolderCopy::step(QString rel, QString verb, std::function<QCoro::Task<>()> action)
{
    std::function<QCoro::Task<>(bool)> each = [&action](bool) { return action(); };
    co_await retrying(main(), rel, verb, each, false);
}

QCoro::Task<> FolderCopy::transferWithRetries(Session& s, QString rel, QString verb, std::function<QCoro::Task<>(bool again)> transfer)
{
    co_await retrying(s, rel, verb, transfer, true);
}

QCoro::Task<> FolderCopy::waitForTheConsole(Session& s, int delayMs, bool lookMeanwhile)
{
    QElapsedTimer waited;
    waited.start();
    std::unique_ptr<QTcpSocket> probe;
    const HostPort target = splitHostPort(s.client->Host, s.client->Port);
    WaitPoint& pause = s.pause;
    while (!halting()) {
        const qint64 left = delayMs - waited.elapsed();
        if (left <= 0)
            break;
        if (lookMeanwhile && (!probe || probe->state() == QAbstractSocket::UnconnectedState)) {
            // A bare TCP connection, closed at once: it only asks whether the server listens.
            probe = std::make_unique<QTcpSocket>();
            QObject::connect(probe.get(), &QAbstractSocket::connected, &pause, [&pause] { pause.wake(); });
            probe->connectToHost(target.host, target.port);
        }
        co_await pause.wait(int(lookMeanwhile ? std::min<qint64>(left, ConsoleLookMs) : left));
        if (probe && probe->state() == QAbstractSocket::ConnectedState)
            break;
    }
    if (probe)
        probe->abort();
}

QCoro::Task<> FolderCopy::closeSession(Session& s)
{
    BrowsingFtpClient& client = *s.client;
    if (!client.connected())
        co_return;
    // A broken session may never answer QUIT: a short limit, then the close.
    const int limit = client.idleTimeoutMs;
    client.idleTimeoutMs = std::min(limit, QuitWaitMs);
    ScopeExit restore{[&client, limit] { client.idleTimeoutMs = limit; }};
    try {
        co_await client.Disconnect();
    } catch (const Failure&) {
        // Closed either way.
    }
}

QCoro::Task<> FolderCopy::openSession(Session& s)
{
    // The same address, user, password; binary type; the folder is entered again.
    s.cwd.clear();
    co_await s.client->Connect();
    co_await s.client->Mode(2);
}

QCoro::Task<> FolderCopy::retrying(Session& s, QString rel, QString verb, std::function<QCoro::Task<>(bool again)> action, bool transfer)
{
    bool reconnectFailed = false;
    for (int retry = 0;;) {
        std::optional<Failure> failed;
        if (halting())
            stopped();
        if (s.doing == Session::Doing::Stopping)
            throw FileStopped{};
        bool reconnecting = false;
        try {
            if (retry > 0) {
                reconnecting = true;
                co_await openSession(s);
                reconnecting = false;
            }
            co_await action(retry > 0);
            co_return;
        } catch (const Failure& failure) {
            failed = failure;
            reconnectFailed = reconnecting && !s.client->connected();
        }
        co_await beforeRetry(s, rel, verb, *failed, retry, reconnectFailed, transfer);
        ++retry;
    }
}

QCoro::Task<> FolderCopy::beforeRetry(Session& s, const QString& rel, const QString& verb, Failure failed, int retry, bool reconnectFailed,
                                      bool transfer)
{
    if (s.doing == Session::Doing::Stopping && !halting())
        throw FileStopped{};
    // The client's Abort ends the copy as aborted, whoever gave it, unless the copy stopped
    // already for another reason.
    if (failed.kind() == Failure::Kind::Aborted && !halting())
        m_abortRequested = true;
    if (halting()) {
        if (transfer)
            log(&s, QStringLiteral("Aborted %1").arg(shown(rel)));
        stopped();
    }
    // A session of its own that cannot log in again leaves its file to the others.
    if (reconnectFailed && &s != &main() && othersAlive(s))
        throw SessionLost{};
    // A session whose server process died answers once more (vsftpd's "500 OOPS") and
    // hangs up right after; the hang-up may take a moment to be seen.
    if (failed.kind() == Failure::Kind::Refused && failed.replyCode() >= 500 && !failed.serverClosed()) {
        QElapsedTimer waited;
        waited.start();
        while (s.client->connected() && waited.elapsed() < HangUpWaitMs && !halting())
            co_await s.pause.wait(int(HangUpWaitMs - waited.elapsed()) + 1);
        failed.setServerClosed(!s.client->connected());
    }
    const int tries = int(retryWaits.size());
    if (retry >= std::min(retries, tries) || !Resume::isTransient(failed))
        stop(rel, verb, reason(failed), &s);
    const int delay = int(std::min<qint64>(qint64(retryWaits[size_t(retry)]) * retryDelayMs / 1000, std::numeric_limits<int>::max()));
    log(&s, Resume::retryLine(shown(rel), reason(failed)));
    const QString waiting = Resume::waitingLine(retry + 1, delay);
    log(&s, waiting);
    // Every retry on a new session: the old one may be broken in ways only a new one
    // gets past (a server that answers every PORT with 425).
    co_await closeSession(s);
    if (m_events.waiting)
        m_events.waiting(waiting);
    // Once a new log-in has failed, the console is down (restarting): it is looked for
    // meanwhile, and the retry goes as soon as it listens again.
    co_await waitForTheConsole(s, delay, reconnectFailed);
    if (m_events.waiting)
        m_events.waiting(QString());
    if (s.doing == Session::Doing::Stopping && !halting())
        throw FileStopped{};
    if (halting()) {
        if (transfer)
            log(&s, QStringLiteral("Aborted %1").arg(shown(rel)));
        stopped();
    }
}

void FolderCopy::stop(const QString& rel, const QString& verb, const QString& why, Session* s)
{
    closeSkipFolder();
    const QString text = QStringLiteral("Cannot %1 %2: %3").arg(verb, shown(rel), why);
    log(s, text);
    // Other sessions' files stop first; the summary line comes once they have.
    if (m_failing == Failing::No && othersHoldFiles(s ? *s : main())) {
        m_failing = Failing::SummaryOwed;
    } else {
        m_failing = Failing::Yes;
        log(summaryLine(summary()));
    }
    // The copy's coroutine takes the server back to the start before this reaches the window.
    throw Failure(text);
}

QCoro::Task<> FolderCopy::answered(Session& s)
{
    // Another session's question is open: its answer is this one's too.
    while (!m_answer && m_asking) {
        s.doing = Session::Doing::Idle;
        co_await s.pause.wait(-1);
        s.doing = Session::Doing::Working;
        if (halting() && !m_answer)
            stopped();
    }
}

QCoro::Task<bool> FolderCopy::mayWrite(Session& s, qsizetype index, QString rel, qint64 size, bool cut)
{
    if (!m_answer && !m_events.askOverwrite)
        m_answer = Overwrite::Replace;
    co_await answered(s);
    if (!m_answer) {
        // The copy's session waits for the answer, as long as the user takes; the others wait
        // for it when they come to a file that exists, so the question comes once.
        m_asking = &s;
        const Overwrite answer = co_await m_events.askOverwrite(shown(rel));
        m_asking = nullptr;
        m_answer = answer;
        wakeIdle();
    }
    switch (*m_answer) {
    case Overwrite::Replace:
        co_return true;
    case Overwrite::Skip:
        // Whatever its size: a shorter file there may be another one. Only the file an
        // earlier upload of this very one left cut off is written, and the transfer goes on
        // after what it holds.
        if (cut)
            co_return true;
    {
        const QString line = QStringLiteral("Skipping %1: it exists").arg(shown(rel));
        log(&s, line);
        dropFromTotal(size);
        fileEnded(index, CopyQueue::State::Skipped, line);
        co_return false;
    }
    case Overwrite::Cancel:
        break;
    }
    if (!m_cancelled) {
        m_cancelled = true;
        log(QStringLiteral("Copy cancelled"));
    }
    stopped(QStringLiteral("Copy cancelled"));
}

QCoro::Task<qint64> FolderCopy::sizeListed(Session& s, QString rel, QString name)
{
    co_await cd(s, remotePath(rel));
    ListedNames names;
    co_await s.client->List(&names);
    if (const TFTPDirectoryList* list = s.client->directoryList())
        for (const TFTPDirectoryEntry& e : *list) {
            bool ok = false;
            const qint64 size = e.size.toLongLong(&ok);
            if (e.name == name && !Listing::isDirectory(e.attributes) && ok)
                co_return size;
        }
    co_return -1;
}

QCoro::Task<std::vector<FolderCopy::RemoteEntry>> FolderCopy::listHere(QString rel)
{
    co_await step(rel, QStringLiteral("list"), [&]() -> QCoro::Task<> {
        co_await cd(main(), remotePath(rel));
        m_unrecoverable.clear();
        Lines lines(*this, m_client);
        co_await m_client.List(&lines);
    });
    std::vector<RemoteEntry> out;
    if (const TFTPDirectoryList* list = m_client.directoryList()) {
        out.reserve(size_t(list->size()));
        size_t unrecoverable = 0;
        for (qsizetype index = 0; index < list->size(); ++index) {
            const TFTPDirectoryEntry& e = (*list)[index];
            RemoteEntry entry;
            if (unrecoverable < m_unrecoverable.size() && m_unrecoverable[unrecoverable] == index) {
                entry.unrecoverable = true;
                ++unrecoverable;
            }
            entry.name = e.name;
            entry.directory = Listing::isDirectory(e.attributes);
            entry.link = e.attributes.startsWith(QLatin1Char('l')) || e.attributes.startsWith(QLatin1Char('L'));
            bool ok = false;
            const qint64 size = e.size.toLongLong(&ok);
            entry.size = ok && size > 0 ? size : 0;
            out.push_back(std::move(entry));
        }
    }
    co_return out;
}

// --- download ---

QCoro::Task<> FolderCopy::listRemoteTree(QString rel, int depth)
{
    if (depth > MaxDepth)
        stop(rel, QStringLiteral("list"), QStringLiteral("the folders are nested more than %1 levels deep").arg(MaxDepth));
    Folder folder;
    folder.rel = rel;
    QStringList subfolders;
    qint64 files = 0;
    std::vector<RemoteEntry> entries = co_await listHere(rel);
    for (RemoteEntry& e : entries)
        if (!leftOut(e, rel))
            take(e, folder, subfolders, files);
    closeSkipFolder();
    m_folders.push_back(std::move(folder));
    listed(1, files);
    for (const QString& sub : subfolders)
        co_await listRemoteTree(joinRel(rel, sub), depth + 1);
}

bool FolderCopy::leftOut(const RemoteEntry& e, const QString& rel)
{
    const QString here = shown(rel);
    if (e.unrecoverable) {
        skip(Skip::Unrecoverable, here,
             QStringLiteral("Skipping \"%1\" in %2: the listing line does not show where its name begins").arg(visible(e.name), here));
        return true;
    }
    if (!isSafeName(e.name)) {
        skip(Skip::UnsafeName, here, QStringLiteral("Skipping unsafe name \"%1\" in %2").arg(visible(e.name), here));
        return true;
    }
    if (e.link) {
        skip(Skip::Link, here, QStringLiteral("Skipping link %1").arg(shown(joinRel(rel, e.name))));
        return true;
    }
    return false;
}

void FolderCopy::take(const RemoteEntry& e, Folder& folder, QStringList& subfolders, qint64& files)
{
    if (e.directory) {
        subfolders << e.name;
    } else {
        m_total += e.size;
        folder.files.add(e.name, e.size);
        ++files;
    }
}

QCoro::Task<> FolderCopy::listChosen(QStringList names)
{
    Folder start;
    QStringList subfolders;
    qint64 files = 0;
    std::vector<RemoteEntry> entries = co_await listHere(QString());
    QSet<QString> wanted(names.begin(), names.end());
    QSet<QString> found;
    for (RemoteEntry& e : entries) {
        if (!wanted.contains(e.name) || found.contains(e.name))
            continue;
        found.insert(e.name);
        if (!leftOut(e, QString()))
            take(e, start, subfolders, files);
    }
    for (const QString& name : names)
        if (!found.contains(name))
            skip(Skip::Gone, shown(QString()), QStringLiteral("Skipping %1: it is no longer listed").arg(shown(name)));
    closeSkipFolder();
    m_folders.push_back(std::move(start));
    listed(0, files);
    for (const QString& sub : subfolders)
        co_await listRemoteTree(sub, 1);
}

QString FolderCopy::linkSkipped(const QString& shownName, const QString& path, const QString& root) const
{
    // Where it points decides only the words: no link is followed.
    if (!inside(QFileInfo(path).canonicalFilePath(), root))
        return QStringLiteral("Skipping %1: %2 is a link out of %3").arg(shownName, native(path), native(root));
    return QStringLiteral("Skipping %1: %2 is a link").arg(shownName, native(path));
}

LocalFolder FolderCopy::localFolderReady(const QString& rel)
{
    // Name by name from the chosen folder: whatever stands at a name now is what is checked
    // and entered, and a link there is never followed.
    LocalFolder folder = m_localRootFolder.shownAs(m_localRoot);
    if (rel.isEmpty())
        return folder;
    QString path = m_localRoot;
    for (const QString& part : rel.split(QLatin1Char('/'))) {
        if (!folder.valid())
            stop(rel, QStringLiteral("create the folder for"), QStringLiteral("cannot open %1").arg(native(path)));
        const QByteArray name = LocalFiles::encode(part);
        path += QLatin1Char('/') + part;
        std::optional<LocalFolder::Entry> entry = folder.entry(name);
        if (!entry) {
            int error = 0;
            if (!folder.makeFolder(name, &error) && error != EEXIST)
                stop(rel, QStringLiteral("create the folder for"),
                     QStringLiteral("cannot create %1: %2").arg(native(path), LocalFiles::errorText(error)));
            entry = folder.entry(name);
        }
        if (entry && entry->kind == LocalFolder::Kind::Link) {
            skip(Skip::Link, shown(rel), linkSkipped(shown(rel), path, m_localRoot));
            return {};
        }
        int error = 0;
        LocalFolder next = folder.enter(name, &error);
        if (!next.valid()) {
            if (error == ELOOP)
                skip(Skip::Link, shown(rel), linkSkipped(shown(rel), path, m_localRoot));
            else if (error == ENOTDIR)
                skip(Skip::InTheWay, shown(rel), QStringLiteral("Skipping %1: %2 is not a folder").arg(shown(rel), native(path)));
            else
                skip(Skip::Unreadable, shown(rel), QStringLiteral("Skipping %1: cannot open %2: %3").arg(shown(rel), native(path), LocalFiles::errorText(error)));
            return {};
        }
        folder = std::move(next);
    }
    return folder;
}

QCoro::Task<FolderCopy::Summary> FolderCopy::download(QString name, QString localParent)
{
    checkFolderName(name);
    QStringList names;
    names << name;
    Summary s = co_await downloadTree(names, false, localParent);
    co_return s;
}

QCoro::Task<FolderCopy::Summary> FolderCopy::downloadEntries(QStringList names, QString localParent)
{
    Summary s = co_await downloadTree(names, true, localParent);
    co_return s;
}

QCoro::Task<FolderCopy::Summary> FolderCopy::downloadTree(QStringList names, bool entries, QString localParent)
{
    const QString root = QFileInfo(localParent).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        throw Failure(QStringLiteral("Cannot find the folder ") + native(localParent));
    int error = 0;
    LocalFolder rootFolder = LocalFolder::open(root, &error);
    if (!rootFolder.valid())
        throw Failure(QStringLiteral("Cannot open the folder %1: %2").arg(native(root), LocalFiles::errorText(error)));
    begin();
    m_direction = Direction::Download;
    m_localRoot = root;
    m_localRootFolder = std::move(rootFolder);
    std::function<QCoro::Task<>()> body = [&]() -> QCoro::Task<> {
        co_await startWhereTheServerIs();
        if (entries)
            log(QStringLiteral("Downloading %1 %2 of %3 into %4")
                    .arg(count(names.size()), names.size() == 1 ? QStringLiteral("entry") : QStringLiteral("entries"),
                         shown(QString()), native(root)));
        else
            log(QStringLiteral("Downloading folder %1 into %2").arg(shown(names.front()), native(root)));
        log(QStringLiteral("Binary mode (TYPE I) for the folder copy"));
        co_await step(QString(), QStringLiteral("set binary mode in"), [&]() -> QCoro::Task<> { co_await m_client.Mode(2); });

        if (entries)
            co_await listChosen(names);
        else
            co_await listRemoteTree(names.front(), 0);
        closeSkipFolder();
        if (m_events.progress)
            m_events.progress(0, m_total);

        fillQueue();
        co_await runQueue();
    };
    co_return co_await run(body);
}

QCoro::Task<> FolderCopy::downloadFile(Session& s, qsizetype index, const Here& here, File file)
{
    const Folder& folder = m_folders[m_queue.place(index).folder];
    // The console ignores case: a local file that differs only in case is the same one.
    const QByteArray localName = here.names.value(file.name.toCaseFolded(), LocalFiles::encode(file.name));
    const LocalFolder& localFolder = here.dir;
    const QString rel = joinRel(folder.rel, file.name);
    const QString target = localFolder.pathOf(localName);
    if (const std::optional<LocalFolder::Entry> existing = localFolder.entry(localName)) {
        if (existing->kind == LocalFolder::Kind::Folder) {
            skipFile(index, Skip::InTheWay, shown(folder.rel), QStringLiteral("Skipping %1: %2 is a folder").arg(shown(rel), native(target)),
                     file.size);
            co_return;
        }
        // The finished copy is renamed over the entry: a link is replaced, never
        // written through.
        if (!co_await mayWrite(s, index, rel, file.size))
            co_return;
    }
    log(&s, QStringLiteral("Downloading %1 (%2)").arg(shown(rel), formatBytes(file.size)));
    fileStarts(s, index, visible(file.name));
    std::function<QCoro::Task<>(bool)> transfer = [&](bool) -> QCoro::Task<> {
        co_await cd(s, remotePath(folder.rel));
        // Into the part file beside the target, which stays when this fails and
        // which the next try goes on from.
        Progress progress(*this, s);
        co_await s.client->Download(file.name, localFolder, localName, true, &progress, file.size);
    };
    co_await transferWithRetries(s, rel, QStringLiteral("download"), transfer);
    transferred(s, s.client->bytesReceived());
}

// --- the queue ---

void FolderCopy::fillQueue()
{
    // Several sessions: the big files first, the biggest first, so the small ones fill the
    // gaps at the end; the rest in the order of the listing, folder by folder, so only a few
    // folders are at work at a time. One session keeps the order of the listing.
    std::vector<std::pair<qint64, CopyQueue::Place>> big;
    const bool bigFirst = connections > 1;
    for (size_t f = 0; f < m_folders.size(); ++f) {
        Folder& folder = m_folders[f];
        folder.left = quint32(folder.files.size());
        for (size_t i = 0; i < folder.files.size(); ++i) {
            const qint64 size = folder.files.at(i).size;
            if (bigFirst && size >= BigFile)
                big.push_back({size, {quint32(f), quint32(i)}});
        }
    }
    std::stable_sort(big.begin(), big.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [size, place] : big)
        m_queue.add(place, size);
    for (size_t f = 0; f < m_folders.size(); ++f) {
        const FileList& files = m_folders[f].files;
        for (size_t i = 0; i < files.size(); ++i) {
            const File file = files.at(i);
            if (!bigFirst || file.size < BigFile)
                m_queue.add({quint32(f), quint32(i)}, file.size);
        }
    }
    queueChanged();
}

QCoro::Task<> FolderCopy::runQueue()
{
    // Extra sessions log in side by side while the window's already copies; no more of them
    // than there are files for.
    const int most = std::clamp(connections, 1, MostConnections);
    const qsizetype extras = std::min<qsizetype>(most - 1, m_queue.count(CopyQueue::State::Waiting) - 1);
    for (qsizetype i = 0; i < extras; ++i) {
        auto session = std::make_unique<Session>(m_client);
        session->owned = m_client.sibling();
        session->client = session->owned.get();
        session->doing = Session::Doing::Opening;
        m_sessions.push_back(std::move(session));
        ++m_opening;
    }
    std::vector<QCoro::Task<>> workers;
    for (size_t i = 1; i < m_sessions.size(); ++i)
        workers.push_back(extraWorker(*m_sessions[i]));
    co_await runWorker(main());
    // Nothing is left for a session still logging in: a console that leaves it unanswered
    // (one that serves a single session) must not hold the copy's end to its time limit.
    for (size_t i = 1; i < m_sessions.size(); ++i)
        if (m_sessions[i]->doing == Session::Doing::Opening)
            m_sessions[i]->client->Abort();
    for (QCoro::Task<>& worker : workers)
        co_await std::move(worker);
    co_await endSessions();
    if (m_failure) {
        if (m_failing == Failing::SummaryOwed)
            log(summaryLine(summary()));
        std::rethrow_exception(m_failure);
    }
    if (halting())
        stopped();
    // Folders without files are made too.
    co_await readyFolders(m_folders.size());
}

QCoro::Task<> FolderCopy::extraWorker(Session& s)
{
    bool refused = false;
    try {
        co_await s.client->Connect();
        co_await s.client->Mode(2);
    } catch (const Failure& failure) {
        // Refused, closed, timed out: the copy goes on with the sessions it has.
        refused = failure.kind() != Failure::Kind::Aborted;
        s.doing = Session::Doing::Gone;
    }
    if (refused)
        ++m_refused;
    settled();
    if (s.doing == Session::Doing::Gone) {
        co_await closeSession(s);
        co_return;
    }
    s.doing = Session::Doing::Working;
    co_await runWorker(s);
}

void FolderCopy::settled()
{
    if (--m_opening > 0 || m_refused == 0 || halting())
        return;
    const qsizetype took = qsizetype(m_sessions.size()) - m_refused;
    log(took == 1 ? QStringLiteral("The console took 1 connection; copying one file at a time")
                  : QStringLiteral("The console took %1 connections; copying %1 files at a time").arg(took));
}

QCoro::Task<> FolderCopy::runWorker(Session& s)
{
    try {
        co_await work(s);
    } catch (const Failure& failure) {
        if (failure.kind() != Failure::Kind::Aborted && !m_failure)
            m_failure = std::current_exception();
        haltOthers(s);
    }
    if (s.doing != Session::Doing::Gone)
        s.doing = Session::Doing::Idle;
    s.entry = -1;
    wakeIdle();
}

QCoro::Task<> FolderCopy::work(Session& s)
{
    for (;;) {
        const qsizetype index = co_await nextFile(s);
        if (index < 0)
            co_return;
        try {
            co_await copyFile(s, index);
        } catch (const SessionLost&) {
            requeue(s, index);
        } catch (const FileStopped&) {
            fileStopped(s, index);
        }
        if (s.doing == Session::Doing::Gone) {
            co_await closeSession(s);
            co_return;
        }
        flush(s);
        s.entry = -1;
        wakeIdle();
    }
}

void FolderCopy::requeue(Session& s, qsizetype index)
{
    flush(s);
    if (std::optional<Resume::Cut> cut = s.client->cutRecord())
        m_cuts.insert(index, *cut);
    m_queue.setState(index, CopyQueue::State::Waiting);
    m_again.push_back(index);
    s.partName.clear();
    s.entry = -1;
    s.doing = Session::Doing::Gone;
    queueChanged();
    wakeIdle();
}

QCoro::Task<> FolderCopy::endSessions()
{
    for (size_t i = 1; i < m_sessions.size(); ++i) {
        Session& s = *m_sessions[i];
        if (!s.owned)
            continue;
        co_await closeSession(s);
        // A cut upload's record outlives the session, for the next copy of the same file.
        if (std::optional<Resume::Cut> cut = s.owned->cutRecord())
            m_client.setCutRecord(std::move(cut));
        s.client = nullptr;
        s.owned.reset();
    }
}

bool FolderCopy::halting() const
{
    return m_abortRequested || m_cancelled || m_failing != Failing::No;
}

void FolderCopy::haltOthers(const Session& except)
{
    for (const std::unique_ptr<Session>& s : m_sessions) {
        if (s.get() == &except)
            continue;
        s->pause.wake();
        if (s->client)
            s->client->Abort();
    }
}

void FolderCopy::wakeIdle()
{
    for (const std::unique_ptr<Session>& s : m_sessions)
        if (s->doing == Session::Doing::Idle)
            s->pause.wake();
}

bool FolderCopy::othersAlive(const Session& s) const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(), [&s](const std::unique_ptr<Session>& other) {
        return other.get() != &s && other->doing != Session::Doing::Gone;
    });
}

bool FolderCopy::othersHoldFiles(const Session& s) const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [&s](const std::unique_ptr<Session>& other) { return other.get() != &s && other->entry >= 0; });
}

qsizetype FolderCopy::firstWaiting()
{
    while (!m_again.empty()) {
        if (m_queue.state(m_again.front()) == CopyQueue::State::Waiting)
            return m_again.front();
        m_again.erase(m_again.begin());
    }
    while (m_next < m_queue.count() && m_queue.state(m_next) != CopyQueue::State::Waiting)
        ++m_next;
    return m_next < m_queue.count() ? m_next : -1;
}

QCoro::Task<qsizetype> FolderCopy::nextFile(Session& s)
{
    // Local folders any session makes; remote ones only the window's, in their order.
    const bool makesFolders = m_direction == Direction::Download || &s == &main();
    for (;;) {
        if (halting())
            stopped();
        if (makesFolders && m_folderWanted > m_foldersReady) {
            co_await readyFolders(m_folderWanted);
            continue;
        }
        const qsizetype index = firstWaiting();
        const size_t folder = index < 0 ? 0 : m_queue.place(index).folder;
        if (index >= 0 && folder < m_foldersReady) {
            if (!m_again.empty() && m_again.front() == index)
                m_again.erase(m_again.begin());
            else
                ++m_next;
            s.entry = index;
            s.doing = Session::Doing::Working;
            m_queue.setState(index, CopyQueue::State::Moving);
            queueChanged();
            co_return index;
        }
        if (index >= 0 && makesFolders) {
            // Meanwhile another session may take the file.
            co_await readyFolders(folder + 1);
            continue;
        }
        if (index < 0 && !othersHoldFiles(s))
            co_return -1;
        // A folder to be made, or a file that may come back to the queue.
        if (index >= 0)
            m_folderWanted = std::max(m_folderWanted, folder + 1);
        s.doing = Session::Doing::Idle;
        co_await s.pause.wait(-1);
        s.doing = Session::Doing::Working;
    }
}

QCoro::Task<> FolderCopy::readyFolders(size_t upTo)
{
    while (m_foldersReady < upTo) {
        if (halting())
            stopped();
        co_await readyFolder(m_foldersReady);
        ++m_foldersReady;
        wakeIdle();  // a session may wait for this folder
    }
}

QCoro::Task<> FolderCopy::readyFolder(size_t index)
{
    Folder& folder = m_folders[index];
    if (m_direction == Direction::Download) {
        // Download: the local folder, made where missing.
        m_lastSkip.clear();
        std::shared_ptr<Here> entered = here(index);
        folder.ready = entered ? Ready::Yes : Ready::Skipped;
        if (!entered)
            folder.why = m_lastSkip;
    } else {
        co_await remoteFolderReady(index);
        folder.ready = Ready::Yes;
    }
    if (folder.left == 0)
        folderDone(index);
}

QCoro::Task<FolderCopy::Summary> FolderCopy::run(std::function<QCoro::Task<>()> body)
{
    ScopeExit running{[this] { m_running = false; }};
    std::exception_ptr failed;
    try {
        co_await body();
    } catch (const Failure& failure) {
        if (failure.kind() != Failure::Kind::Aborted)
            failed = std::current_exception();
    }
    if (failed) {
        co_await returnToStart();
        std::rethrow_exception(failed);
    }
    co_return co_await finish();
}

// --- upload ---

QCoro::Task<> FolderCopy::nextSlice()
{
    m_sliceEntries = 0;
    co_await m_pause.yield();
    if (m_abortRequested)
        stopped();
}

QCoro::Task<std::vector<FolderCopy::LocalName>> FolderCopy::namedEntries(std::vector<LocalFolder::Entry> entries, QString here)
{
    std::vector<LocalName> named;
    named.reserve(entries.size());
    for (LocalFolder::Entry& e : entries) {
        if (++m_sliceEntries >= ScanSlice)
            co_await nextSlice();
        QString name = LocalFiles::decode(e.name);
        // A name that is no text in the system's encoding would be opened under another one.
        if (LocalFiles::encode(name) != e.name) {
            skip(Skip::Undecodable, here, QStringLiteral("Skipping \"%1\" in %2: the name is no text in the system's encoding")
                                              .arg(escapedBytes(e.name), here));
            continue;
        }
        named.push_back({std::move(name), std::move(e)});
    }
    std::sort(named.begin(), named.end(), [](const LocalName& a, const LocalName& b) { return a.name < b.name; });
    co_return named;
}

FolderCopy::Taken FolderCopy::takeLocal(const LocalFolder& dir, const LocalName& entry, Folder& folder, const QString& here)
{
    const QString& name = entry.name;
    const LocalFolder::Entry& e = entry.entry;
    const QString path = dir.pathOf(e.name);
    if (++m_listedEntries > MaxEntries)
        stop(folder.rel, QStringLiteral("list"), QStringLiteral("the folders hold more than %1 entries").arg(count(MaxEntries)));
    if (!isSafeName(name)) {
        skip(Skip::UnsafeName, here, QStringLiteral("Skipping unsafe name \"%1\" in %2").arg(visible(name), here));
        return Taken::Out;
    }
    if (!fitsTheWire(name)) {
        skip(Skip::NotOnWire, here, QStringLiteral("Skipping %1: its name has characters the FTP connection cannot carry").arg(native(path)));
        return Taken::Out;
    }
    switch (e.kind) {
    case LocalFolder::Kind::Link: {
        // No link is followed; where it points decides only the words.
        const QString& rootPath = m_roots[size_t(folder.root)].path();
        skip(Skip::Link, here,
             !inside(QFileInfo(path).canonicalFilePath(), rootPath)
                 ? QStringLiteral("Skipping %1: the link points out of %2").arg(native(path), native(rootPath))
                 : QStringLiteral("Skipping %1: it is a link").arg(native(path)));
        return Taken::Out;
    }
    case LocalFolder::Kind::Folder:
        return Taken::Folder;
    case LocalFolder::Kind::File:
        m_total += e.size;
        folder.files.add(name, e.size);
        return Taken::File;
    case LocalFolder::Kind::Other:
        skip(Skip::NotRegular, here, QStringLiteral("Skipping %1: not a regular file").arg(native(path)));
        return Taken::Out;
    }
    return Taken::Out;
}

QCoro::Task<> FolderCopy::walkLocal(const LocalFolder& dir, QString rel, int root, QString localRel, int depth)
{
    if (depth > MaxDepth)
        stop(rel, QStringLiteral("list"), QStringLiteral("the folders are nested more than %1 levels deep").arg(MaxDepth));
    const QString here = native(dir.path());
    int error = 0;
    std::optional<std::vector<LocalFolder::Entry>> entries = dir.entries(&error);
    if (!entries) {
        skip(Skip::Unreadable, here, QStringLiteral("Skipping %1: the folder cannot be read: %2").arg(here, LocalFiles::errorText(error)));
        co_return;
    }
    Folder folder{rel, FileList(dir.path()), root, localRel, Ready::No, 0, QString()};
    std::vector<LocalName> subfolders;
    qint64 files = 0;
    const std::vector<LocalName> named = co_await namedEntries(std::move(*entries), here);
    for (const LocalName& entry : named) {
        if (++m_sliceEntries >= ScanSlice)
            co_await nextSlice();
        switch (takeLocal(dir, entry, folder, here)) {
        case Taken::Folder:
            subfolders.push_back(entry);
            break;
        case Taken::File:
            ++files;
            break;
        case Taken::Out:
            break;
        }
    }
    m_folders.push_back(std::move(folder));
    listed(1, files);
    for (const LocalName& sub : subfolders) {
        // Entered through this folder, never through a link: one swapped in since the listing
        // is refused here.
        error = 0;
        const LocalFolder entered = dir.enter(sub.entry.name, &error);
        if (!entered.valid()) {
            skip(Skip::Unreadable, here, QStringLiteral("Skipping %1: the folder cannot be read: %2").arg(native(dir.pathOf(sub.entry.name)), LocalFiles::errorText(error)));
            continue;
        }
        co_await walkLocal(entered, joinRel(rel, sub.name), root, joinRel(localRel, sub.name), depth + 1);
    }
}

LocalFolder FolderCopy::reenter(const Folder& folder, QString* why) const
{
    const LocalFolder& root = m_roots[size_t(folder.root)];
    LocalFolder current = root.shownAs(root.path());
    if (folder.localRel.isEmpty())
        return current;
    for (const QString& part : folder.localRel.split(QLatin1Char('/'))) {
        int error = 0;
        LocalFolder next = current.enter(LocalFiles::encode(part), &error);
        if (!next.valid()) {
            *why = error == ELOOP || error == ENOTDIR ? QStringLiteral("%1 is no longer a folder").arg(native(current.pathOf(LocalFiles::encode(part))))
                                                      : LocalFiles::errorText(error);
            return {};
        }
        current = std::move(next);
    }
    return current;
}

QCoro::Task<> FolderCopy::scanLocal(QStringList localPaths)
{
    // The local pass first: it needs no server, and the bar then knows every byte.
    Folder top;
    m_roots.clear();
    for (const QString& path : localPaths) {
        const QFileInfo info(path);
        const QString name = info.fileName();
        const QString where = native(info.absolutePath());
        if (!isSafeName(name)) {
            skip(Skip::UnsafeName, where, QStringLiteral("Skipping unsafe name \"%1\" in %2").arg(visible(name), where));
        } else if (!fitsTheWire(name)) {
            skip(Skip::NotOnWire, where, QStringLiteral("Skipping %1: its name has characters the FTP connection cannot carry").arg(native(path)));
        } else if (info.isDir()) {
            // The folder the user chose, links on the way included; below it none is followed.
            const QString root = info.canonicalFilePath();
            int error = 0;
            LocalFolder opened = LocalFolder::open(root, &error);
            if (!opened.valid()) {
                skip(Skip::Unreadable, where, QStringLiteral("Skipping %1: the folder cannot be read: %2").arg(native(path), LocalFiles::errorText(error)));
                continue;
            }
            m_roots.push_back(std::move(opened));
            co_await walkLocal(m_roots.back(), name, int(m_roots.size()) - 1, QString(), 0);
        } else if (info.isFile()) {
            m_total += info.size();
            top.files.add(name, info.size(), info.absoluteFilePath());
        } else {
            skip(Skip::NotRegular, where, QStringLiteral("Skipping %1: not a regular file or folder").arg(native(path)));
        }
    }
    if (!top.files.empty())
        m_folders.insert(m_folders.begin(), std::move(top));
    closeSkipFolder();
}

QCoro::Task<FolderCopy::Summary> FolderCopy::upload(QStringList localPaths)
{
    begin();
    m_direction = Direction::Upload;
    std::function<QCoro::Task<>()> body = [&]() -> QCoro::Task<> {
        co_await scanLocal(localPaths);
        co_await startWhereTheServerIs();
        log(QStringLiteral("Uploading into %1").arg(shown(QString())));
        log(QStringLiteral("Binary mode (TYPE I) for the folder copy"));
        co_await step(QString(), QStringLiteral("set binary mode in"), [&]() -> QCoro::Task<> { co_await m_client.Mode(2); });
        std::vector<RemoteEntry> startListing = co_await listHere(QString());
        m_existing.insert(QString(), std::move(startListing));
        closeSkipFolder();
        if (m_events.progress)
            m_events.progress(0, m_total);
        fillQueue();
        co_await runQueue();
    };
    co_return co_await run(body);
}

const FolderCopy::RemoteEntry* FolderCopy::existing(const QString& rel, const QString& name) const
{
    const auto it = m_existing.constFind(rel);
    if (it == m_existing.constEnd())
        return nullptr;
    // The console ignores case: a name that differs only in case is the same entry.
    for (const RemoteEntry& e : *it)
        if (e.name == name)
            return &e;
    for (const RemoteEntry& e : *it)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

QCoro::Task<> FolderCopy::remoteFolderReady(size_t index)
{
    const Folder& folder = m_folders[index];
    if (folder.rel.isEmpty())
        co_return;
    const qsizetype cut = folder.rel.lastIndexOf(QLatin1Char('/'));
    const QString parent = cut < 0 ? QString() : folder.rel.left(cut);
    const QString name = folder.rel.mid(cut + 1);
    const RemoteEntry* there = existing(parent, name);
    if (there && there->directory && there->name != name) {
        // The folder is there under another case: this one and everything below
        // it go into it, by the server's name.
        const QString from = folder.rel;
        const QString to = joinRel(parent, there->name);
        for (size_t below = index; below < m_folders.size(); ++below) {
            QString& rel = m_folders[below].rel;
            if (rel == from || rel.startsWith(from + QLatin1Char('/')))
                rel = to + rel.mid(from.size());
        }
    }
    if (there && there->directory) {
        // An existing folder is used.
        std::vector<RemoteEntry> listing = co_await listHere(folder.rel);
        m_existing.insert(folder.rel, std::move(listing));
    } else if (there) {
        stop(folder.rel, QStringLiteral("create the folder"), QStringLiteral("a file of that name exists"));
    } else {
        co_await step(folder.rel, QStringLiteral("create the folder"), [&]() -> QCoro::Task<> {
            co_await cd(main(), remotePath(parent));
            co_await m_client.MakeDir(name);
        });
    }
}

LocalFile FolderCopy::openToUpload(const Folder& folder, const LocalFolder& local, const File& file, QString* why) const
{
    // Opened where the scan found it, never through a link and never waited on: a file
    // swapped since then for a link, a FIFO or a device is refused here.
    if (folder.root < 0)
        return LocalFiles::openForReading(file.localPath, why);
    if (local.valid())
        return local.openForReading(LocalFiles::encode(file.name), why);
    return LocalFile();
}

QCoro::Task<std::optional<QString>> FolderCopy::uploadTarget(Session& s, qsizetype index, const Folder& folder, const File& file, LocalFile& source,
                                                             qint64* listedSize)
{
    const QString rel = joinRel(folder.rel, file.name);
    const RemoteEntry* there = existing(folder.rel, file.name);
    if (!there)
        co_return file.name;
    if (there->directory) {
        skipFile(index, Skip::InTheWay, shown(folder.rel), QStringLiteral("Skipping %1: a folder of that name exists").arg(shown(rel)),
                 file.size);
        co_return std::nullopt;
    }
    // What the server holds of a file that an earlier upload of this one left cut
    // short: the upload goes on after it.
    const QString thereName = there->name;
    const qint64 thereSize = there->size;
    // An earlier copy's cut may be on record with the window's session.
    if (&s != &main() && !s.client->cutHere(source, remotePath(folder.rel), thereName)
        && m_client.cutHere(source, remotePath(folder.rel), thereName))
        s.client->setCutRecord(m_client.cutRecord());
    const bool cut = !there->link && s.client->cutHere(source, remotePath(folder.rel), thereName);
    if (!co_await mayWrite(s, index, joinRel(folder.rel, thereName), file.size, cut))
        co_return std::nullopt;
    if (cut)
        *listedSize = thereSize;
    co_return thereName;  // the file that is there is the one replaced
}

QCoro::Task<> FolderCopy::uploadFile(Session& s, qsizetype index, const Here& here, File file)
{
    const Folder& folder = m_folders[m_queue.place(index).folder];
    const QString rel = joinRel(folder.rel, file.name);
    QString why = here.why;
    LocalFile source = openToUpload(folder, here.dir, file, &why);
    if (!source.isOpen()) {
        // A folder on the way that is no longer one was swapped for a link too.
        const bool link = !here.why.isEmpty() || why == QLatin1String("it is a link");
        skipFile(index, link ? Skip::Link : Skip::NotRegular, shown(folder.rel),
                 QStringLiteral("Skipping %1: %2").arg(native(file.localPath), why), file.size);
        co_return;
    }
    qint64 listedSize = -1;
    const std::optional<QString> target = co_await uploadTarget(s, index, folder, file, source, &listedSize);
    if (!target)
        co_return;
    const QString remoteName = *target;
    log(&s, QStringLiteral("Uploading %1 (%2)").arg(shown(joinRel(folder.rel, remoteName)), formatBytes(file.size)));
    fileStarts(s, index, visible(remoteName));
    std::function<QCoro::Task<>(bool)> transfer = [&](bool again) -> QCoro::Task<> {
        if (again) {
            QString reopenWhy = here.why;
            source = openToUpload(folder, here.dir, file, &reopenWhy);
            if (!source.isOpen())
                throw Failure(QStringLiteral("cannot open it again: ") + reopenWhy);
        }
        // A retry, or a copy started again after a cut, goes on after what the server
        // holds of this very file: its SIZE, else the size the folder's listing shows.
        const qint64 listed = again ? co_await sizeListed(s, folder.rel, remoteName) : listedSize;
        co_await cd(s, remotePath(folder.rel));
        Progress progress(*this, s);
        co_await s.client->Upload(source, remoteName, true, listed, &progress);
    };
    co_await transferWithRetries(s, rel, QStringLiteral("upload"), transfer);
    transferred(s, s.client->bytesSent());
}

// --- a file of the queue ---

std::shared_ptr<FolderCopy::Here> FolderCopy::here(size_t folder)
{
    for (const std::shared_ptr<Here>& h : m_here)
        if (h->folder == folder)
            return h;
    auto entered = std::make_shared<Here>();
    entered->folder = folder;
    const Folder& f = m_folders[folder];
    if (m_direction == Direction::Download) {
        entered->dir = localFolderReady(f.rel);
        if (!entered->dir.valid())
            return nullptr;
        if (const std::optional<std::vector<LocalFolder::Entry>> entries = entered->dir.entries())
            for (const LocalFolder::Entry& e : *entries)
                entered->names.insert(LocalFiles::decode(e.name).toCaseFolded(), e.name);
    } else if (f.root >= 0) {
        // The folder the scan walked, entered again name by name from the chosen one.
        entered->dir = reenter(f, &entered->why);
    }
    // A few at a time: the oldest that no session holds now is closed.
    if (m_here.size() >= HereKept) {
        const auto unused = std::find_if(m_here.begin(), m_here.end(), [](const std::shared_ptr<Here>& h) { return h.use_count() == 1; });
        if (unused != m_here.end())
            m_here.erase(unused);
    }
    m_here.push_back(entered);
    return entered;
}

QCoro::Task<> FolderCopy::copyFile(Session& s, qsizetype index)
{
    const CopyQueue::Place place = m_queue.place(index);
    const Folder& folder = m_folders[place.folder];
    const File file = folder.files.at(place.file);
    m_lastSkip.clear();
    const std::shared_ptr<Here> local = folder.ready == Ready::Skipped ? nullptr : here(place.folder);
    if (!local) {
        // Its folder is left out; the line said why.
        dropFromTotal(file.size);
        fileEnded(index, CopyQueue::State::Skipped, folder.ready == Ready::Skipped ? folder.why : m_lastSkip);
        co_return;
    }
    // A file another session gave up goes on after what that one's upload left.
    if (const auto cut = m_cuts.constFind(index); cut != m_cuts.constEnd())
        s.client->setCutRecord(*cut);
    try {
        if (m_direction == Direction::Download)
            co_await downloadFile(s, index, *local, file);
        else
            co_await uploadFile(s, index, *local, file);
    } catch (const Failure& failure) {
        const bool aborted = failure.kind() == Failure::Kind::Aborted;
        fileEnded(index, aborted ? CopyQueue::State::Stopped : CopyQueue::State::Failed, aborted ? QString() : failure.message());
        flush(s);
        throw;
    }
    m_cuts.remove(index);
}

void FolderCopy::skipFile(qsizetype index, Skip kind, const QString& folder, const QString& line, qint64 size)
{
    skip(kind, folder, line);
    dropFromTotal(size);
    fileEnded(index, CopyQueue::State::Skipped, line);
}

void FolderCopy::fileEnded(qsizetype index, CopyQueue::State state, const QString& why)
{
    m_queue.setState(index, state, why);
    const size_t f = m_queue.place(index).folder;
    if (--m_folders[f].left == 0 && m_folders[f].ready != Ready::No)
        folderDone(f);
    queueChanged();
}

void FolderCopy::folderDone(size_t index)
{
    // Upload: only its folders matter from here on, to the subfolders below.
    const auto listed = m_existing.find(m_folders[index].rel);
    if (listed != m_existing.end()) {
        std::erase_if(*listed, [](const RemoteEntry& e) { return !e.directory; });
        listed->shrink_to_fit();
    }
}

// --- one file stopped, the rest again ---

void FolderCopy::stopFile(qsizetype index)
{
    if (!m_running || index < 0 || index >= m_queue.count())
        return;
    if (m_queue.state(index) == CopyQueue::State::Waiting) {
        dropFromTotal(m_queue.size(index) - m_queue.done(index));
        log(QStringLiteral("Stopped %1").arg(m_queue.path(index)));
        fileEnded(index, CopyQueue::State::Stopped);
        return;
    }
    if (m_queue.state(index) != CopyQueue::State::Moving)
        return;
    for (const std::unique_ptr<Session>& s : m_sessions)
        if (s->entry == index && s->doing == Session::Doing::Working) {
            s->doing = Session::Doing::Stopping;
            s->pause.wake();  // a retry's wait ends
            s->client->Abort();
        }
}

void FolderCopy::fileStopped(Session& s, qsizetype index)
{
    log(&s, QStringLiteral("Stopped %1").arg(m_queue.path(index)));
    flush(s);
    dropFromTotal(std::max<qint64>(0, m_queue.size(index) - m_queue.done(index)));
    s.partName.clear();
    s.part = -1;
    s.doing = Session::Doing::Working;
    fileEnded(index, CopyQueue::State::Stopped);
}

bool FolderCopy::canRetryFailed() const
{
    return !m_running && !m_folders.empty()
           && m_queue.count() > m_queue.count(CopyQueue::State::Done) + m_queue.count(CopyQueue::State::Skipped);
}

void FolderCopy::beginAgain()
{
    startRun();
    for (Folder& folder : m_folders)
        folder.left = 0;
    for (qsizetype i = 0; i < m_queue.count(); ++i) {
        const CopyQueue::State state = m_queue.state(i);
        if (state == CopyQueue::State::Done || state == CopyQueue::State::Skipped)
            continue;
        ++m_folders[m_queue.place(i).folder].left;
        m_queue.setState(i, CopyQueue::State::Waiting);
        m_done += m_queue.done(i);
        m_total += m_queue.size(i);
    }
}

QCoro::Task<FolderCopy::Summary> FolderCopy::retryFailed()
{
    if (!canRetryFailed())
        throw Failure(QStringLiteral("No file of the last copy is left to copy again"));
    beginAgain();
    std::function<QCoro::Task<>()> body = [&]() -> QCoro::Task<> {
        const qsizetype again = m_queue.count(CopyQueue::State::Waiting);
        log(QStringLiteral("Copying again %1 %2 that did not arrive")
                .arg(count(again), again == 1 ? QStringLiteral("file") : QStringLiteral("files")));
        co_await step(QString(), QStringLiteral("start the copy in"), [&]() -> QCoro::Task<> { co_await cd(main(), m_start); });
        log(QStringLiteral("Binary mode (TYPE I) for the folder copy"));
        co_await step(QString(), QStringLiteral("set binary mode in"), [&]() -> QCoro::Task<> { co_await m_client.Mode(2); });
        if (m_events.progress)
            m_events.progress(m_done, m_total);
        queueChanged();
        co_await runQueue();
    };
    co_return co_await run(body);
}
