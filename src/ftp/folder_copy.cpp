#include "ftp/folder_copy.h"

#include "ftp/browsing_ftp_client.h"
#include "ftp/listing_parser.h"
#include "platform/failure.h"
#include "platform/scope_exit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <optional>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Deeper than any console's drive holds; a server that lists folders without end stops here.
constexpr int kMaxDepth = 64;

// Thrown (by our own frames only) when an abort or a cancelled question ends the copy.
struct Stopped {
};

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

// A name beside the file for the bytes in transit: the file itself is replaced only once its
// copy is complete, and a failed one leaves nothing half written behind.
QString partName(const QString& folder, const QString& name)
{
    QString candidate = folder + QStringLiteral("/.") + name + QStringLiteral(".part");
    for (int i = 1; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++i)
        candidate = folder + QStringLiteral("/.") + name + QStringLiteral(".part") + QString::number(i);
    return candidate;
}

} // namespace

// While a copy runs, the client's outcome and block events are the copy's; the window's come
// back when it ends, however it ends.
class FolderCopy::Takeover
{
public:
    explicit Takeover(FolderCopy& copy) : m_client(copy.m_client)
    {
        BrowsingFtpClient& c = m_client;
        m_success = std::move(c.OnSuccess);
        m_failure = std::move(c.OnFailure);
        m_listItem = std::move(c.OnListItem);
        m_recvd = std::move(c.OnPacketRecvd);
        m_sent = std::move(c.OnPacketSent);
        c.OnSuccess = [](TCmdType) -> QCoro::Task<> { co_return; };
        c.OnFailure = [](bool&, TCmdType) {};
        c.OnListItem = [&c](const QString& line) {
            if (TFTPDirectoryEntry* entry = c.currentLineEntry())
                Listing::recoverEntry(line, *entry);
        };
        c.OnPacketRecvd = [&copy] { copy.blockMoved(copy.m_client.bytesReceived()); };
        c.OnPacketSent = [&copy] { copy.blockMoved(copy.m_client.bytesSent()); };
    }
    ~Takeover()
    {
        BrowsingFtpClient& c = m_client;
        c.OnSuccess = std::move(m_success);
        c.OnFailure = std::move(m_failure);
        c.OnListItem = std::move(m_listItem);
        c.OnPacketRecvd = std::move(m_recvd);
        c.OnPacketSent = std::move(m_sent);
    }

private:
    BrowsingFtpClient& m_client;
    std::function<QCoro::Task<>(TCmdType)> m_success;
    std::function<void(bool&, TCmdType)> m_failure;
    std::function<void(const QString&)> m_listItem;
    std::function<void()> m_recvd;
    std::function<void()> m_sent;
};

FolderCopy::FolderCopy(BrowsingFtpClient& client, Events events)
    : m_client(client), m_events(std::move(events))
{
}

FolderCopy::~FolderCopy() = default;

// --- the plan ---

