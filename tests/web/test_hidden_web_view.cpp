// The hidden view's fire-and-forget requests: a view may go while one is still under way.

#include "web/hidden_web_view.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

class HiddenWebViewTest : public QObject
{
    Q_OBJECT
private slots:
    // A console that takes the request and never answers: the view is destroyed meanwhile, and
    // nothing of it may run afterwards (a sanitizer build reports any member access on the
    // half-destroyed view).
    void destroyedWhileARequestIsPending_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << "http://";
        QTest::newRow("https") << "https://";
    }
    void destroyedWhileARequestIsPending()
    {
        QFETCH(QString, scheme);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection())
                held.emplace_back(socket);
        });

        auto view = std::make_unique<HiddenWebView>(QStringLiteral("HTTP"), nullptr);
        view->navigate(scheme + QStringLiteral("127.0.0.1:%1/poweroff.html").arg(silent.serverPort()));
        view->navigate(scheme + QStringLiteral("127.0.0.1:%1/reboot.html").arg(silent.serverPort()));
        QCOMPARE(view->pendingRequests(), 2);
        // The secure requests share one connection while its handshake waits.
        QTRY_VERIFY_WITH_TIMEOUT(!held.empty(), 30000);
        QTest::qWait(50);  // the requests are on their way
        QCOMPARE(view->pendingRequests(), 2);

        // The view's requests end with it, and whatever their closing still delivers finds no view.
        view.reset();
        for (const auto& socket : held)
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 30000);
    }
};

QTEST_MAIN(HiddenWebViewTest)
#include "test_hidden_web_view.moc"
