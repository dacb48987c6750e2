// The INI module: a file is read, one value written and the file read again. The written value
// comes back and every other line keeps its bytes and its line break.
//
// Input: the value, a backslash and one more byte (libFuzzer's string form), then the file, then
// one last byte that picks the section and the key (from the file's own names or a few fixed
// ones) and whether the file exists at all.

#include "fuzz_check.h"
#include "platform/failure.h"
#include "settings/ini_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

namespace {

struct Line {
    QByteArray text;
    QByteArray end;
    bool operator==(const Line&) const = default;
};

// CR LF, LF and CR each end a line; a last line may have no end.
QList<Line> linesOf(const QByteArray& data)
{
    QList<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size();) {
        if (data[i] != '\r' && data[i] != '\n') {
            ++i;
            continue;
        }
        const qsizetype breakLength = data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n' ? 2 : 1;
        lines.append({data.mid(start, i - start), data.mid(i, breakLength)});
        i += breakLength;
        start = i;
    }
    if (start < data.size())
        lines.append({data.mid(start), QByteArray()});
    return lines;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool blank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimmedBlanks(QString s)
{
    while (!s.isEmpty() && blank(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && blank(s.back()))
        s.chop(1);
    return s;
}

// What a read gives back for a written value.
QString readBack(const QString& value)
{
    QString v = trimmedBlanks(value);
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    v.truncate(IniFile::maxValueLength);
    return v;
}

// The section and key names the file itself uses, so existing lines get replaced too.
void collectNames(const QList<Line>& lines, QStringList& sections, QStringList& keys)
{
    for (const Line& line : lines) {
        const QString text = trimmedBlanks(QString::fromLatin1(line.text));
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            if (close > 0)
                sections.append(trimmedBlanks(text.mid(1, close - 1)));
        } else if (!text.startsWith(u';') && !text.startsWith(u'#') && text.contains(u'=')) {
            keys.append(trimmedBlanks(text.left(text.indexOf(u'='))));
        }
    }
}

// Lines after a write that added lines: the earlier lines with only the added ones put in.
// A last line without a break gets CR LF when something follows it.
bool onlyAdded(const QList<Line>& before, const QList<Line>& after, const QList<Line>& added, bool atEnd)
{
    for (qsizetype at = atEnd ? before.size() : 0; at <= before.size(); ++at) {
        QList<Line> expected = before;
        if (at > 0 && expected[at - 1].end.isEmpty())
            expected[at - 1].end = "\r\n";
        for (qsizetype k = 0; k < added.size(); ++k)
            expected.insert(at + k, added[k]);
        if (expected == after)
            return true;
    }
    return false;
}

bool oneLineReplaced(const QList<Line>& before, const QList<Line>& after, const Line& entry)
{
    if (before.size() != after.size())
        return false;
    qsizetype changed = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (before[i] == after[i])
            continue;
        if (after[i].text != entry.text || after[i].end != before[i].end)
            return false;
        ++changed;
    }
    return changed <= 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every write syncs the file to disk; in memory that costs next to nothing.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/fuzz-ini-XXXXXX")
                                                                       : QDir::tempPath() + QStringLiteral("/fuzz-ini-XXXXXX"));
    FUZZ_CHECK(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    QFile::remove(path);

    FuzzedDataProvider input(data, size);
    const uint8_t pick = input.ConsumeIntegral<uint8_t>();
    const QString value = QString::fromLatin1(input.ConsumeRandomLengthString());
    const std::vector<char> fileBytes = input.ConsumeRemainingBytes<char>();
    const bool fileExists = !(pick & 0x80);
    const QByteArray before = fileExists ? QByteArray(fileBytes.data(), qsizetype(fileBytes.size())) : QByteArray();
    if (fileExists) {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }

    const QList<Line> beforeLines = linesOf(before);
    QStringList sections{QStringLiteral("cfg"), QStringLiteral("Settings")};
    QStringList keys{QStringLiteral("xboxip"), QStringLiteral("Skin")};
    collectNames(beforeLines, sections, keys);
    const QString section = sections[(pick & 0x7) % sections.size()];
    const QString key = keys[((pick >> 3) & 0xf) % keys.size()];

    IniFile ini(path);
    ini.readString(section, key);
    try {
        ini.writeString(section, key, value);
    } catch (const Failure&) {
        // Only a value, section or key with a line break or NUL is refused in a writable folder,
        // and then the file stays as it was.
        bool breaks = false;
        for (const QString* part : {&section, &key, &value})
            breaks = breaks || part->contains(u'\r') || part->contains(u'\n') || part->contains(QChar(0));
        FUZZ_CHECK(breaks);
        FUZZ_CHECK(QFile::exists(path) == fileExists);
        FUZZ_CHECK(readAll(path) == before);
        return 0;
    }

    FUZZ_CHECK(ini.readString(section, key, QStringLiteral("(missing)")) == readBack(value));

    const Line entry{key.toLatin1() + '=' + value.toLatin1(), "\r\n"};
    const QList<Line> afterLines = linesOf(readAll(path));
    const Line header{'[' + section.toLatin1() + ']', "\r\n"};
    FUZZ_CHECK(oneLineReplaced(beforeLines, afterLines, entry) || onlyAdded(beforeLines, afterLines, {entry}, false)
               || onlyAdded(beforeLines, afterLines, {header, entry}, true));
    // Nothing is left beside the file.
    FUZZ_CHECK(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 1);
    return 0;
}
