/*
 * Opens, lists, creates, renames and removes files by name relative to an open folder descriptor,
 * and builds downloads on top of that. LocalDescriptor owns the number, LocalFile and LocalFolder
 * each hold one, and PartFile joins a folder, a target name and a part name. Its constructors run
 * create(), which makes or reopens the part; write() then fills it, and commit() checks, closes
 * and renames it, after which the part is no longer open. The lower layers report errno or a text
 * through optional pointers, while PartFile's constructors, write(), startOver() and commit(),
 * like openToUpload(), throw Failure.
 */
#include "platform/local_files.h"

#include "platform/failure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// setOrigin(), leftOrigin() and commit() must agree on this name. Linux lets ordinary processes
// set attributes on regular files under the "user." prefix.
constexpr const char* kOriginAttribute = "user.quorvane.part-of";
// A record is a few short lines; anything longer is not one.
constexpr qsizetype kMaxOriginBytes = 16384;

// The longest name most file systems take, in bytes.
constexpr qsizetype kMaxNameBytes = 255;

LocalFolder::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return LocalFolder::Kind::File;
    if (S_ISDIR(mode))
        return LocalFolder::Kind::Folder;
    if (S_ISLNK(mode))
        return LocalFolder::Kind::Link;
    return LocalFolder::Kind::Other;
}

// Callers pass errno as the argument, so it is read before a later close() can change it. A null
// pointer means the reason is not wanted.
void setError(int* error, int value)
{
    if (error)
        *error = value;
}

// A descriptor opened without waiting is a regular file, made blocking again; the reason
// otherwise.
bool keepRegular(LocalDescriptor& fd, QString* why)
{
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        // The text is made before reset(), whose close() may change errno.
        if (why)
            *why = LocalFiles::errorText(errno);
        fd.reset();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why)
            *why = QStringLiteral("not a regular file");
        fd.reset();
        return false;
    }
    // O_NONBLOCK was needed only for the open itself. A failed F_GETFL gives -1, which must not be
    // written back as a set of flags.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

} // namespace

// --- descriptor and file ---

LocalDescriptor& LocalDescriptor::operator=(LocalDescriptor&& other) noexcept
{
    // On a self-move, reset() would close the very descriptor that is to be kept.
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void LocalDescriptor::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Without this the destructor would close the number again, by then perhaps another file's.
    m_fd = -1;
}

qint64 LocalFile::size() const
{
    struct stat st{};
    // A failed fstat() counts as 0 bytes, which create() then rejects for a resumed part, since it
    // expects more than 0.
    return ::fstat(m_fd.get(), &st) == 0 ? qint64(st.st_size) : 0;
}