void FolderCopy::FileList::add(const QString& name, qint64 size, const QString& localPath)
{
    // Remote names come as Latin-1 and local ones beyond it are skipped: nothing is lost here.
    m_names += name.toLatin1();
    m_names += '\0';
    m_sizes.push_back(size);
    if (m_folder.isEmpty() && !localPath.isEmpty())
        m_paths.push_back(localPath);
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
    const double seconds = double(s.milliseconds) / 1000.0;
    const QString time = seconds < 0.995 ? QString::number(seconds, 'f', 2)
                         : seconds < 9.95 ? QString::number(seconds, 'f', 1)
                                          : QString::number(qRound64(seconds));
    const qint64 rate = s.milliseconds > 0 ? qint64(double(s.bytes) * 1000.0 / double(s.milliseconds)) : 0;
    return QStringLiteral("Copied %1 %2, %3 in %4 s, %5/s")
        .arg(s.files)
        .arg(s.files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
        .arg(formatBytes(s.bytes), time, formatBytes(rate));
}

// --- shared steps ---

void FolderCopy::begin()
{
    m_folders.clear();
    m_existing.clear();
    m_start.clear();
    m_cwd.clear();
    m_done = m_total = m_fileBase = m_copiedBytes = 0;
    m_files = 0;
    m_asked = 0;
    m_abortRequested = false;
    m_cancelled = false;
    m_running = true;
    m_clock.start();
}

QCoro::Task<FolderCopy::Summary> FolderCopy::finish()
{
    Summary s;
    s.files = m_files;
    s.bytes = m_copiedBytes;
    s.milliseconds = m_clock.elapsed();
    s.aborted = m_abortRequested;
    s.cancelled = m_cancelled;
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
    m_client.Abort();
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

void FolderCopy::blockMoved(qint64 bytesOfFile)
{
    m_done = m_fileBase + bytesOfFile;
    if (m_done > m_total)
        m_total = m_done;
    if (m_events.progress)
        m_events.progress(m_done, m_total);
}

void FolderCopy::transferred(qint64 bytes)
{
    ++m_files;
    m_copiedBytes += bytes;
    m_done = m_fileBase + bytes;
    if (m_done > m_total)
        m_total = m_done;
}

void FolderCopy::dropFromTotal(qint64 bytes)
{
    m_total = std::max(m_done, m_total - bytes);
    if (m_events.progress)
        m_events.progress(m_done, m_total);
}

QCoro::Task<> FolderCopy::cd(QString absolute)
{
    if (absolute == m_cwd)
        co_return;
    m_cwd.clear();  // unknown until the server agreed
    co_await m_client.ChangeDir(absolute);
    m_cwd = absolute;
}

QCoro::Task<> FolderCopy::returnToStart()
{
    if (m_start.isEmpty() || m_cwd == m_start || !m_client.connected())
        co_return;
    try {
        co_await cd(m_start);
    } catch (const Failure&) {
        // The copy's own outcome matters more; the next listing shows where the server is.
    }
}

QCoro::Task<> FolderCopy::step(QString rel, QString verb, std::function<QCoro::Task<>()> action)
{
    if (m_abortRequested)
        throw Stopped{};
    std::optional<Failure> failed;
    try {
        co_await action();
    } catch (const Failure& failure) {
        failed = failure;
    }
    if (failed) {
        if (m_abortRequested)
            throw Stopped{};
        stop(rel, verb, reason(*failed));
    }
}

void FolderCopy::stop(const QString& rel, const QString& verb, const QString& why)
{
    const QString text = QStringLiteral("Cannot %1 %2: %3").arg(verb, shown(rel), why);
    log(text);
    Summary s;
    s.files = m_files;
    s.bytes = m_copiedBytes;
    s.milliseconds = m_clock.elapsed();
    log(summaryLine(s));
    // The copy's coroutine takes the server back to the start before this reaches the window.
    throw Failure(text);
}

bool FolderCopy::mayWrite(const QString& rel, qint64 size)
{
    if (m_asked == 0) {
        const Overwrite answer = m_events.askOverwrite ? m_events.askOverwrite(shown(rel)) : Overwrite::Replace;
        m_asked = 1 + int(answer);
    }
    switch (Overwrite(m_asked - 1)) {
    case Overwrite::Replace:
        return true;
    case Overwrite::Skip:
        log(QStringLiteral("Skipping %1: it exists").arg(shown(rel)));
        dropFromTotal(size);
        return false;
    case Overwrite::Cancel:
        break;
    }
    m_cancelled = true;
    log(QStringLiteral("Copy cancelled"));
    throw Stopped{};
}

QCoro::Task<std::vector<FolderCopy::RemoteEntry>> FolderCopy::listHere(QString rel)
{
    co_await step(rel, QStringLiteral("list"), [&]() -> QCoro::Task<> {
        co_await cd(remotePath(rel));
        co_await m_client.List();
    });
    std::vector<RemoteEntry> out;
    if (const TFTPDirectoryList* list = m_client.directoryList()) {
        out.reserve(size_t(list->size()));
        for (const TFTPDirectoryEntry& e : *list) {
            RemoteEntry entry;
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
    if (depth > kMaxDepth) {
        log(QStringLiteral("Skipping %1: folders nested too deep").arg(shown(rel)));
        co_return;
    }
    Folder folder;
    folder.rel = rel;
    QStringList subfolders;
    std::vector<RemoteEntry> entries = co_await listHere(rel);
    for (RemoteEntry& e : entries) {
        if (!isSafeName(e.name)) {
            log(QStringLiteral("Skipping unsafe name \"%1\" in %2").arg(visible(e.name), shown(rel)));
            continue;
        }
        if (e.link) {
            log(QStringLiteral("Skipping link %1").arg(shown(joinRel(rel, e.name))));
            continue;
        }
        if (e.directory) {
            subfolders << e.name;
        } else {
            m_total += e.size;
            folder.files.add(e.name, e.size);
        }
    }
    m_folders.push_back(std::move(folder));
    for (const QString& sub : subfolders)
        co_await listRemoteTree(joinRel(rel, sub), depth + 1);
}

bool FolderCopy::localFolderReady(const QString& rel, const QString& path)
{
    // The parent was made (or checked) first, so a folder that is a link out of the chosen
    // folder stops everything below it here.
    const QFileInfo info(path);
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!inside(parent, m_localRoot)) {
        log(QStringLiteral("Skipping %1: %2 is outside %3").arg(shown(rel), native(info.absolutePath()), native(m_localRoot)));
        return false;
    }
    if (!info.exists() && !info.isSymLink() && !QDir(parent).mkdir(info.fileName()))
        stop(rel, QStringLiteral("create the folder for"), QStringLiteral("cannot create %1").arg(native(path)));
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (info.isSymLink() && !inside(canonical, m_localRoot)) {
        log(QStringLiteral("Skipping %1: %2 is a link out of %3").arg(shown(rel), native(path), native(m_localRoot)));
        return false;
    }
    if (!QFileInfo(path).isDir()) {
        log(QStringLiteral("Skipping %1: %2 is not a folder").arg(shown(rel), native(path)));
        return false;
    }
    return true;
}

QCoro::Task<FolderCopy::Summary> FolderCopy::download(QString name, QString localParent)
{
    checkFolderName(name);
    const QString root = QFileInfo(localParent).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        throw Failure(QStringLiteral("Cannot find the folder ") + native(localParent));
    begin();
    m_localRoot = root;
    ScopeExit running{[this] { m_running = false; }};
    Takeover takeover(*this);
    std::exception_ptr failed;
    try {
        co_await step(QString(), QStringLiteral("start the copy in"), [&]() -> QCoro::Task<> { m_start = co_await m_client.CurrentDir(); });
        if (m_start.isEmpty())
            stop(QString(), QStringLiteral("start the copy in"), QStringLiteral("the server did not say which directory it is in"));
        m_cwd = m_start;
        log(QStringLiteral("Downloading folder %1 into %2").arg(shown(name), native(root)));
        log(QStringLiteral("Binary mode (TYPE I) for the folder copy"));
        co_await step(QString(), QStringLiteral("set binary mode in"), [&]() -> QCoro::Task<> { co_await m_client.Mode(2); });

        co_await listRemoteTree(name, 0);
        if (m_events.progress)
            m_events.progress(0, m_total);

        for (const Folder& folder : m_folders) {
            if (m_abortRequested)
                throw Stopped{};
            const QString localFolder = root + QLatin1Char('/') + folder.rel;
            if (!localFolderReady(folder.rel, localFolder)) {
                for (const File& file : folder.files)
                    dropFromTotal(file.size);
                continue;
            }
            for (const File& file : folder.files) {
                if (m_abortRequested)
                    throw Stopped{};
                const QString rel = joinRel(folder.rel, file.name);
                const QString target = localFolder + QLatin1Char('/') + file.name;
                const QFileInfo existing(target);
                if (existing.exists() || existing.isSymLink()) {
                    if (existing.isDir() && !existing.isSymLink()) {
                        log(QStringLiteral("Skipping %1: %2 is a folder").arg(shown(rel), native(target)));
                        dropFromTotal(file.size);
                        continue;
                    }
                    // The finished copy is renamed over the entry: a link is replaced, never
                    // written through.
                    if (!mayWrite(rel, file.size))
                        continue;
                }
                log(QStringLiteral("Downloading %1 (%2)").arg(shown(rel), formatBytes(file.size)));
                const QString part = partName(localFolder, file.name);
                m_fileBase = m_done;
                std::optional<Failure> fileFailed;
                try {
                    co_await cd(remotePath(folder.rel));
                    co_await m_client.Download(file.name, part);
                } catch (const Failure& failure) {
                    fileFailed = failure;
                } catch (const Cancelled&) {
                    QFile::remove(part);
                    throw;
                }
                if (fileFailed) {
                    QFile::remove(part);
                    if (m_abortRequested) {
                        log(QStringLiteral("Aborted %1").arg(shown(rel)));
                        throw Stopped{};
                    }
                    stop(rel, QStringLiteral("download"), reason(*fileFailed));
                }
                if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
                    const QString why = QString::fromLocal8Bit(std::strerror(errno));
                    QFile::remove(part);
                    stop(rel, QStringLiteral("download"), QStringLiteral("cannot write %1: %2").arg(native(target), why));
                }
                transferred(m_client.bytesReceived());
            }
        }
    } catch (const Stopped&) {
    } catch (const Failure&) {
        failed = std::current_exception();
    }
    if (failed) {
        co_await returnToStart();
        std::rethrow_exception(failed);
    }
    co_return co_await finish();
}

// --- upload ---

void FolderCopy::walkLocal(const QString& dir, const QString& rel, const QString& root, QSet<QString>& visited, int depth)
{
    if (depth > kMaxDepth) {
        log(QStringLiteral("Skipping %1: folders nested too deep").arg(native(dir)));
        return;
    }
    Folder folder{rel, FileList(dir)};
    QList<QFileInfo> subfolders;
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        if (!isSafeName(name)) {
            log(QStringLiteral("Skipping unsafe name \"%1\" in %2").arg(visible(name), native(dir)));
            continue;
        }
        if (!fitsTheWire(name)) {
            log(QStringLiteral("Skipping %1: its name has characters the FTP connection cannot carry").arg(native(e.absoluteFilePath())));
            continue;
        }
        if (e.isSymLink() && !inside(e.canonicalFilePath(), root)) {
            log(QStringLiteral("Skipping %1: the link points out of %2").arg(native(e.absoluteFilePath()), native(root)));
            continue;
        }
        if (e.isDir()) {
            subfolders << e;
        } else if (e.isFile()) {
            m_total += e.size();
            folder.files.add(name, e.size());
        } else {
            log(QStringLiteral("Skipping %1: not a regular file").arg(native(e.absoluteFilePath())));
        }
    }
    m_folders.push_back(std::move(folder));
    for (const QFileInfo& sub : subfolders) {
        const QString canonical = sub.canonicalFilePath();
        if (visited.contains(canonical)) {
            log(QStringLiteral("Skipping %1: it leads back into a folder of this copy").arg(native(sub.absoluteFilePath())));
            continue;
        }
        visited.insert(canonical);
        walkLocal(sub.absoluteFilePath(), joinRel(rel, sub.fileName()), root, visited, depth + 1);
    }
}

QCoro::Task<FolderCopy::Summary> FolderCopy::upload(QStringList localPaths)
{
    begin();
    ScopeExit running{[this] { m_running = false; }};
    Takeover takeover(*this);
    std::exception_ptr failed;
    try {
        // The local pass first: it needs no server, and the bar then knows every byte.
        Folder top;
        for (const QString& path : localPaths) {
            const QFileInfo info(path);
            const QString name = info.fileName();
            if (!isSafeName(name)) {
                log(QStringLiteral("Skipping unsafe name \"%1\" in %2").arg(visible(name), native(info.absolutePath())));
            } else if (!fitsTheWire(name)) {
                log(QStringLiteral("Skipping %1: its name has characters the FTP connection cannot carry").arg(native(path)));
            } else if (info.isDir()) {
                const QString root = info.canonicalFilePath();
                QSet<QString> visited{root};
                walkLocal(root, name, root, visited, 0);
            } else if (info.isFile()) {
                m_total += info.size();
                top.files.add(name, info.size(), info.absoluteFilePath());
            } else {
                log(QStringLiteral("Skipping %1: not a regular file or folder").arg(native(path)));
            }
        }
        if (!top.files.empty())
            m_folders.insert(m_folders.begin(), std::move(top));

        co_await step(QString(), QStringLiteral("start the copy in"), [&]() -> QCoro::Task<> { m_start = co_await m_client.CurrentDir(); });
        if (m_start.isEmpty())
            stop(QString(), QStringLiteral("start the copy in"), QStringLiteral("the server did not say which directory it is in"));
        m_cwd = m_start;
        log(QStringLiteral("Uploading into %1").arg(shown(QString())));
        log(QStringLiteral("Binary mode (TYPE I) for the folder copy"));
        co_await step(QString(), QStringLiteral("set binary mode in"), [&]() -> QCoro::Task<> { co_await m_client.Mode(2); });
        std::vector<RemoteEntry> startListing = co_await listHere(QString());
        m_existing.insert(QString(), std::move(startListing));
        if (m_events.progress)
            m_events.progress(0, m_total);

        const auto find = [this](const QString& rel, const QString& name) -> const RemoteEntry* {
            const auto it = m_existing.constFind(rel);
            if (it == m_existing.constEnd())
                return nullptr;
            for (const RemoteEntry& e : *it)
                if (e.name == name)
                    return &e;
            return nullptr;
        };

        for (const Folder& folder : m_folders) {
            if (m_abortRequested)
                throw Stopped{};
            if (!folder.rel.isEmpty()) {
                const qsizetype cut = folder.rel.lastIndexOf(QLatin1Char('/'));
                const QString parent = cut < 0 ? QString() : folder.rel.left(cut);
                const QString name = folder.rel.mid(cut + 1);
                const RemoteEntry* there = find(parent, name);
                if (there && there->directory) {
                    // An existing folder is used.
                    std::vector<RemoteEntry> there = co_await listHere(folder.rel);
                    m_existing.insert(folder.rel, std::move(there));
                } else if (there) {
                    stop(folder.rel, QStringLiteral("create the folder"), QStringLiteral("a file of that name exists"));
                } else {
                    co_await step(folder.rel, QStringLiteral("create the folder"), [&]() -> QCoro::Task<> {
                        co_await cd(remotePath(parent));
                        co_await m_client.MakeDir(name);
                    });
                }
            }
            for (const File& file : folder.files) {
                if (m_abortRequested)
                    throw Stopped{};
                const QString rel = joinRel(folder.rel, file.name);
                if (const RemoteEntry* there = find(folder.rel, file.name)) {
                    if (there->directory) {
                        log(QStringLiteral("Skipping %1: a folder of that name exists").arg(shown(rel)));
                        dropFromTotal(file.size);
                        continue;
                    }
                    if (!mayWrite(rel, file.size))
                        continue;
                }
                log(QStringLiteral("Uploading %1 (%2)").arg(shown(rel), formatBytes(file.size)));
                m_fileBase = m_done;
                std::optional<Failure> fileFailed;
                try {
                    co_await cd(remotePath(folder.rel));
                    co_await m_client.Upload(file.localPath, file.name);
                } catch (const Failure& failure) {
                    fileFailed = failure;
                }
                if (fileFailed) {
                    if (m_abortRequested) {
                        log(QStringLiteral("Aborted %1").arg(shown(rel)));
                        throw Stopped{};
                    }
                    stop(rel, QStringLiteral("upload"), reason(*fileFailed));
                }
                transferred(m_client.bytesSent());
            }
            // Only its folders matter from here on, to the subfolders below.
            const auto listed = m_existing.find(folder.rel);
            if (listed != m_existing.end()) {
                std::erase_if(*listed, [](const RemoteEntry& e) { return !e.directory; });
                listed->shrink_to_fit();
            }
        }
    } catch (const Stopped&) {
    } catch (const Failure&) {
        failed = std::current_exception();
    }
    if (failed) {
        co_await returnToStart();
        std::rethrow_exception(failed);
    }
    co_return co_await finish();
}
