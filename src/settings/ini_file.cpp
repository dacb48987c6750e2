#include "settings/ini_file.h"

#include "platform/failure.h"
#include "platform/local_files.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// One line of the file as stored: its bytes and the line break that ended it ("\r\n", "\n",
// "\r", or nothing for a last line without one). Files edited elsewhere may use any of the
// three breaks, so all count as line ends; lines the program does not change keep theirs.
struct Line {
    QByteArray text;
    QByteArray end;
};

const QByteArray crLf = QByteArrayLiteral("\r\n");

QList<Line> splitLines(const QByteArray& data)
{
    QList<Line> lines;
    const qsizetype n = data.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const char c = data.at(i);
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        const qsizetype breakLength = (c == '\r' && i + 1 < n && data.at(i + 1) == '\n') ? 2 : 1;
        lines.append({data.mid(start, i - start), data.mid(i, breakLength)});
        i += breakLength;
        start = i;
    }
    if (start < n)
        lines.append({data.mid(start), QByteArray()});
    return lines;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimBlanks(const QString& s)
{
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && isBlank(s.at(first)))
        ++first;
    while (last > first && isBlank(s.at(last - 1)))
        --last;
    return s.mid(first, last - first);
}

std::optional<QString> sectionName(const QString& line)
{
    const QString t = trimBlanks(line);
    if (!t.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    return trimBlanks(t.mid(1, close - 1));
}

struct KeyValue {
    QString key;
    QString rawValue;
};

// A line "name=value" that is neither a section line nor a comment.
std::optional<KeyValue> keyValue(const QString& line)
{
    const QString t = trimBlanks(line);
    if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') || t.startsWith(u'['))
        return std::nullopt;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    return KeyValue{trimBlanks(line.left(eq)), line.mid(eq + 1)};
}

QString cleanValue(const QString& raw)
{
    QString v = trimBlanks(raw);
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    v.truncate(IniFile::maxValueLength);
    return v;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key is, or would go. Reads and writes address the same line: the first occurrence of
// the key in any section of that name; a new key goes after the last entry of the first such
// section, ahead of the blank lines and comments that lead to the next section.
struct Position {
    qsizetype keyLine = -1;
    qsizetype insertAfter = -1;  // line index, valid when a matching section exists
};

Position locate(const QList<Line>& lines, const QString& section, const QString& key)
{
    Position pos;
    bool inSection = false;
    bool firstSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromLatin1(lines.at(i).text);
        if (const auto name = sectionName(line)) {
            inSection = sameName(*name, section);
            firstSection = inSection && pos.insertAfter < 0;
            if (firstSection)
                pos.insertAfter = i;
            continue;
        }
        if (!inSection)
            continue;
        const auto kv = keyValue(line);
        if (!kv)
            continue;
        if (sameName(kv->key, key)) {
            pos.keyLine = i;
            return pos;
        }
        if (firstSection)
            pos.insertAfter = i;
    }
    return pos;
}

} // namespace

bool IniFile::mayWrite(const QFileInfo& info)
{
    if (!info.isWritable())
        return false;
#ifdef Q_OS_UNIX
    // access(2) answers yes to root whatever the mode bits say, so for root a file or folder
    // that nobody may write is taken as read-only too, as it is for everyone else.
    constexpr auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (::geteuid() == 0 && !(info.permissions() & anyWrite))
        return false;
#endif
    return true;
}

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

std::optional<QByteArray> IniFile::readWhole(const QString& path)
{
    QString why;
    LocalFile file = LocalFiles::openForReading(path, &why);
    if (!file.isOpen())
        return std::nullopt;
    QByteArray data;
    char block[16384];
    for (qint64 n; (n = file.read(block, sizeof block)) != 0;) {
        if (n < 0)
            return std::nullopt;
        data.append(block, n);
    }
    return data;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const std::optional<QByteArray> data = readWhole(m_path);
    if (!data)
        return defaultValue;
    const QList<Line> lines = splitLines(*data);
    const Position pos = locate(lines, section, key);
    if (pos.keyLine < 0)
        return defaultValue;
    return cleanValue(keyValue(QString::fromLatin1(lines.at(pos.keyLine).text))->rawValue);
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    const QString unable = QStringLiteral("Unable to write to ") + m_path;
    for (const QString* part : {&section, &key, &value}) {
        for (QChar c : *part) {
            // A line break would end the entry early and turn the rest into lines of their own.
            if (c == u'\r' || c == u'\n' || c == u'\0')
                throw Failure(unable + QStringLiteral(": the value of ") + key + QStringLiteral(" holds a line break"));
            if (c.unicode() > 0xFF)
                throw Failure(unable + QStringLiteral(": the value of ") + key
                              + QStringLiteral(" holds a character outside Latin-1"));
        }
    }

    const QFileInfo info(m_path);
    const bool exists = info.exists();
    const QString target = exists ? info.canonicalFilePath() : info.absoluteFilePath();
    const QFileInfo folder(QFileInfo(target).absolutePath());
    if (!folder.isDir() || !mayWrite(folder) || (exists && (!info.isFile() || !mayWrite(info))))
        throw Failure(unable);

    QByteArray data;
    if (exists) {
        // Without the current text the other lines could not be kept.
        std::optional<QByteArray> current = readWhole(m_path);
        if (!current)
            throw Failure(unable);
        data = std::move(*current);
    }

    QList<Line> lines = splitLines(data);
    const QByteArray entry = key.toLatin1() + '=' + value.toLatin1();
    const Position pos = locate(lines, section, key);
    if (pos.keyLine >= 0) {
        lines[pos.keyLine].text = entry;
    } else {
        const qsizetype at = pos.insertAfter >= 0 ? pos.insertAfter : lines.size() - 1;
        if (at >= 0 && lines.at(at).end.isEmpty())
            lines[at].end = crLf;
        if (pos.insertAfter >= 0) {
            lines.insert(at + 1, {entry, crLf});
        } else {
            lines.append({'[' + section.toLatin1() + ']', crLf});
            lines.append({entry, crLf});
        }
    }

    QByteArray out;
    out.reserve(data.size() + entry.size() + 16);
    for (const Line& line : lines)
        out += line.text + line.end;

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        throw Failure(unable);
}
