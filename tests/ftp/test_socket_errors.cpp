/*
 * Checks the wording of numeric socket errors, which numbers count as errors, and how errno and Qt
 * socket codes turn into those numbers. Qt Test runs texts() once for each row of texts_data(),
 * while the code mappings are compared in a slot of their own. The slots share no state, so their
 * order doesn't matter.
 */
#include "ftp/socket_errors.h"

#include <QtTest>
#include <cerrno>

class SocketErrorsTest : public QObject
{
    Q_OBJECT
private slots:
    void texts_data()
    {
        // Column names and types must match the QFETCH calls in texts(), and each row streams its
        // values in this column order.
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::newRow("10004") << 10004 << "10004:Interrupted system call" << true;
        QTest::newRow("10035 is no error") << 10035 << "10035:Operation would block" << false;
        QTest::newRow("10053") << 10053 << "10053:Software caused connection abort" << true;
        QTest::newRow("10054") << 10054 << "10054:Connection reset by peer" << true;
        QTest::newRow("10060") << 10060 << "10060:Connection timed out" << true;
        QTest::newRow("10061") << 10061 << "10061:Connection refused" << true;
        QTest::newRow("10071") << 10071 << "10071:Too many levels of remote in path" << true;
        // A number without a wording of its own still counts as an error, and its text repeats the
        // number: 10072 gives "10072:Unknown Error No. 10072".
        QTest::newRow("gap after 10071") << 10072 << "10072:Unknown Error No. 10072" << true;
        QTest::newRow("10093") << 10093 << "10093:Successful WSAStartup not yet performed" << true;
        QTest::newRow("11001") << 11001 << "11001:Host not found" << true;
        QTest::newRow("11004") << 11004 << "11004:Valid name, no data record of requested type" << true;
        QTest::newRow("11005") << 11005 << "11005:Unknown Error No. 11005" << true;
        QTest::newRow("10001") << 10001 << "10001:Unknown Error No. 10001" << true;
        // Lower edge of the error range: 10000 gets the unknown text like 10001, yet isError()
        // must return false.
        QTest::newRow("10000 is no error") << 10000 << "10000:Unknown Error No. 10000" << false;
    }
    void texts()
    {
        QFETCH(int, number);
        QFETCH(QString, text);
        QFETCH(bool, error);
        QCOMPARE(SocketErrors::text(number), text);
        QCOMPARE(SocketErrors::isError(number), error);
    }

    void systemCodesMapOntoTheNumbers()
    {
        QCOMPARE(SocketErrors::fromErrno(ECONNRESET), 10054);
        QCOMPARE(SocketErrors::fromErrno(ECONNREFUSED), 10061);
        QCOMPARE(SocketErrors::fromErrno(ETIMEDOUT), 10060);
        QCOMPARE(SocketErrors::fromErrno(EPIPE), 10053);
        QCOMPARE(SocketErrors::fromErrno(EAGAIN), 10035);
        QCOMPARE(SocketErrors::fromQt(QAbstractSocket::ConnectionRefusedError), 10061);
        QCOMPARE(SocketErrors::fromQt(QAbstractSocket::HostNotFoundError), 11001);
        QCOMPARE(SocketErrors::fromQt(QAbstractSocket::SocketTimeoutError), 10060);
        // Only the classification is pinned here, so the number chosen for an unknown Qt error may
        // change as long as isError() accepts it.
        QVERIFY(SocketErrors::isError(SocketErrors::fromQt(QAbstractSocket::UnknownSocketError)));
    }
};

QTEST_GUILESS_MAIN(SocketErrorsTest)
#include "test_socket_errors.moc"
