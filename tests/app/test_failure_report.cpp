#include "platform/dialogs.h"
#include "platform/guard.h"
#include "skin/skinned_window.h"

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