bool LocalFile::writeAll(const char* data, qint64 size)
{
    // write() may take less than it was given: if 4096 of 10000 bytes go out, data moves on by
    // 4096 and the loop tries the other 5904. A size of 0 succeeds without a call.
    while (size > 0) {
        const ssize_t n = ::write(m_fd.get(), data, size_t(size));
        if (n < 0) {
            // A signal came before anything was written, so the same block is tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

qint64 LocalFile::read(char* data, qint64 size)
{
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), data, size_t(size));
        // Only an interrupted call is repeated. A short read is passed on as it is, so fewer than
        // size bytes does not mean the end; 0 does.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool LocalFile::close()
{
    // Closing a file that was never opened or is already closed counts as success.
    if (!m_fd.valid())
        return true;
    // The descriptor is gone whatever close() answers; only its report is kept.
    return ::close(m_fd.release()) == 0;
}

// --- folder ---

LocalFolder LocalFolder::open(const QString& path, int* error)
{
    LocalFolder folder;
    folder.m_path = path;
    folder.m_fd = LocalDescriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // *error is written only on failure, so it keeps its old value when the folder opens. The path
    // is kept either way.
    if (!folder.m_fd.valid())
        setError(error, errno);
    return folder;
}

LocalFolder LocalFolder::shownAs(const QString& path) const
{
    LocalFolder folder;
    folder.m_path = path;
    // The copy gets its own descriptor, so each object closes its own and this one may be a
    // temporary, as in PartFile's constructor. If duplicating fails, the result is invalid.
    if (m_fd.valid())
        folder.m_fd = LocalDescriptor(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    return folder;
}

QString LocalFolder::pathOf(const QByteArray& name) const
{
    const QString decoded = LocalFiles::decode(name);
    if (m_path.isEmpty())
        return decoded;
    // A path ending in "/" gets no second one: "/" and "a" give "/a", "/tmp" and "a" give
    // "/tmp/a".
    return QDir::toNativeSeparators(m_path.endsWith(QLatin1Char('/')) ? m_path + decoded : m_path + QLatin1Char('/') + decoded);
}

LocalFolder LocalFolder::enter(const QByteArray& name, int* error) const
{
    LocalFolder folder;
    folder.m_path = pathOf(name);
    // O_NOFOLLOW covers only the last element, so name must be a single entry's name: in "a/b" a
    // link at "a" would be followed.
    folder.m_fd = LocalDescriptor(::openat(m_fd.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.m_fd.valid())
        setError(error, errno);
    return folder;
}

bool LocalFolder::makeFolder(const QByteArray& name, int* error) const
{
    // The umask takes its bits from 0777. A name that is already there fails with EEXIST, even if
    // it is a folder.
    if (::mkdirat(m_fd.get(), name.constData(), 0777) == 0)
        return true;
    setError(error, errno);
    return false;
}

std::optional<LocalFolder::Entry> LocalFolder::entry(const QByteArray& name) const
{
    struct stat st{};
    // Any failure of fstatat() ends here, not only a missing name.
    if (::fstatat(m_fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return Entry{name, kindOf(st.st_mode), qint64(st.st_size)};
}

std::optional<std::vector<LocalFolder::Entry>> LocalFolder::entries(int* error) const
{
    // A descriptor of its own: the listing's position is not shared with this one.
    const int fd = ::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, errno);
        return std::nullopt;
    }
    // On success the stream owns fd and closedir() closes it; only when this fails does fd have to
    // be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        setError(error, errno);
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Entry> out;
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each pass because entry() below may have left a value in it.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            // Saved first, as closedir() may overwrite it.
            const int failed = errno;
            ::closedir(dir);
            // A listing that breaks off is dropped whole, so a caller never takes part of a folder
            // for all of it.
            if (failed != 0) {
                setError(error, failed);
                return std::nullopt;
            }
            return out;
        }
        // The name is copied, since the next readdir() may reuse the buffer behind d.
        const QByteArray name(d->d_name);
        if (name == "." || name == "..")
            continue;
        // One that went away meanwhile is listed as something that is no regular file.
        out.push_back(entry(name).value_or(Entry{name, Kind::Other, 0}));
    }
}

LocalFile LocalFolder::openForReading(const QByteArray& name, QString* why) const
{
    // O_NONBLOCK lets the open of a FIFO return without a writer at the other end, and O_NOCTTY
    // keeps a terminal from becoming the process's own. keepRegular() then turns both away.
    LocalDescriptor fd(::openat(m_fd.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        // Kept before entry(), whose fstatat() may replace errno.
        const int error = errno;
        const std::optional<Entry> e = entry(name);
        // O_NOFOLLOW refuses a link with ELOOP, whose text speaks of too many links, so a link
        // gets its own wording.
        if (why)
            *why = e && e->kind == Kind::Link ? QStringLiteral("it is a link") : LocalFiles::errorText(error);
        return {};
    }
    if (!keepRegular(fd, why))
        return {};
    return LocalFile(std::move(fd), pathOf(name));
}

LocalFile LocalFolder::createNew(const QByteArray& name, int mode, int* error) const
{
    // O_CREAT with O_EXCL fails with EEXIST for whatever holds the name, even a link that leads
    // nowhere. The umask applies to mode.
    LocalDescriptor fd(::openat(m_fd.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        setError(error, errno);
        return {};
    }
    return LocalFile(std::move(fd), pathOf(name));
}

bool LocalFolder::rename(const QByteArray& from, const QByteArray& to, int* error) const
{
    if (::renameat(m_fd.get(), from.constData(), m_fd.get(), to.constData()) == 0)
        return true;
    setError(error, errno);
    return false;
}

bool LocalFolder::removeFile(const QByteArray& name, int* error) const
{
    // With flags 0 unlinkat() refuses folders. ENOENT is success because the name is free, which
    // is what create() needs.
    if (::unlinkat(m_fd.get(), name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    setError(error, errno);
    return false;
}

// --- helpers ---

namespace LocalFiles {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encode(const QString& name)
{
    return QFile::encodeName(name);
}

QString decode(const QByteArray& name)
{
    return QFile::decodeName(name);
}

std::pair<QString, QByteArray> split(const QString& path)
{
    // "/tmp/a.bin" gives "/tmp" and "a.bin", "/a.bin" gives "/" and "a.bin", and "a.bin" alone
    // gives "." as its folder. A path ending in "/" gives an empty name.
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return {QStringLiteral("."), encode(path)};
    return {cut == 0 ? QStringLiteral("/") : path.left(cut), encode(path.mid(cut + 1))};
}

QByteArray partName(const QByteArray& name)
{
    // The dot and ".part" add 6 bytes, so names of up to 249 bytes take this plain form.
    QByteArray part = '.' + name + ".part";
    if (part.size() <= kMaxNameBytes)
        return part;
    // A prefix of the name and a digest of all of it: another long name with the same
    // prefix gets another part file.
    const QByteArray digest = QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16);
    const QByteArray tail = '~' + digest + ".part";
    // The tail is 1 + 16 + 5 = 22 bytes, which leaves 255 - 1 - 22 = 232 for the prefix. The name
    // has at least 250 bytes here, so name[keep], the first byte cut off, exists. If a three-byte
    // character fills bytes 230 to 232, keep drops to 230 and the whole character goes.
    qsizetype keep = kMaxNameBytes - 1 - tail.size();
    // Not inside a UTF-8 sequence.
    while (keep > 0 && (uchar(name[keep]) & 0xc0) == 0x80)
        --keep;
    return '.' + name.left(keep) + tail;
}

LocalFile openForReading(const QString& path, QString* why, int* error, bool alsoForWriting)
{
    const int access = alsoForWriting ? O_RDWR : O_RDONLY;
    // Unlike LocalFolder::openForReading(), this has no O_NOFOLLOW, so a link the user named is
    // opened.
    LocalDescriptor fd(::open(encode(path).constData(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        setError(error, errno);
        if (why)
            *why = errorText(errno);
        return {};
    }
    if (!keepRegular(fd, why)) {
        // 0 says that the file opened but keepRegular() turned it away; openToUpload() then
        // reports the text in why instead of an errno.
        setError(error, 0);
        return {};
    }
    return LocalFile(std::move(fd), path);
}

LocalFile openToUpload(const QString& path, bool alsoForWriting)
{
    QString why;
    int error = 0;
    LocalFile file = openForReading(path, &why, &error, alsoForWriting);
    if (file.isOpen())
        return file;
    if (error == ENOENT)
        throw Failure::localFile(error, QStringLiteral("File not found"));
    if (error == 0)
        throw Failure(QStringLiteral("Cannot upload %1: %2").arg(QDir::toNativeSeparators(path), why), Failure::Kind::LocalFile);
    throw Failure::localFile(error, QStringLiteral("File access denied"));
}

} // namespace LocalFiles

// --- part file ---

PartFile::PartFile(const LocalFolder& folder, const QByteArray& target) : PartFile(folder, target, 0) {}

PartFile::PartFile(const QString& targetPath) : PartFile(targetPath, 0) {}

// The folder is kept by address, so the caller's LocalFolder must stay alive and in place as long
// as this object.
PartFile::PartFile(const LocalFolder& folder, const QByteArray& target, qint64 resumeAt)
    : m_folder(&folder), m_target(target), m_part(LocalFiles::partName(target))
{
    create(resumeAt);
}

PartFile::PartFile(const QString& targetPath, qint64 resumeAt)
{
    auto [folder, name] = LocalFiles::split(targetPath);
    // For a bare "a.bin" the folder opened is "." but is shown as empty, so messages say "a.bin"
    // and not "./a.bin".
    m_ownFolder = LocalFolder::open(folder).shownAs(targetPath.contains(QLatin1Char('/')) ? folder : QString());
    // This points into the object itself, so a copy would point into the original; copying is
    // deleted.
    m_folder = &m_ownFolder;
    m_target = name;
    m_part = LocalFiles::partName(name);
    if (!m_ownFolder.valid())
        throw Failure(QStringLiteral("Cannot create file ") + targetPath);
    create(resumeAt);
}

qint64 PartFile::leftSize(const LocalFolder& folder, const QByteArray& target)
{
    struct stat st{};
    if (!folder.valid() || ::fstatat(folder.descriptor(), LocalFiles::partName(target).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(st.st_mode))
        return -1;
    // An empty part gives 0, unlike the -1 for none. Handed to a constructor as resumeAt, both
    // start a fresh part.
    return qint64(st.st_size);
}

qint64 PartFile::leftSize(const QString& targetPath)
{
    auto [folder, name] = LocalFiles::split(targetPath);
    return leftSize(LocalFolder::open(folder), name);
}

void PartFile::discardLeft(const LocalFolder& folder, const QByteArray& target)
{
    // A failed removal is not reported here; a later fresh PartFile tries it again and throws.
    if (folder.valid())
        folder.removeFile(LocalFiles::partName(target));
}

void PartFile::discardLeft(const QString& targetPath)
{
    auto [folder, name] = LocalFiles::split(targetPath);
    discardLeft(LocalFolder::open(folder), name);
}

std::optional<QByteArray> PartFile::leftOrigin(const LocalFolder& folder, const QByteArray& target)
{
    if (!folder.valid())
        return std::nullopt;
    LocalDescriptor fd(::openat(folder.descriptor(), LocalFiles::partName(target).constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || !keepRegular(fd, nullptr))
        return std::nullopt;
    QByteArray record(kMaxOriginBytes, Qt::Uninitialized);
    const ssize_t n = ::fgetxattr(fd.get(), kOriginAttribute, record.data(), size_t(record.size()));
    // A record longer than the buffer fails too, with ERANGE, and so counts as none. An empty
    // record is still a record, not nullopt.
    if (n < 0)
        return std::nullopt;
    record.truncate(n);
    return record;
}

std::optional<QByteArray> PartFile::leftOrigin(const QString& targetPath)
{
    auto [folder, name] = LocalFiles::split(targetPath);
    return leftOrigin(LocalFolder::open(folder), name);
}

bool PartFile::setOrigin(const QByteArray& record)
{
    // The limit matches the buffer in leftOrigin(), so a record that is stored can be read back.
    // Flags of 0 create the attribute or replace the one there.
    return record.size() <= kMaxOriginBytes
           && ::fsetxattr(m_file.descriptor(), kOriginAttribute, record.constData(), size_t(record.size()), 0) == 0;
}

bool PartFile::readAt(qint64 offset, char* data, qint64 size)
{
    // pread() leaves the file position alone. It needs a resumed part, opened O_RDWR: a fresh one
    // is write-only, and the call fails.
    while (size > 0) {
        const ssize_t n = ::pread(m_file.descriptor(), data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the part ended before size bytes were read; data may then be partly filled.
        if (n <= 0)
            return false;
        data += n;
        offset += n;
        size -= n;
    }
    return true;
}

void PartFile::startOver()
{
    // A resumed part is open with O_APPEND, so after the cut the next write lands at byte 0
    // without a seek.
    if (::ftruncate(m_file.descriptor(), 0) != 0)
        throw Failure::localFile(errno, QStringLiteral("Cannot write to file \"%1\". %2").arg(partPath(), LocalFiles::errorText(errno)));
    m_resumedAt = 0;
}

void PartFile::create(qint64 resumeAt)
{
    const QString shownTarget = targetPath();
    struct stat st{};
    const bool exists = ::fstatat(m_folder->descriptor(), m_target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw Failure(QStringLiteral("Cannot create file ") + shownTarget);
    // commit() syncs the data first only when there was something to replace.
    m_targetExisted = exists;
    m_file = LocalFile();
    m_resumedAt = 0;
    if (resumeAt > 0) {
        // The very part that was measured, or nothing: the server goes on at that offset.
        LocalDescriptor fd(::openat(m_folder->descriptor(), m_part.constData(),
                                    O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd.valid() || !keepRegular(fd, nullptr))
            throw Failure(QStringLiteral("Cannot create file ") + shownTarget);
        m_file = LocalFile(std::move(fd), partPath());
        // Measured on the open descriptor, not by name. With resumeAt 4096, a part of 4000 or 5000
        // bytes would leave a gap or an overlap with what the server sends.
        if (m_file.size() != resumeAt)
            throw Failure(QStringLiteral("Cannot resume file %1: its part file changed meanwhile").arg(shownTarget));
        m_resumedAt = resumeAt;
        return;
    }
    // The part of an earlier attempt goes (a link there is removed, not followed), and the new
    // one is made where nothing is.
    if (!m_folder->removeFile(m_part))
        throw Failure(QStringLiteral("Cannot create file ") + shownTarget);
    // The umask applies to 0666; the mode of a regular file being replaced is set afterwards, bits
    // and all.
    m_file = m_folder->createNew(m_part, 0666);
    if (!m_file.isOpen())
        throw Failure(QStringLiteral("Cannot create file ") + shownTarget);
    // The replaced file's permissions carry over.
    if (exists && S_ISREG(st.st_mode))
        ::fchmod(m_file.descriptor(), st.st_mode & 07777);
}

void PartFile::write(const char* data, qint64 size)
{
    if (!m_file.writeAll(data, size)) {
        // Kept before the message is built, as those calls may change errno.
        const int error = errno;
        throw Failure::localFile(error, QStringLiteral("Cannot write to file \"%1\". %2").arg(partPath(), LocalFiles::errorText(error)));
    }
}

// Each check throws before the rename, so a failure leaves the target as it was. EINVAL from
// fdatasync() means that this file cannot be synced, not that data was lost. The attribute is
// removed through the descriptor, so that has to come before the close.
void PartFile::commit()
{
    // What replaces a file of the user's is on the disk before it does.
    if (m_targetExisted && ::fdatasync(m_file.descriptor()) != 0 && errno != EINVAL) {
        const int error = errno;
        throw Failure::localFile(error, QStringLiteral("Cannot write to file \"%1\". %2").arg(partPath(), LocalFiles::errorText(error)));
    }
    // The name must still be the file written: one swapped meanwhile (for a link, say) is not
    // renamed over the target.
    struct stat written{};
    struct stat named{};
    if (::fstat(m_file.descriptor(), &written) != 0
        || ::fstatat(m_folder->descriptor(), m_part.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || written.st_dev != named.st_dev || written.st_ino != named.st_ino)
        throw Failure(QStringLiteral("Cannot write to file \"%1\". %2 was replaced while it was written")
                          .arg(targetPath(), partPath()));
    // The record is the part's, not the finished file's.
    ::fremovexattr(m_file.descriptor(), kOriginAttribute);
    // close() can be the first to report a failed write, so it comes before the rename.
    if (!m_file.close()) {
        const int error = errno;
        throw Failure::localFile(error, QStringLiteral("Cannot write to file \"%1\". %2").arg(partPath(), LocalFiles::errorText(error)));
    }
    // Both names lie in one folder, so the rename swaps the target in one step: a reader sees the
    // old file or the new one.
    int error = 0;
    if (!m_folder->rename(m_part, m_target, &error))
        throw Failure::localFile(error, QStringLiteral("Cannot write to file \"%1\". %2").arg(targetPath(), LocalFiles::errorText(error)));
}
