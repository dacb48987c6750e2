/*
 * Checks that a log pane gives the same document whether lines are appended one at a time or held
 * and put in as a batch, and that it trims its oldest lines at a fixed limit. The first test
 * drives two panes side by side and compares them; the second carries one pane through filling,
 * overflow, a batch and clearing, so each step there depends on the counts left by the one before.
 */
#include "skin/log_pane.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

namespace {

// Text ending in a newline splits into one extra empty string, which is dropped here, so an empty
// pane gives an empty list.
QStringList lines(const LogPane& pane)
{
    QStringList out = pane.toPlainText().split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

class LogPaneTest : public QObject
{
    Q_OBJECT
private slots:
    // Held lines, repeated ones among them, go in as the same text as one appendLine() each.
    void deferredLinesReadAsAppendedOnes_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("deferred");
        // Runs of three and of two equal lines with a different one between, so a repeat lost,
        // merged or moved changes the text.
        const QStringList mixed{"block", "block", "block", "other", "block", "block"};
        QTest::newRow("empty pane") << QString() << mixed;
        QTest::newRow("after a full line") << QString("first\n") << mixed;
        QTest::newRow("after a line typed without Enter") << QString("typed") << mixed;
        QTest::newRow("one line") << QString("typed") << QStringList{"block"};
    }
    void deferredLinesReadAsAppendedOnes()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, deferred);
        LogPane held(QStringLiteral("Memo1"), nullptr, SuiMemo::Options{});
        LogPane direct(QStringLiteral("Memo1"), nullptr, SuiMemo::Options{});
        held.setPlainText(before);
        direct.setPlainText(before);
        for (const QString& line : deferred) {
            held.appendDeferred(line);
            direct.appendLine(line);
        }
        // No flush() comes first: the held lines must still land ahead of this one.
        held.appendLine(QStringLiteral("after"));
        direct.appendLine(QStringLiteral("after"));
        QCOMPARE(held.toPlainText(), direct.toPlainText());
        // toPlainText() gives a newline for a line separator inside a block too, so equal text
        // alone would not prove equal blocks.
        QCOMPARE(held.document()->blockCount(), direct.document()->blockCount());
    }

    // Up to the limit every line stays; past it the oldest go, and the first line says how many.
    void keepsTheNewestLinesPastItsLimit()
    {
        LogPane pane(QStringLiteral("Memo1"), nullptr, SuiMemo::Options{});
        for (int i = 0; i < LogPane::MaxLines; ++i)
            pane.appendDeferred(QString::number(i));
        pane.flush();
        QStringList now = lines(pane);
        QCOMPARE(now.size(), LogPane::MaxLines);
        QCOMPARE(now.first(), QString("0"));
        QCOMPARE(pane.droppedLines(), 0);

        pane.appendLine(QStringLiteral("one more"));
        now = lines(pane);
        QCOMPARE(now.size(), LogPane::MaxLines);
        // The note takes a line itself, so one line too many costs two: 0 and 1 go, leaving the
        // note, 2 to 199999 and the new line.
        QCOMPARE(now[0], QString("... 2 earlier lines dropped to keep the log within 200,000 lines"));
        QCOMPARE(now[1], QString("2"));
        QCOMPARE(now.last(), QString("one more"));

        // A batch goes in whole; the note counts on.
        for (int i = 0; i < 1000; ++i)
            pane.appendDeferred(QStringLiteral("batch %1").arg(i));
        pane.flush();
        now = lines(pane);
        QCOMPARE(now.size(), LogPane::MaxLines);
        QCOMPARE(now[0], QString("... 1,002 earlier lines dropped to keep the log within 200,000 lines"));
        // 2 + 1000 dropped: the note, 198,998 numbers from 1002 on, "one more" and the batch make
        // 200,000.
        QCOMPARE(now[1], QString("1002"));
        QCOMPARE(now.last(), QString("batch 999"));
        QCOMPARE(pane.droppedLines(), 1002);

        // A cleared pane starts over.
        pane.clear();
        pane.appendLine(QStringLiteral("fresh"));
        QCOMPARE(lines(pane), QStringList{"fresh"});
    }
};

QTEST_MAIN(LogPaneTest)
#include "test_log_pane.moc"
