// The console address as typed, split into host and port: one rule for both FTP clients.
#include "platform/host_port.h"

#include <QtTest>

class HostPortTest : public QObject
{
    Q_OBJECT
private slots:
    void split_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("address alone") << "192.168.1.20" << "192.168.1.20" << 21;
        QTest::newRow("address and port") << "192.168.1.20:2121" << "192.168.1.20" << 2121;
        QTest::newRow("name and port") << "xbox.local:2121" << "xbox.local" << 2121;
        QTest::newRow("IPv6 and port") << "[::1]:2121" << "::1" << 2121;
        QTest::newRow("IPv6 in brackets") << "[fe80::1]" << "fe80::1" << 21;
        QTest::newRow("IPv6 bare") << "fe80::1" << "fe80::1" << 21;
        QTest::newRow("highest port") << "h:65535" << "h" << 65535;
        // No port: the text goes to the lookup whole and is reported there as typed.
        QTest::newRow("port 0") << "h:0" << "h:0" << 21;
        QTest::newRow("port too large") << "h:65536" << "h:65536" << 21;
        QTest::newRow("six digits") << "h:000021" << "h:000021" << 21;
        QTest::newRow("not digits") << "h:ftp" << "h:ftp" << 21;
        QTest::newRow("sign") << "h:+21" << "h:+21" << 21;
        QTest::newRow("empty port") << "h:" << "h:" << 21;
        QTest::newRow("IPv6 empty port") << "[::1]:" << "[::1]:" << 21;
        QTest::newRow("IPv6 unclosed") << "[::1:2121" << "[::1:2121" << 21;
        QTest::newRow("port alone") << ":2121" << "" << 2121;
        QTest::newRow("empty") << "" << "" << 21;
        // Pasted addresses bring blanks along; they are no part of the address.
        QTest::newRow("blank after the port") << "127.0.0.1:2121 " << "127.0.0.1" << 2121;
        QTest::newRow("blanks around a name") << "\txbox.local " << "xbox.local" << 21;
        QTest::newRow("blanks around IPv6") << " [::1]:2121\n" << "::1" << 2121;
        QTest::newRow("blanks only") << "   " << "" << 21;
    }
    void split()
    {
        QFETCH(QString, typed);
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(splitHostPort(typed, 21), (HostPort{host, quint16(port)}));
    }
};

QTEST_APPLESS_MAIN(HostPortTest)
#include "test_host_port.moc"
