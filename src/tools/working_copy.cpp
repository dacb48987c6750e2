/*
 * Keeps the editors' working files in one temporary folder and converts text between file bytes
 * and an edit pane. Loading, saving and path() go through folder(), which makes the folder on
 * first use and hands back the same one afterwards. Bytes are read and written as Latin-1, so each
 * byte from a file becomes one character. Failures are thrown with the bare file name in the
 * message.
 */
#include "tools/working_copy.h"

#include "platform/failure.h"
#include "platform/local_files.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>

#include <memory>

namespace WorkingCopy {

namespace {

struct Private {
    // Declared before folder so that it is destroyed after it: the directory is deleted only once
    // the handle to it has gone.
    std::unique_ptr<QTemporaryDir> dir;
    LocalFolder folder;
};

Private& privateFolder()
{
    static Private p;
    return p;
}

} // namespace

const LocalFolder& folder(const QString& name)
{
    Private& p = privateFolder();
    // Once the folder exists, the name plays no part; it serves only the error messages below.
    if (p.folder.valid())
        return p.folder;
    // The runtime folder is the user's alone and emptied at log-out; the cache folder serves
    // where there is none.
    QString base = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") ? QString()
                                                                  : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty() || !QDir(base).exists())
        base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    QDir().mkpath(base);
    // QTemporaryDir makes it with mode 0700 and a name nobody could have taken first.
    auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorvane-remote-XXXXXX"));
    if (!dir->isValid())
        throw Failure(QStringLiteral("Cannot create file ") + name);
    LocalFolder opened = LocalFolder::open(dir->path());
    if (!opened.valid())
        throw Failure(QStringLiteral("Cannot create file ") + name);
    // Stored only after every check has passed. A failure above leaves the shared state empty, so
    // the next call tries again, and the local QTemporaryDir deletes what it made.
    p.folder = opened.shownAs(QString());
    p.dir = std::move(dir);
    return p.folder;
}

QString path(const QString& name)
{
    // Called for its effect: dir is null until folder() has succeeded.
    folder(name);
    return privateFolder().dir->filePath(name);
}

QByteArray withCrLf(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of a CR LF pair, which would otherwise count as a second break.
            // "a\r\nb\rc" becomes "a\r\nb\r\nc".
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

void loadInto(QPlainTextEdit* pane, const QString& name)
{
    QString why;
    LocalFile file = folder(name).openForReading(LocalFiles::encode(name), &why);
    if (!file.isOpen())
        throw Failure(QStringLiteral("Cannot open file ") + name);
    QByteArray bytes;
    char block[65536];
    for (qint64 n; (n = file.read(block, sizeof block)) != 0;) {
        if (n < 0)
            throw Failure(QStringLiteral("Cannot open file ") + name);
        bytes.append(block, n);
    }
    // The pane keeps its lines as blocks: hand it LF-separated text.
    QByteArray text = withCrLf(bytes);
    // Lone CRs have become CR LF by now, so this one replacement covers them too. The pane is not
    // touched until the whole file has been read, so a read error keeps its old text.
    text.replace("\r\n", "\n");
    pane->setPlainText(QString::fromLatin1(text));
}

QByteArray paneBytes(const QPlainTextEdit* pane)
{
    // Raw text keeps no-break spaces that toPlainText() would turn into blanks.
    QString text = pane->document()->toRawText();
    // Raw text marks the end of a block with U+2029 and a line break inside a block with U+2028;
    // both become CR LF.
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text.toLatin1();
}

void saveFrom(const QPlainTextEdit* pane, const QString& name)
{
    const QByteArray bytes = paneBytes(pane);
    const LocalFolder& dir = folder(name);
    const QByteArray entry = LocalFiles::encode(name);
    if (!dir.removeFile(entry))
        throw Failure(QStringLiteral("Cannot create file ") + name);
    LocalFile file = dir.createNew(entry, 0600);
    // The close is checked as well, because a write error may show only then. The previous copy is
    // already gone at this point.
    if (!file.isOpen() || !file.writeAll(bytes.constData(), bytes.size()) || !file.close())
        throw Failure(QStringLiteral("Cannot create file ") + name);
}

void remove(const QString& name)
{
    // Nothing to remove before the folder is made.
    const Private& p = privateFolder();
    if (p.folder.valid())
        p.folder.removeFile(LocalFiles::encode(name));
}

} // namespace WorkingCopy
