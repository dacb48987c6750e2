/*
 * Checks how failures and questions reach the user through Dialogs. The report tests install a
 * local Dialogs::Handler whose failureReport collects the texts in a list, cause a failure inside
 * runGuarded or a window's close, and take the handler out again before comparing. The box tests
 * install no handler and inspect the QMessageBox and QFileDialog objects that the Dialogs
 * functions return.
 */
#include "platform/dialogs.h"
#include "platform/guard.h"
#include "skin/skinned_window.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <QtTest>

class FailureReportTest : public QObject
{
    Q_OBJECT
private slots:
    // The rows fit one rule: a full stop is added when the last character's code is above that of
    // the full stop, 0x2E. A hyphen (0x2D) gets none, a slash (0x2F), a digit or a letter does,
    // and an empty message stays empty.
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
        // The throw leaves the lambda at once, so the second increment is not reached and steps
        // stays at 1. The exception must not get past runGuarded, or the test would end here.
        runGuarded([&] {
            ++steps;
            throw Failure(QStringLiteral("Stream write error"));
            ++steps;
        });
        // A standard exception takes the same way as Failure: its what() text is reported, with
        // the full stop added.
        runGuarded([] { throw std::runtime_error("boom"); });
        // Dialogs was given the address of a local, so it is cleared before the function returns.
        // This comes before the comparisons because a failing QCOMPARE returns at once.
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
        // One report comes from the title bar's button and one from close(), both with the same
        // text.
        QCOMPARE(reports, QStringList(2, "Cannot create file nexgen.xml."));
        // The exception ended the close before the window was hidden.
        QVERIFY(window.isVisible());
    }

    // A question's safe answer is its default button and Escape chooses it; the box is centred
    // on the window it belongs to, not on the screen.
    void questionBoxDefaultsToTheSafeAnswer()
    {
        SkinnedWindow window(WindowFrame{QStringLiteral("Form9"), QStringLiteral("EvoX Utilities"), QSize(274, 172),
                                         TitleButtons{}, false, QPoint(23, 40)});
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::unique_ptr<QMessageBox> box =
            Dialogs::questionBox(&window, Dialogs::QuestionRequest{QStringLiteral("Format drive C:?")});
        QCOMPARE(box->text(), QString("Format drive C:?"));
        QCOMPARE(box->buttons().size(), 2);
        QCOMPARE(box->defaultButton()->text(), QString("No"));
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        const QPoint offset = box->frameGeometry().center() - window.frameGeometry().center();
        // manhattanLength adds the two distances: an offset of (2,-2) gives 4 and passes, (3,2)
        // gives 5 and fails.
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        QTest::keyClick(box.get(), Qt::Key_Escape);
        // clickedButton is null until a button has been chosen, so this check guards the
        // dereference below.
        QVERIFY(box->clickedButton());
        QCOMPARE(box->clickedButton()->text(), QString("No"));
    }

    // Where a file is saved is chosen in a "Save As" dialog that starts in the given folder with
    // the proposed name and asks before it replaces a file.
    void saveDialog()
    {
        QTemporaryDir dir;
        const std::unique_ptr<QFileDialog> dialog = Dialogs::saveFileDialog(
            nullptr, Dialogs::SaveFileRequest{QStringLiteral("All Files|*.*"), dir.path(), QStringLiteral("default.xbe")});
        QCOMPARE(dialog->windowTitle(), QString("Save As"));
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QString("Save"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
        // selectedFiles returns absolute paths, so the proposed name is expected joined to the
        // folder.
        QCOMPARE(dialog->selectedFiles(), QStringList{QDir(dir.path()).absoluteFilePath("default.xbe")});
    }
};

QTEST_MAIN(FailureReportTest)
#include "test_failure_report.moc"
