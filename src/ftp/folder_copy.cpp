#include "ftp/folder_copy.h"

#include "ftp/browsing_ftp_client.h"
#include "ftp/listing_parser.h"
#include "platform/failure.h"
#include "platform/scope_exit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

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
    explicit Takeover(FolderCopy& copy) : m_client(copy.m_client), m_alive(copy.m_alive)
    {
        BrowsingFtpClient& c = m_client;
        m_success = std::move(c.OnSuccess);
        m_failure = std::move(c.OnFailure);
        m_listItem = std::move(c.OnListItem);
        m_recvd = std::move(c.OnPacketRecvd);
        m_sent = std::move(c.OnPacketSent);
        c.OnSuccess = [](TCmdType) {};
        c.OnFailure = [](bool&, TCmdType) {};
        c.OnListItem = [&copy](const QString& line) { copy.listLine(line); };
        c.OnPacketRecvd = [&copy] { copy.blockMoved(copy.m_client.bytesReceived()); };
        c.OnPacketSent = [&copy] { copy.blockMoved(copy.m_client.bytesSent()); };
    }
    ~Takeover()
    {
        if (!m_alive)
            return;
        BrowsingFtpClient& c = m_client;
        c.OnSuccess = std::move(m_success);
        c.OnFailure = std::move(m_failure);
        c.OnListItem = std::move(m_listItem);
        c.OnPacketRecvd = std::move(m_recvd);
        c.OnPacketSent = std::move(m_sent);
    }

private:
    BrowsingFtpClient& m_client;
    QPointer<BrowsingFtpClient> m_alive;
    std::function<void(TCmdType)> m_success;
    std::function<void(bool&, TCmdType)> m_failure;
    std::function<void(const QString&)> m_listItem;
    std::function<void()> m_recvd;
    std::function<void()> m_sent;
};

FolderCopy::FolderCopy(BrowsingFtpClient& client, Events events)
    : m_client(client), m_alive(&client), m_events(std::move(events))
{
}

FolderCopy::~FolderCopy()
{
    *m_life = false;
}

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
    m_folders.clear();
    m_existing.clear();
    m_start.clear();
    m_cwd.clear();
    m_done = m_total = m_fileBase = m_copiedBytes = 0;
    m_files = 0;
    m_asked = 0;
    m_skips = {};
    m_moreHere = {};
    m_skipFolder.clear();
    m_skipLinesHere = 0;
    m_listedFolders = m_listedFiles = m_listedEntries = 0;
    m_unrecoverable.clear();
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
    return s;
}

FolderCopy::Summary FolderCopy::finish()
{
    closeSkipFolder();
    const Summary s = summary();
    if (m_abortRequested)
        log(QStringLiteral("Copy aborted"));
    log(summaryLine(s));
    returnToStart();
    return s;
}

