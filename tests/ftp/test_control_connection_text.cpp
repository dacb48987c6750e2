// What both FTP clients make of the texts they are handed for the control connection: an address
// with blanks around it, and a 0xFF byte, which Telnet (and so FTP) reads as IAC unless doubled.
#include "fixtures/await_task.h"
#include "fixtures/recording_ftp_server.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/command_ftp_client.h"
#include "ftp/ftp_wire.h"

#include <QtTest>

using Lines = QList<QByteArray>;

class ControlConnectionTextTest : public QObject
{
    Q_OBJECT
private slots:
    void telnetEscape_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("none") << QByteArray("DELE a.xbe") << QByteArray("DELE a.xbe");
        QTest::newRow("one") << QByteArray("DELE \xff.xbe") << QByteArray("DELE \xff\xff.xbe");
        QTest::newRow("a run") << QByteArray("\xff\xff") << QByteArray("\xff\xff\xff\xff");
    }
    void telnetEscape()
    {
        QFETCH(QByteArray, line);
        QTEST(FtpWire::telnetEscaped(line), "sent");
    }

    // Pasted with a blank after it, the address with its port still reaches the server; a
    // 0xFF in a name goes out doubled.
    void browsingClient()
    {
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("250 deleted").expect().reply("250 ok");
        server.start();
        BrowsingFtpClient client;
        client.Host = QStringLiteral(" 127.0.0.1:%1 ").arg(server.port());
        client.UserID = QStringLiteral("bob");
        client.connectTimeoutMs = 30000;
        client.idleTimeoutMs = 30000;
        awaitTask(client.Connect());
        QVERIFY(client.connected());
        awaitTask(client.Delete(QString::fromLatin1("game\xff.xbe")));
        awaitTask(client.ChangeDir(QString::fromLatin1("\xff")));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.lines(), (Lines{"USER bob\r\n", "DELE game\xff\xff.xbe\r\n", "CWD \xff\xff\r\n"}));
    }

    void commandClient()
    {
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("200 type").expect().reply("215 UNIX")
            .expect().reply("250 ok").expect().reply("200 launching");
        server.start();
        CommandFtpClient client;
        client.setHost(QStringLiteral("127.0.0.1:%1 ").arg(server.port()));
        client.setPort(1);
        client.setUser(QStringLiteral("bob"));
        client.setIdleTimeout(30000);
        awaitTask(client.connectAndLogin());
        QVERIFY(client.isConnected());
        awaitTask(client.changeDir(QString::fromLatin1("/E/\xff/")));
        QCOMPARE(awaitTask(client.sendCommand(QString::fromLatin1("execute \xff.xbe"))), 200);
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.lines(), (Lines{"user bob\r\n", "type I\r\n", "syst\r\n", "CWD /E/\xff\xff/\r\n",
                                        "execute \xff\xff.xbe\r\n"}));
    }
};

QTEST_GUILESS_MAIN(ControlConnectionTextTest)
#include "test_control_connection_text.moc"
