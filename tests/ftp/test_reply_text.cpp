/*
 * Checks how a server's reply text is read: which file size a 150 line announces, with -1 for
 * none, and how secrets in a line are masked. Both work on plain strings, so no connection is
 * needed.
 */
#include "ftp/reply_text.h"

#include <QtTest>

#include <limits>

class ReplyTextTest : public QObject
{
    Q_OBJECT

private slots:
    void announcedBytes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("size");
        QTest::newRow("usual form") << "150 Opening BINARY mode data connection for a.bin (1048576 bytes)." << qint64(1048576);
        QTest::newRow("one byte") << "150 Opening (1 byte)" << qint64(1);
        QTest::newRow("other case, no brackets") << "150 12 Bytes coming" << qint64(12);
        // The later figure counts: 4096 belongs to the file name, 10 is the size.
        QTest::newRow("name that looks like a size") << "150 Opening data connection for 4096 bytes.bin (10 bytes)." << qint64(10);
        QTest::newRow("BYTE mode first") << "150 Opening BYTE mode data connection for f (1000 bytes)." << qint64(1000);
        QTest::newRow("no size") << "150 File status okay. About to open data connection." << qint64(-1);
        // The digits before the word are the reply code and 99 comes after it, so neither is a
        // size.
        QTest::newRow("the reply code is no size") << "150 BYTE 99" << qint64(-1);
        QTest::newRow("BYTE mode only") << "150 Opening BYTE mode data connection" << qint64(-1);
        QTest::newRow("part of a word") << "150 x9bytecode (7 bytesize)" << qint64(-1);
        QTest::newRow("digits in a word") << "150 file7bytes" << qint64(-1);
        // A figure beyond qint64 is capped at its maximum, so it can't pass for -1.
        QTest::newRow("too large") << "150 (99999999999999999999 bytes)" << std::numeric_limits<qint64>::max();
    }
    void announcedBytes()
    {
        QFETCH(QString, line);
        QFETCH(qint64, size);
        QCOMPARE(ReplyText::announcedBytes(line), size);
    }

    void maskedHidesSecretsOfFourOrMore()
    {
        // Six letters give four stars, so the mask doesn't show the secret's length.
        QCOMPARE(ReplyText::masked("530 secret wrong for secret", {u"secret", u"abc"}), QString("530 **** wrong for ****"));
        QCOMPARE(ReplyText::masked("530 abc refused", {u"abc"}), QString("530 abc refused"));
    }
};

QTEST_GUILESS_MAIN(ReplyTextTest)
#include "test_reply_text.moc"
