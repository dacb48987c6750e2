#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Local files opened relative to the folder they belong to, through descriptors, so what was
// checked is what is used: a name swapped for a link, a folder or a FIFO after its check
// changes nothing. Names are the file system's bytes; links below a folder are never followed.

// One open descriptor, closed when it goes.
class LocalDescriptor
{
public:
    LocalDescriptor() = default;
    explicit LocalDescriptor(int fd) : m_fd(fd) {}
    ~LocalDescriptor() { reset(); }
    LocalDescriptor(LocalDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    LocalDescriptor& operator=(LocalDescriptor&& other) noexcept;
    LocalDescriptor(const LocalDescriptor&) = delete;
    LocalDescriptor& operator=(const LocalDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset();
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// A regular file open for reading or writing.
class LocalFile
{
public:
    LocalFile() = default;
    LocalFile(LocalDescriptor fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    bool isOpen() const { return m_fd.valid(); }
    int descriptor() const { return m_fd.get(); }
    const QString& path() const { return m_path; }  // for messages only
    qint64 size() const;
    // The whole block, or false with errno set.
    bool writeAll(const char* data, qint64 size);
    // -1 with errno set on an error, 0 at the end.
    qint64 read(char* data, qint64 size);
    // Closes it; false with errno set when the last writes did not reach the file.
    bool close();

private:
    LocalDescriptor m_fd;
    QString m_path;
};

// A folder entered through its descriptor.
class LocalFolder
{
public:
    enum class Kind { File, Folder, Link, Other };
    struct Entry {
        QByteArray name;
        Kind kind = Kind::Other;
        qint64 size = 0;
    };

    LocalFolder() = default;
    LocalFolder(LocalFolder&&) noexcept = default;
    LocalFolder& operator=(LocalFolder&&) noexcept = default;
    // The folder at a path the user named; links on the way there are the user's choice.
    static LocalFolder open(const QString& path, int* error = nullptr);
    // The same folder named otherwise in messages (empty: by the entry's name alone).
    LocalFolder shownAs(const QString& path) const;

    bool valid() const { return m_fd.valid(); }
    int descriptor() const { return m_fd.get(); }
    const QString& path() const { return m_path; }
    QString pathOf(const QByteArray& name) const;  // for messages

    // A subfolder, never through a link; invalid with *error set otherwise (ELOOP or ENOTDIR
    // for a link).
    LocalFolder enter(const QByteArray& name, int* error = nullptr) const;
    bool makeFolder(const QByteArray& name, int* error = nullptr) const;
    // The entry itself (a link is a link); nullopt when there is none.
    std::optional<Entry> entry(const QByteArray& name) const;
    // Every entry but "." and "..", as the folder lists them; nullopt with *error set when
    // the folder cannot be read.
    std::optional<std::vector<Entry>> entries(int* error = nullptr) const;

    // Opens a regular file for reading, never through a link and without waiting on a FIFO or
    // device; an empty file and *why ("not a regular file", "it is a link", the errno text)
    // otherwise.
    LocalFile openForReading(const QByteArray& name, QString* why) const;
    // Creates a file that was not there, never through a link.
    LocalFile createNew(const QByteArray& name, int mode, int* error = nullptr) const;
    // Renames within this folder; an entry at `to` (a link too) is replaced, never written.
    bool rename(const QByteArray& from, const QByteArray& to, int* error = nullptr) const;
    // Removes a file or link (not a folder); a missing one is no error.
    bool removeFile(const QByteArray& name, int* error = nullptr) const;

private:
    LocalDescriptor m_fd;
    QString m_path;
};

namespace LocalFiles {

// The error's text ("No such file or directory").
QString errorText(int error);
// The name's bytes on disk, and back.
QByteArray encode(const QString& name);
QString decode(const QByteArray& name);
// Splits a path into its folder and last element.
std::pair<QString, QByteArray> split(const QString& path);

// The hidden name beside a file that a download of it is written to: ".name.part", or for a
// name too long for that, a shortened one that is still unique to the name and the same
// every time.
QByteArray partName(const QByteArray& name);

// A file named by the user opened for reading (links on its path are the user's choice), at
// once also for a FIFO or device, which it refuses; an empty file and *why otherwise.
LocalFile openForReading(const QString& path, QString* why, int* error = nullptr, bool alsoForWriting = false);
// The same for a file to upload, throwing Failure "File not found", "File access denied" or
// "Cannot upload <path>: not a regular file".
LocalFile openToUpload(const QString& path, bool alsoForWriting = false);

} // namespace LocalFiles

// A download's destination: the hidden part file beside the target, renamed over it only when
// it is complete and written. A download that fails leaves the target as it was and its data
// in the part file.
class PartFile
{
public:
    // Throws Failure "Cannot create file " + path when the part cannot be made or the target
    // is a folder.
    PartFile(const LocalFolder& folder, const QByteArray& target);
    explicit PartFile(const QString& targetPath);
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    // Goes on with the part an earlier download left, found `resumeAt` bytes long (see
    // leftSize()); new blocks are appended to it. Throws as above, and when the part is no
    // longer that file.
    PartFile(const LocalFolder& folder, const QByteArray& target, qint64 resumeAt);
    PartFile(const QString& targetPath, qint64 resumeAt);
    // The size of the part an earlier download of the target left (a regular file, never
    // through a link), or -1 when there is none.
    static qint64 leftSize(const LocalFolder& folder, const QByteArray& target);
    static qint64 leftSize(const QString& targetPath);
    // Removes that part (a link there too, never followed).
    static void discardLeft(const LocalFolder& folder, const QByteArray& target);
    static void discardLeft(const QString& targetPath);
    // What that part says it is a part of (setOrigin()), or nothing: no part, or one that
    // carries no record (an older part, or a file system without extended attributes).
    static std::optional<QByteArray> leftOrigin(const LocalFolder& folder, const QByteArray& target);
    static std::optional<QByteArray> leftOrigin(const QString& targetPath);

    // Keeps the record with the part, as its extended attribute "user.quorvane.part-of"; the
    // finished file does not carry it. False where the file system keeps none: such a part is
    // never resumed.
    bool setOrigin(const QByteArray& record);
    // The part's own bytes at `offset`, all `size` of them, or false.
    bool readAt(qint64 offset, char* data, qint64 size);
    // Empties a resumed part: its download begins again from byte 0.
    void startOver();

    LocalFile& file() { return m_file; }
    QString partPath() const { return m_folder->pathOf(m_part); }
    QString targetPath() const { return m_folder->pathOf(m_target); }
    // Writes the block, or throws Failure "Cannot write to file ...".
    void write(const char* data, qint64 size);
    // Closes the part and renames it over the target; throws Failure when either fails.
    void commit();

    // The bytes the part held when this download began: 0 for a fresh one.
    qint64 resumedAt() const { return m_resumedAt; }

private:
    void create(qint64 resumeAt);

    LocalFolder m_ownFolder;
    const LocalFolder* m_folder = nullptr;
    QByteArray m_target;
    QByteArray m_part;
    LocalFile m_file;
    bool m_targetExisted = false;
    qint64 m_resumedAt = 0;
};