void FolderCopy::abort()
{
    if (!m_running)
        return;
    m_abortRequested = true;
    if (m_alive)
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

void FolderCopy::skip(Skip kind, const QString& folder, const QString& line)
{
    ++m_skips[size_t(kind)];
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
void FolderCopy::listLine(const QString& line)
{
    TFTPDirectoryEntry* entry = m_client.currentLineEntry();
    if (!entry)
        return;
    if (++m_listedEntries > MaxEntries)
        throw Failure(QStringLiteral("the folders hold more than %1 entries").arg(count(MaxEntries)));
    if (std::optional<Listing::Columns> columns = Listing::nameColumn(line)) {
        entry->name = std::move(columns->name);
        entry->size = std::move(columns->size);
    } else {
        Listing::recoverEntry(line, *entry);  // a name to show in the log line
        if (const TFTPDirectoryList* list = m_client.directoryList())
            m_unrecoverable.push_back(list->size() - 1);
    }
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

void FolderCopy::cd(const QString& absolute)
{
    if (absolute == m_cwd)
        return;
    m_cwd.clear();  // unknown until the server agreed
    m_client.ChangeDir(absolute);
    m_cwd = absolute;
}

// Every later path is built on the folder the server named, so the copy goes there first: a
// reply read wrongly fails here instead of sending files elsewhere.
void FolderCopy::startWhereTheServerIs()
{
    step(QString(), QStringLiteral("start the copy in"), [&] { m_start = m_client.CurrentDir(); });
    if (m_start.isEmpty())
        stop(QString(), QStringLiteral("start the copy in"), QStringLiteral("the server did not say which directory it is in"));
    step(QString(), QStringLiteral("start the copy in"), [&] { cd(m_start); });
}

void FolderCopy::returnToStart()
{
    if (!m_alive || m_start.isEmpty() || m_cwd == m_start || !m_client.connected())
        return;
    try {
        cd(m_start);
    } catch (const Failure&) {
        // The copy's own outcome matters more; the next listing shows where the server is.
    }
}

template<typename F>
void FolderCopy::step(const QString& rel, const QString& verb, F&& action)
{
    if (m_abortRequested)
        throw Stopped{};
    const std::shared_ptr<bool> life = m_life;
    try {
        action();
    } catch (const Failure& failure) {
        // The window that owns the copy (and the client) may have gone during the wait.
        if (!*life || !m_alive)
            throw;
        if (m_abortRequested)
            throw Stopped{};
        stop(rel, verb, reason(failure));
    }
}

void FolderCopy::stop(const QString& rel, const QString& verb, const QString& why)
{
    closeSkipFolder();
    const QString text = QStringLiteral("Cannot %1 %2: %3").arg(verb, shown(rel), why);
    log(text);
    log(summaryLine(summary()));
    returnToStart();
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

std::vector<FolderCopy::RemoteEntry> FolderCopy::listHere(const QString& rel)
{
    step(rel, QStringLiteral("list"), [&] {
        cd(remotePath(rel));
        m_unrecoverable.clear();
        m_client.List();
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
    return out;
}

// --- download ---

void FolderCopy::listRemoteTree(const QString& rel, int depth)
{
    if (depth > MaxDepth)
        stop(rel, QStringLiteral("list"), QStringLiteral("the folders are nested more than %1 levels deep").arg(MaxDepth));
    Folder folder;
    folder.rel = rel;
    QStringList subfolders;
    qint64 files = 0;
    const QString here = shown(rel);
    for (RemoteEntry& e : listHere(rel)) {
        if (e.unrecoverable) {
            skip(Skip::Unrecoverable, here,
                 QStringLiteral("Skipping \"%1\" in %2: the listing line does not show where its name begins").arg(visible(e.name), here));
            continue;
        }
        if (!isSafeName(e.name)) {
            skip(Skip::UnsafeName, here, QStringLiteral("Skipping unsafe name \"%1\" in %2").arg(visible(e.name), here));
            continue;
        }
        if (e.link) {
            skip(Skip::Link, here, QStringLiteral("Skipping link %1").arg(shown(joinRel(rel, e.name))));
            continue;
        }
        if (e.directory) {
            subfolders << e.name;
        } else {
            m_total += e.size;
            folder.files.add(e.name, e.size);
            ++files;
        }
    }
    closeSkipFolder();
    m_folders.push_back(std::move(folder));
    listed(1, files);
    for (const QString& sub : subfolders)
        listRemoteTree(joinRel(rel, sub), depth + 1);
}

bool FolderCopy::localFolderReady(const QString& rel, const QString& path)
{
    // The parent was made (or checked) first, so a folder that is a link out of the chosen
    // folder stops everything below it here.
    const QFileInfo info(path);
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString where = shown(rel);
    if (!inside(parent, m_localRoot)) {
        skip(Skip::Link, where, QStringLiteral("Skipping %1: %2 is outside %3").arg(where, native(info.absolutePath()), native(m_localRoot)));
        return false;
    }
    if (!info.exists() && !info.isSymLink() && !QDir(parent).mkdir(info.fileName()))
        stop(rel, QStringLiteral("create the folder for"), QStringLiteral("cannot create %1").arg(native(path)));
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (info.isSymLink() && !inside(canonical, m_localRoot)) {
        skip(Skip::Link, where, QStringLiteral("Skipping %1: %2 is a link out of %3").arg(where, native(path), native(m_localRoot)));
        return false;
    }
    if (!QFileInfo(path).isDir()) {
        skip(Skip::InTheWay, where, QStringLiteral("Skipping %1: %2 is not a folder").arg(where, native(path)));
        return false;
    }
    return true;
}

FolderCopy::Summary FolderCopy::download(const QString& name, const QString& localParent)
{
    checkFolderName(name);
    const QString root = QFileInfo(localParent).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        throw Failure(QStringLiteral("Cannot find the folder ") + native(localParent));
    begin();
    m_localRoot = root;
    const std::shared_ptr<bool> life = m_life;
    ScopeExit running{[this, life] {
        if (*life)
            m_running = false;
    }};
    Takeover takeover(*this);
    try {
        startWhereTheServerIs();
        log(QStringLiteral("Downloading folder %1 into %2").arg(shown(name), native(root)));
        log(QStringLiteral("Binary mode (TYPE I) for the folder copy"));
        step(QString(), QStringLiteral("set binary mode in"), [&] { m_client.Mode(2); });

        listRemoteTree(name, 0);
        closeSkipFolder();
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
            // The console ignores case: a local file that differs only in case is the same one.
            QHash<QString, QString> localNames;
            for (const QString& n : QDir(localFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                localNames.insert(n.toCaseFolded(), n);
            for (const File& file : folder.files) {
                if (m_abortRequested)
                    throw Stopped{};
                const QString rel = joinRel(folder.rel, file.name);
                const QString localName = localNames.value(file.name.toCaseFolded(), file.name);
                const QString target = localFolder + QLatin1Char('/') + localName;
                const QFileInfo existing(target);
                if (existing.exists() || existing.isSymLink()) {
                    if (existing.isDir() && !existing.isSymLink()) {
                        skip(Skip::InTheWay, shown(folder.rel), QStringLiteral("Skipping %1: %2 is a folder").arg(shown(rel), native(target)));
                        dropFromTotal(file.size);
                        continue;
                    }
                    // The finished copy is renamed over the entry: a link is replaced, never
                    // written through.
                    if (!mayWrite(rel, file.size))
                        continue;
                }
                log(QStringLiteral("Downloading %1 (%2)").arg(shown(rel), formatBytes(file.size)));
                const QString part = partName(localFolder, localName);
                m_fileBase = m_done;
                try {
                    cd(remotePath(folder.rel));
                    m_client.Download(file.name, part);
                } catch (const Failure& failure) {
                    QFile::remove(part);
                    if (!*life || !m_alive)
                        throw;
                    if (m_abortRequested) {
                        log(QStringLiteral("Aborted %1").arg(shown(rel)));
                        throw Stopped{};
                    }
                    stop(rel, QStringLiteral("download"), reason(failure));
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
    }
    return finish();
}

// --- upload ---

void FolderCopy::walkLocal(const QString& dir, const QString& rel, const QString& root, QSet<QString>& visited, int depth)
{
    if (depth > MaxDepth)
        stop(rel, QStringLiteral("list"), QStringLiteral("the folders are nested more than %1 levels deep").arg(MaxDepth));
    const QString here = native(dir);
    if (!QFileInfo(dir).isReadable() || !QFileInfo(dir).isExecutable()) {
        skip(Skip::Unreadable, here, QStringLiteral("Skipping %1: the folder cannot be read").arg(here));
        return;
    }
    Folder folder{rel, FileList(dir)};
    QList<QFileInfo> subfolders;
    qint64 files = 0;
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    // QDir leaves out names that are no text in the system's encoding: they are entries too.
    if (DIR* d = ::opendir(QFile::encodeName(dir).constData())) {
        while (const dirent* raw = ::readdir(d)) {
            const QByteArray bytes(raw->d_name);
            if (bytes != "." && bytes != ".." && QFile::encodeName(QFile::decodeName(bytes)) != bytes)
                skip(Skip::Undecodable, here, QStringLiteral("Skipping \"%1\" in %2: the name is no text in the system's encoding")
                                                  .arg(escapedBytes(bytes), here));
        }
        ::closedir(d);
    }
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        if (++m_listedEntries > MaxEntries)
            stop(rel, QStringLiteral("list"), QStringLiteral("the folders hold more than %1 entries").arg(count(MaxEntries)));
        if (!isSafeName(name)) {
            skip(Skip::UnsafeName, here, QStringLiteral("Skipping unsafe name \"%1\" in %2").arg(visible(name), here));
            continue;
        }
        if (!fitsTheWire(name)) {
            skip(Skip::NotOnWire, here, QStringLiteral("Skipping %1: its name has characters the FTP connection cannot carry").arg(native(e.absoluteFilePath())));
            continue;
        }
        if (e.isSymLink() && !inside(e.canonicalFilePath(), root)) {
            skip(Skip::Link, here, QStringLiteral("Skipping %1: the link points out of %2").arg(native(e.absoluteFilePath()), native(root)));
            continue;
        }
        if (e.isDir()) {
            subfolders << e;
        } else if (e.isFile()) {
            m_total += e.size();
            folder.files.add(name, e.size());
            ++files;
        } else {
            skip(Skip::NotRegular, here, QStringLiteral("Skipping %1: not a regular file").arg(native(e.absoluteFilePath())));
        }
    }
    m_folders.push_back(std::move(folder));
    listed(1, files);
    for (const QFileInfo& sub : subfolders) {
        const QString canonical = sub.canonicalFilePath();
        if (visited.contains(canonical)) {
            skip(Skip::Link, here, QStringLiteral("Skipping %1: it leads back into a folder of this copy").arg(native(sub.absoluteFilePath())));
            continue;
        }
        visited.insert(canonical);
        walkLocal(sub.absoluteFilePath(), joinRel(rel, sub.fileName()), root, visited, depth + 1);
    }
}

FolderCopy::Summary FolderCopy::upload(const QStringList& localPaths)
{
    begin();
    const std::shared_ptr<bool> life = m_life;
    ScopeExit running{[this, life] {
        if (*life)
            m_running = false;
    }};
    Takeover takeover(*this);
    try {
        // The local pass first: it needs no server, and the bar then knows every byte.
        Folder top;
        for (const QString& path : localPaths) {
            const QFileInfo info(path);
            const QString name = info.fileName();
            const QString where = native(info.absolutePath());
            if (!isSafeName(name)) {
                skip(Skip::UnsafeName, where, QStringLiteral("Skipping unsafe name \"%1\" in %2").arg(visible(name), where));
            } else if (!fitsTheWire(name)) {
                skip(Skip::NotOnWire, where, QStringLiteral("Skipping %1: its name has characters the FTP connection cannot carry").arg(native(path)));
            } else if (info.isDir()) {
                const QString root = info.canonicalFilePath();
                QSet<QString> visited{root};
                walkLocal(root, name, root, visited, 0);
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

        startWhereTheServerIs();
        log(QStringLiteral("Uploading into %1").arg(shown(QString())));
        log(QStringLiteral("Binary mode (TYPE I) for the folder copy"));
        step(QString(), QStringLiteral("set binary mode in"), [&] { m_client.Mode(2); });
        m_existing.insert(QString(), listHere(QString()));
        closeSkipFolder();
        if (m_events.progress)
            m_events.progress(0, m_total);

        const auto find = [this](const QString& rel, const QString& name) -> const RemoteEntry* {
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
        };

        for (size_t index = 0; index < m_folders.size(); ++index) {
            const Folder& folder = m_folders[index];
            if (m_abortRequested)
                throw Stopped{};
            if (!folder.rel.isEmpty()) {
                const qsizetype cut = folder.rel.lastIndexOf(QLatin1Char('/'));
                const QString parent = cut < 0 ? QString() : folder.rel.left(cut);
                const QString name = folder.rel.mid(cut + 1);
                const RemoteEntry* there = find(parent, name);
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
                    m_existing.insert(folder.rel, listHere(folder.rel));  // an existing folder is used
                } else if (there) {
                    stop(folder.rel, QStringLiteral("create the folder"), QStringLiteral("a file of that name exists"));
                } else {
                    step(folder.rel, QStringLiteral("create the folder"), [&] {
                        cd(remotePath(parent));
                        m_client.MakeDir(name);
                    });
                }
            }
            for (const File& file : folder.files) {
                if (m_abortRequested)
                    throw Stopped{};
                const QString rel = joinRel(folder.rel, file.name);
                QString remoteName = file.name;
                if (const RemoteEntry* there = find(folder.rel, file.name)) {
                    if (there->directory) {
                        skip(Skip::InTheWay, shown(folder.rel), QStringLiteral("Skipping %1: a folder of that name exists").arg(shown(rel)));
                        dropFromTotal(file.size);
                        continue;
                    }
                    if (!mayWrite(joinRel(folder.rel, there->name), file.size))
                        continue;
                    remoteName = there->name;  // the file that is there is the one replaced
                }
                log(QStringLiteral("Uploading %1 (%2)").arg(shown(joinRel(folder.rel, remoteName)), formatBytes(file.size)));
                m_fileBase = m_done;
                try {
                    cd(remotePath(folder.rel));
                    m_client.Upload(file.localPath, remoteName);
                } catch (const Failure& failure) {
                    if (!*life || !m_alive)
                        throw;
                    if (m_abortRequested) {
                        log(QStringLiteral("Aborted %1").arg(shown(rel)));
                        throw Stopped{};
                    }
                    stop(rel, QStringLiteral("upload"), reason(failure));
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
    }
    return finish();
}
