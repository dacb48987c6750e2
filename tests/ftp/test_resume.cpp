#include "ftp/resume.h"
#include "ftp/socket_errors.h"

#include <QtTest>

using Resume::UploadStep;

class ResumeTest : public QObject
{
    Q_OBJECT

private slots:
    void downloadOffset_data()
    {
        QTest::addColumn<qint64>("part");
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("no part") << qint64(-1) << false << qint64(0);
        QTest::newRow("empty part") << qint64(0) << false << qint64(0);
        QTest::newRow("part in binary type") << qint64(200000) << false << qint64(200000);
        QTest::newRow("part in TYPE A starts over") << qint64(200000) << true << qint64(0);
    }
    void downloadOffset()
    {
        QFETCH(qint64, part);
        QFETCH(bool, ascii);
        QFETCH(qint64, offset);
        QCOMPARE(Resume::downloadOffset(part, ascii), offset);
    }

    void onlyRestartingGoesOn()
    {
        QVERIFY(Resume::restAccepted(350));
        for (int code : {200, 202, 350 + 1, 500, 501, 502, 504, 550, -1})
            QVERIFY2(!Resume::restAccepted(code), qPrintable(QString::number(code)));
        QVERIFY(Resume::partLongerThanFile(600001, 600000));
        QVERIFY(!Resume::partLongerThanFile(600000, 600000));
        QVERIFY(!Resume::partLongerThanFile(700000, -1));
    }

    void sizeFromReply_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("size");
        QTest::newRow("pyftpdlib, vsftpd") << 213 << "213 600000\r\n" << qint64(600000);
        QTest::newRow("zero") << 213 << "213 0\r\n" << qint64(0);
        QTest::newRow("refused in ASCII type") << 550 << "550 SIZE not allowed in ASCII mode.\r\n" << qint64(-1);
        QTest::newRow("unknown command") << 500 << "500 Unknown command.\r\n" << qint64(-1);
        QTest::newRow("words instead of a size") << 213 << "213 File status\r\n" << qint64(-1);
        QTest::newRow("no size") << 213 << "213\r\n" << qint64(-1);
    }
    void sizeFromReply()
    {
        QFETCH(int, code);
        QFETCH(QString, line);
        QFETCH(qint64, size);
        QCOMPARE(Resume::sizeFromReply(code, line), size);
    }

    void uploadOffset_data()
    {
        QTest::addColumn<qint64>("remote");
        QTest::addColumn<qint64>("local");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("none there") << qint64(-1) << qint64(600000) << qint64(0);
        QTest::newRow("empty there") << qint64(0) << qint64(600000) << qint64(0);
        QTest::newRow("shorter there") << qint64(200000) << qint64(600000) << qint64(200000);
        QTest::newRow("as long: a replace") << qint64(600000) << qint64(600000) << qint64(0);
        QTest::newRow("longer: a replace") << qint64(700000) << qint64(600000) << qint64(0);
    }
    void uploadOffset()
    {
        QFETCH(qint64, remote);
        QFETCH(qint64, local);
        QFETCH(qint64, offset);
        QCOMPARE(Resume::uploadOffset(remote, local), offset);
    }

    void uploadStepsAfterRefusals()
    {
        QCOMPARE(Resume::firstUploadStep(0), UploadStep::Fresh);
        QCOMPARE(Resume::firstUploadStep(200000), UploadStep::RestStor);
        QCOMPARE(Resume::afterRefusal(UploadStep::RestStor), UploadStep::Append);
        QCOMPARE(Resume::afterRefusal(UploadStep::Append), UploadStep::Fresh);
        QCOMPARE(Resume::afterRefusal(UploadStep::Fresh), UploadStep::Failed);
    }

    void isTransient_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("transient");
        QTest::newRow("closed by the server") << "Connection closed by the server" << true;
        QTest::newRow("reconnect refused") << "Connection Failed" << true;
        QTest::newRow("log-in refused") << "530 Login incorrect.\r\n" << false;
        QTest::newRow("data cut short") << "Connection closed before the whole file arrived: 1 of 2 bytes" << true;
        QTest::newRow("reset") << SocketErrors::text(10054) << true;
        QTest::newRow("aborted") << SocketErrors::text(10053) << true;
        QTest::newRow("timed out") << SocketErrors::text(10060) << true;
        QTest::newRow("refused on reconnect") << SocketErrors::text(10061) << true;
        QTest::newRow("421") << "421 Timeout.\r\n" << true;
        QTest::newRow("425") << "425 Can't open data connection.\r\n" << true;
        QTest::newRow("426") << "426 Transfer aborted. Data connection closed\r\n" << true;
        QTest::newRow("file refused") << "550 No such file or directory.\r\n" << false;
        QTest::newRow("server disk full") << "452 Insufficient storage space.\r\n" << false;
        QTest::newRow("REST beyond the file") << "554 REST position (9) > file size (1)\r\n" << false;
        QTest::newRow("local disk full") << "Cannot write to file \"/tmp/a\". No space left on device" << false;
        QTest::newRow("host unknown") << SocketErrors::text(11001) << false;
        QTest::newRow("abort") << "Socket send aborted" << false;
        QTest::newRow("a number that only begins with 426") << "4260 odd" << false;
    }
    void isTransient()
    {
        QFETCH(QString, message);
        QFETCH(bool, transient);
        QCOMPARE(Resume::isTransient(message), transient);
    }

    void lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("resuming") << Resume::resumingLine("game.xbe", 200000) << "Resuming game.xbe at 195.3 KB";
        QTest::newRow("small offset") << Resume::resumingLine("a", 512) << "Resuming a at 512 bytes";
        QTest::newRow("large offset") << Resume::resumingLine("a", qint64(3) << 30) << "Resuming a at 3.0 GB";
        QTest::newRow("just below a unit") << Resume::resumingLine("a", (qint64(1) << 20) - 1) << "Resuming a at 1.0 MB";
        QTest::newRow("retry") << Resume::retryLine("E/Games/x.xbe", 1, 3, Resume::retryDelayMs(1, 1000))
                               << "Connection lost at E/Games/x.xbe; retry 1 of 3 in 1 s";
        QTest::newRow("third retry") << Resume::retryLine("E/Games/x.xbe", 3, 3, Resume::retryDelayMs(3, 1000))
                                     << "Connection lost at E/Games/x.xbe; retry 3 of 3 in 4 s";
        QTest::newRow("shortened delay") << Resume::retryLine("x", 2, 3, Resume::retryDelayMs(2, 50))
                                         << "Connection lost at x; retry 2 of 3 in 0.1 s";
    }
    void lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(line, expected);
    }
};

QTEST_GUILESS_MAIN(ResumeTest)
#include "test_resume.moc"
