#include "ftp/block_feedback.h"

#include <QtTest>

// What reads of up to a megabyte report: an event for every 64 KiB, a shorter stretch once the
// connection has nothing more for now or ended.
class BlockFeedbackTest : public QObject
{
    Q_OBJECT

private slots:
    void eventsComeForEveryStep_data()
    {
        // moves: bytes of each read or send; a 0 is a pause (nothing more there) or the end.
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QList<qint64>>("moves");
        QTest::addColumn<QList<qint64>>("seen");
        const qint64 k = BlockFeedback::Step;
        QList<qint64> sixteen;
        for (qint64 i = 1; i <= 16; ++i)
            sixteen << i * k;
        QTest::newRow("one read of a megabyte") << qint64(0) << QList<qint64>{1 << 20, 0} << sixteen;
        QTest::newRow("the last block holds the rest") << qint64(0) << QList<qint64>{200000, 0}
                                                       << QList<qint64>{k, 2 * k, 3 * k, 200000};
        QTest::newRow("steps run on across reads") << qint64(0) << QList<qint64>{40000, 40000, 50000, 0}
                                                   << QList<qint64>{k, 130000};
        QTest::newRow("a peer sending less than a step") << qint64(0) << QList<qint64>{20000, 0, 20000, 0, 70000, 0}
                                                         << QList<qint64>{20000, 40000, 40000 + k, 110000};
        QTest::newRow("whole steps leave nothing to settle") << qint64(0) << QList<qint64>{2 * k, 0, 0}
                                                             << QList<qint64>{k, 2 * k};
        QTest::newRow("a resumed transfer counts on") << qint64(1000) << QList<qint64>{70000, 0}
                                                      << QList<qint64>{1000 + k, 71000};
        QTest::newRow("nothing moved") << qint64(0) << QList<qint64>{0} << QList<qint64>{};
    }
    void eventsComeForEveryStep()
    {
        QFETCH(qint64, start);
        QFETCH(QList<qint64>, moves);
        QFETCH(QList<qint64>, seen);
        qint64 counter = start;
        QList<qint64> reported;
        const std::function<void()> event = [&] { reported << counter; };
        const bool stop = false;
        BlockFeedback feedback(counter, event, stop);
        qint64 total = start;
        for (qint64 bytes : moves) {
            total += bytes;
            if (bytes > 0)
                feedback.moved(bytes);
            else
                feedback.settle();
        }
        QCOMPARE(reported, seen);
        QCOMPARE(counter, total);
    }

    // An event's handler asks to stop (Abort): no event follows, but the count holds every
    // byte that moved.
    void noEventAfterAStop()
    {
        qint64 counter = 0;
        bool stop = false;
        QList<qint64> reported;
        const std::function<void()> event = [&] {
            reported << counter;
            stop = reported.size() == 2;
        };
        BlockFeedback feedback(counter, event, stop);
        feedback.moved(1 << 20);
        feedback.moved(1000);
        feedback.settle();
        QCOMPARE(reported, (QList<qint64>{BlockFeedback::Step, 2 * BlockFeedback::Step}));
        QCOMPARE(counter, qint64((1 << 20) + 1000));
    }
};

QTEST_GUILESS_MAIN(BlockFeedbackTest)
#include "test_block_feedback.moc"
