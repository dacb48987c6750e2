#pragma once

#include "skin/skinned_controls.h"

#include <QTimer>

// A window's running status log. Lines are only appended, never removed; the user may type too.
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

private:
    void insertAtEnd(const QString& text);

    // Joined only when they go in: the user may have typed into the pane meanwhile.
    QStringList m_pending;
    QTimer m_flushTimer;
};
