#include "platform/dialogs.h"
#include "platform/guard.h"
#include "skin/skinned_window.h"

#include <QCoroTimer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <QtTest>

class FailureReportTest : public QObject
{
    Q_OBJECT
private slots:
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Not Connected" << "Not Connected.";
        QTest::newRow("already a full stop") << "Unable to write to /x/evoxftp.ini." << "Unable to write to /x/evoxftp.ini.";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("exclamation") << "A list command is already being processed!" << "A list command is already being processed!";
        QTest::newRow("closing parenthesis") << "550 No such file (x)" << "550 No such file (x)";
        QTest::newRow("trailing blank") << "530 Login incorrect " << "530 Login incorrect ";
        QTest::newRow("hyphen") << "abc-" << "abc-";
        QTest::newRow("slash is above the full stop") << "C:/" << "C:/.";
        QTest::newRow("digit") << "Unknown Error No. 10100" << "Unknown Error No. 10100.";
        QTest::newRow("line break") << "Socket Error # 10061\nConnection refused" << "Socket Error # 10061\nConnection refused.";
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(Dialogs::failureReportText(message), shown);
    }

    void guardedHandlerReportsAndStopsAtTheFailingStep()
    {
        QStringList reports;
        Dialogs::Handler handler;
        handler.failureReport = [&](const QString& text) { reports << text; };
        Dialogs::setHandler(&handler);
        int steps = 0;
        runGuarded([&] {
            ++steps;
            throw Failure(QStringLiteral("Stream write error"));
            ++steps;
        });
        runGuarded([] { throw std::runtime_error("boom"); });
        Dialogs::setHandler(nullptr);
        QCOMPARE(steps, 1);
        QCOMPARE(reports, QStringList({"Stream write error.", "boom."}));
    }

    // A handler coroutine started from a slot reports what escapes it, after a suspension too;
    // a cancellation ends it quietly, and so does the loss of the window it belongs to.
    void guardedCoroutineReportsItsFailures()
    {
        QStringList reports;
        Dialogs::Handler handler;
        handler.failureReport = [&](const QString& text) { reports << text; };
        Dialogs::setHandler(&handler);
        QObject window;
        QPushButton button;
        int resumed = 0;
        connectGuarded(&button, &QPushButton::clicked, &window, [&](bool) -> QCoro::Task<> {
            throw Failure(QStringLiteral("Not Connected"));
            co_return;
        });
        button.click();
        // Reported before the click returned, as for a plain handler.
        QCOMPARE(reports, QStringList{"Not Connected."});

        auto later = [&](QString message, bool cancel) {
            return [&resumed, message, cancel]() -> QCoro::Task<> {
                QTimer timer;
                timer.start(10);
                co_await qCoro(timer).waitForTimeout();
                ++resumed;
                if (cancel)
                    throw Cancelled{};
                throw Failure(message);
            };
        };
        startGuarded(&window, later(QStringLiteral("Socket send aborted"), false));
        startGuarded(&window, later(QStringLiteral("ignored"), true));
        {
            QObject gone;
            startGuarded(&gone, later(QStringLiteral("window gone"), false));
        }
        QTRY_COMPARE(resumed, 3);
        Dialogs::setHandler(nullptr);
        QCOMPARE(reports, (QStringList{"Not Connected.", "Socket send aborted."}));
    }

    // A close handler that fails ends the close there, from the title bar and from outside.
    void failingCloseHandlerIsReported()
    {
        struct FailingClose : SkinnedWindow {
            using SkinnedWindow::SkinnedWindow;
            void formClose() override { throw Failure(QStringLiteral("Cannot create file nexgen.xml")); }
        } window(WindowFrame{QStringLiteral("Form7"), QStringLiteral("Edit"), QSize(200, 100), TitleButtons{}, false, std::nullopt});
        QStringList reports;
        Dialogs::Handler handler;
        handler.failureReport = [&](const QString& text) { reports << text; };
        Dialogs::setHandler(&handler);
        window.showWindow();
        QTest::mouseClick(window.titleBar()->closeButton(), Qt::LeftButton);
        window.close();
        Dialogs::setHandler(nullptr);
        QCOMPARE(reports, QStringList(2, "Cannot create file nexgen.xml."));
        QVERIFY(window.isVisible());
    }
};

QTEST_MAIN(FailureReportTest)
#include "test_failure_report.moc"
