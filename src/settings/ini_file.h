#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QFileInfo;

// An INI file read and written the way the settings files need it: section and key names match
// without regard to case, a value comes back without its surrounding blanks and without one
// matching pair of enclosing quotes, and a write changes only the one line it is about. The file
// is Latin-1, one character per byte; lines the program writes end in CR LF.
class IniFile
{
public:
    static constexpr int maxValueLength = 2047;

    explicit IniFile(QString path);

    const QString& path() const { return m_path; }

    // The value stored for key in section, cut to maxValueLength characters; defaultValue when
    // the file, the section or the key is missing or the file cannot be read.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = QString()) const;

    // Writes key=value into section before returning, creating the file or the section when
    // missing. The file is replaced as a whole (a sibling written, then renamed over it), so a
    // failed write leaves it as it was. Throws Failure("Unable to write to " + path()) when the
    // file or its folder is read-only or the write fails; a value with a line break or a
    // character outside Latin-1 is refused the same way, with the reason added.
    void writeString(const QString& section, const QString& key, const QString& value);

    // Whether the program may write the file or folder: what access(2) says, except that for
    // root one that nobody may write (no write bit at all) is read-only too.
    static bool mayWrite(const QFileInfo& info);

    // The whole file; nullopt when it cannot be read or is no regular file (a FIFO or device in
    // its place is refused at once, never waited on).
    static std::optional<QByteArray> readWhole(const QString& path);

private:
    QString m_path;
};
