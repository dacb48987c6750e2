#pragma once

#include "skin/skinned_controls.h"

#include <QTimer>

// A window's running status log. Lines are only appended; the user may type too. Only a log of
// more than MaxLines lines loses its oldest ones, with a first line saying how many went, so an
// endless stream of lines cannot take all memory.
//
// appendLine() shows a line at once. appendDeferred() is for per-block feedback: the line is kept
// in a pending buffer that reaches the pane in one append on a short timer, and always before
// any other append and on flush(), so readers after an operation see every line in order while
// a transfer does not pay a repaint per block.
class LogPane : public SuiMemo
{
    Q_OBJECT
public:
    LogPane(const QString& name, QWidget* parent, Options options);

    void appendLine(const QString& line);
    void appendDeferred(const QString& line);
    void flush();

    // The pane's text with CR LF line breaks, as saved to a file.
    QString textWithCrLf() const;

    static constexpr int FlushIntervalMs = 75;
    static constexpr int MaxLines = 200000;

    // Lines dropped from the top so far.
    qint64 droppedLines() const { return m_dropped; }

private:
    void insertAtEnd(const QString& text);
    void dropOldest();

    // Joined only when they go in: the user may have typed into the pane meanwhile. Per-block
    // lines repeat, so they are kept as runs of one text.
    struct Run {
        QString line;
        qsizetype count = 0;
    };
    QList<Run> m_pending;
    QTimer m_flushTimer;
    qint64 m_dropped = 0;
};
