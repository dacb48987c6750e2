#include "skin/log_pane.h"

#include <QLocale>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

// The pane ends with a line break when its last block is empty; a line typed by the user
// without Enter leaves a non-empty last block.
static bool endsWithBreak(const QTextDocument* doc)
{
    return doc->lastBlock().text().isEmpty();
}

LogPane::LogPane(const QString& name, QWidget* parent, Options options)
    : SuiMemo(name, parent, options)
{
    setUndoRedoEnabled(false);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogPane::flush);
}

void LogPane::insertAtEnd(const QString& text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    dropOldest();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

static QString droppedNote(qint64 dropped)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("... %1 earlier %2 dropped to keep the log within %3 lines")
        .arg(english.toString(dropped), dropped == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
             english.toString(LogPane::MaxLines));
}

// Lines are blocks; the empty block after the last line break is none.
void LogPane::dropOldest()
{
    QTextDocument* doc = document();
    if (doc->blockCount() <= MaxLines)
        return;
    const int note = m_dropped > 0 && doc->firstBlock().text() == droppedNote(m_dropped) ? 1 : 0;
    const int lines = doc->blockCount() - note - (endsWithBreak(doc) ? 1 : 0);
    if (lines + note <= MaxLines)
        return;
    const int excess = lines - (MaxLines - 1);  // the note is a line too
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, note + excess);
    cursor.removeSelectedText();
    m_dropped = (note ? m_dropped : 0) + excess;
    cursor.insertText(droppedNote(m_dropped) + QLatin1Char('\n'));
    cursor.endEditBlock();
}

void LogPane::appendLine(const QString& line)
{
    flush();
    if (endsWithBreak(document()))
        insertAtEnd(line + QLatin1Char('\n'));
    else
        insertAtEnd(QLatin1Char('\n') + line);
}

void LogPane::appendDeferred(const QString& line)
{
    if (!m_pending.isEmpty() && m_pending.last().line == line)
        ++m_pending.last().count;
    else
        m_pending.append({line, 1});
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

// The same text as one appendLine() per pending line.
void LogPane::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    const QList<Run> runs = std::exchange(m_pending, {});
    const QChar lf = QLatin1Char('\n');
    // After a line typed without Enter the break goes first, else after each line.
    const bool afterBreak = endsWithBreak(document());
    qsizetype size = 0;
    for (const Run& run : runs)
        size += (run.line.size() + 1) * run.count;
    QString text;
    text.reserve(size);
    if (!afterBreak)
        text += lf;
    for (const Run& run : runs)
        for (qsizetype i = 0; i < run.count; ++i) {
            text += run.line;
            text += lf;
        }
    if (!afterBreak)
        text.chop(1);
    insertAtEnd(text);
}

QString LogPane::textWithCrLf() const
{
    // Raw text: toPlainText() would turn no-break spaces into blanks.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text;
}
