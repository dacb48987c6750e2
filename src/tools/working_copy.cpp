#include "tools/working_copy.h"

#include "platform/failure.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace WorkingCopy {

QByteArray withCrLf(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out += "\r\n";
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

void loadInto(QPlainTextEdit* pane, const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Cannot open file ") + fileName);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("Cannot open file ") + fileName);
    // The pane keeps its lines as blocks: hand it LF-separated text.
    QByteArray text = withCrLf(bytes);
    text.replace("\r\n", "\n");
    pane->setPlainText(QString::fromLatin1(text));
}

QByteArray paneBytes(const QPlainTextEdit* pane)
{
    // Raw text keeps no-break spaces that toPlainText() would turn into blanks.
    QString text = pane->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text.toLatin1();
}

void saveFrom(const QPlainTextEdit* pane, const QString& fileName)
{
    const QByteArray bytes = paneBytes(pane);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Failure(QStringLiteral("Cannot create file ") + fileName);
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw Failure(QStringLiteral("Cannot create file ") + fileName);
}

void remove(const QString& fileName)
{
    QFile::remove(fileName);
}

} // namespace WorkingCopy
