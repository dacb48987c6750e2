#include "ftp/resume.h"
#include "ftp/socket_errors.h"

#include <QtTest>

#include <cerrno>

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
        using Kind = Failure::Kind;
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("serverClosed");
        QTest::addColumn<bool>("transient");
        QTest::newRow("closed or reset") << int(Kind::ConnectionLost) << 0 << false << true;
        QTest::newRow("timed out") << int(Kind::TimedOut) << 0 << false << true;
        for (const int code : {421, 425, 426, 450, 451})
            QTest::addRow("%d", code) << int(Kind::Refused) << code << false << true;
        QTest::newRow("log-in refused") << int(Kind::Refused) << 530 << false << false;
        QTest::newRow("file refused") << int(Kind::Refused) << 550 << false << false;
        QTest::newRow("server disk full") << int(Kind::Refused) << 452 << false << false;
        QTest::newRow("500 then a close") << int(Kind::Refused) << 500 << true << true;
        QTest::newRow("550 then a close") << int(Kind::Refused) << 550 << true << true;
        QTest::newRow("452 then a close") << int(Kind::Refused) << 452 << true << false;
        QTest::newRow("local disk full") << int(Kind::LocalFile) << ENOSPC << false << false;
        QTest::newRow("endless line") << int(Kind::Protocol) << 0 << false << false;
        QTest::newRow("general") << int(Kind::General) << 0 << false << false;
    }
    void isTransient()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(bool, serverClosed);
        QFETCH(bool, transient);
        // The words never decide: a refusal that reads like a dropped connection stays final.
        Failure failure(QStringLiteral("Connection closed by the server"), Failure::Kind(kind), code);
        failure.setServerClosed(serverClosed);
        QCOMPARE(Resume::isTransient(failure), transient);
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
