/*
 * Drives the program's nine windows as one set, built once in initTestCase and reached through the
 * global Form pointers. Qt Test runs the slots in the order they are declared and window state
 * carries over from one to the next, so the tests before the last two hide again what they showed.
 * Those two end the event loop through the main window's close button. The final one also destroys
 * the set, so in a full run WindowSet::destroy is called a second time by cleanupTestCase and must
 * accept that.
 */
#include "about/about_window.h"
#include "app/application.h"
#include "app/window_set.h"
#include "filemanager/file_manager_window.h"
#include "remote/log_viewer_window.h"
#include "remote/main_remote_window.h"
#include "tools/ini_editor_window.h"
#include "tools/utilities_window.h"
#include "tools/xml_editor_window.h"
#include "tools/working_copy.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

class WindowSetTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        configureApplication(*qApp);
        WindowSet::create();
        wireMainWindow();
        Form1->showWindow();
    }
    void cleanupTestCase() { WindowSet::destroy(); }

    // Has to run before a test shows another window, since it expects Form1 alone to be visible.
    // The expected order is not numeric: Form5 comes before Form4, and there is no Form3.
    void createsNineWindowsInOrderWithOnlyTheMainOneVisible()
    {
        QStringList names;
        for (SkinnedWindow* w : WindowSet::all()) {
            names << w->objectName();
            QCOMPARE(w->isVisible(), w == Form1);
        }
        QCOMPARE(names, QStringList({"Form1", "Form2", "Form5", "Form4", "Form6", "Form7", "Form8", "Form9", "Form10"}));
    }

    void mainWindowIsCentredWithItsCaptionAndSize()
    {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        QCOMPARE(Form1->size(), QSize(370, 355));
        QCOMPARE(Form1->caption(), QString("Quorvane Remote - Execute XBE for EvoX ONLY"));
        QCOMPARE(Form1->windowTitle(), QString("Quorvane Remote"));  // the taskbar entry
        // Centred on the whole screen, not on the area left free by a taskbar. Integer division
        // drops the half pixel: 1920 by 1080 gives (775, 362).
        QCOMPARE(Form1->pos(), QPoint((screen.width() - 370) / 2, (screen.height() - 355) / 2));
    }

    void fixedPlacementsAndReshowWhereLeft()
    {
        Form9->showWindow();
        // The fixed position holds for the first show only, so no earlier test may show and move
        // Form9.
        QCOMPARE(Form9->pos(), QPoint(223, 162));
        Form9->move(300, 310);
        Form9->requestClose();
        QVERIFY(!Form9->isVisible());
        Form9->showWindow();
        QCOMPARE(Form9->pos(), QPoint(300, 310));
        Form9->hideWindow();
        Form8->showWindow();
        QCOMPARE(Form8->pos(), QPoint(375, 303));
        Form8->hideWindow();
    }

    void maximiseTogglesOnlyWhereTheWindowHasIt()
    {
        Form8->showWindow();
        const QRect normal = Form8->geometry();
        QTest::mouseClick(Form8->titleBar()->maximiseButton(), Qt::LeftButton);
        QCOMPARE(Form8->geometry(), Form8->screen()->availableGeometry());
        QTest::mouseDClick(Form8->titleBar(), Qt::LeftButton, {}, QPoint(60, 8));
        // The double-click undoes what the button did, so both work on the same maximised state
        // and the normal geometry is kept meanwhile.
        QCOMPARE(Form8->geometry(), normal);
        Form8->hideWindow();

        Form9->showWindow();
        const QRect before = Form9->geometry();
        // A window without the feature has a null maximise button, and a double-click on its title
        // bar must then change nothing.
        QVERIFY(!Form9->titleBar()->maximiseButton());
        QTest::mouseDClick(Form9->titleBar(), Qt::LeftButton, {}, QPoint(60, 8));
        QCOMPARE(Form9->geometry(), before);
        Form9->hideWindow();
    }

    void dragMovesAndGripsResizeOnlyTheResizableWindow()
    {
        // Sends press, move and release straight to the target. sendEvent returns after the event
        // is handled, so the geometry can be checked at once.
        auto drag = [](QWidget* target, QPoint from, QPoint by) {
            // Taken once, before the window moves; mapping again after the move would count the
            // distance twice.
            const QPoint global = target->mapToGlobal(from);
            QMouseEvent press(QEvent::MouseButtonPress, from, global, Qt::LeftButton, Qt::LeftButton, {});
            QApplication::sendEvent(target, &press);
            QMouseEvent move(QEvent::MouseMove, from + by, global + by, Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(target, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, from + by, global + by, Qt::LeftButton, Qt::NoButton, {});
            QApplication::sendEvent(target, &release);
        };
        Form9->showWindow();
        const QPoint start = Form9->pos();
        drag(Form9->titleBar(), QPoint(40, 8), QPoint(30, 20));
        QCOMPARE(Form9->pos(), start + QPoint(30, 20));
        const QSize fixed = Form9->size();
        // Two pixels in from the corner is where the grip of a resizable window would be; Form9
        // must keep its size.
        drag(Form9, QPoint(Form9->width() - 2, Form9->height() - 2), QPoint(40, 40));
        QCOMPARE(Form9->size(), fixed);
        Form9->hideWindow();

        Form8->showWindow();
        const QRect g = Form8->geometry();
        drag(Form8, QPoint(Form8->width() - 2, Form8->height() - 2), QPoint(40, 30));  // 4-px bottom-right grip
        QCOMPARE(Form8->geometry(), QRect(g.topLeft(), g.size() + QSize(40, 30)));
        drag(Form8, QPoint(3, 100), QPoint(-20, 0));  // 5-px left grip
        QCOMPARE(Form8->geometry().left(), g.left() - 20);
        // Put back so that the next drag is again measured from g.
        Form8->setGeometry(g);
        // The top grip lies under the title bar, which still moves the window below it.
        drag(Form8->titleBar(), QPoint(100, 2), QPoint(7, -20));
        // Only the vertical part counts: the top edge rises by 20 while the bottom edge stays, and
        // the 7 pixels sideways are dropped.
        QCOMPARE(Form8->geometry(), g.adjusted(0, -20, 0, 0));
        Form8->setGeometry(g);
        // The same drag from y = 10 starts below the top grip, so the whole window moves by (7,
        // -20) and keeps its size.
        drag(Form8->titleBar(), QPoint(100, 10), QPoint(7, -20));
        QCOMPARE(Form8->geometry(), g.translated(7, -20));
        Form8->setGeometry(g);
        Form8->hideWindow();
    }

    void minimiseTakesEveryVisibleWindowDownAndBringsThemBack()
    {
        Form5->showWindow();
        Form6->showWindow();
        // Form9 is hidden beforehand, so the check after the restore shows that only windows taken
        // down by the minimise come back.
        QVERIFY(!Form9->isVisible());
        QTest::mouseClick(Form1->titleBar()->minimiseButton(), Qt::LeftButton);
        QVERIFY(Form1->isMinimized());
        QVERIFY(!Form5->isVisible());
        QVERIFY(!Form6->isVisible());
        Form1->showNormal();
        // The windows may return only after further events, so this polls while the event loop
        // runs.
        QTRY_VERIFY_WITH_TIMEOUT(Form5->isVisible(), 30000);
        QVERIFY(Form6->isVisible());
        QVERIFY(!Form9->isVisible());
        Form5->hideWindow();
        Form6->hideWindow();
    }

    void otherWindowsCloseButtonOnlyHides()
    {
        Form4->showWindow();
        QTest::mouseClick(Form4->titleBar()->closeButton(), Qt::LeftButton);
        QVERIFY(!Form4->isVisible());
        QVERIFY(Form1->isVisible());
    }

    // Last: it ends the event loop the way the user does.
    void mainCloseButtonEndsTheProgramWithOtherWindowsOpen()
    {
        Form2->showWindow();
        // Queued so that the click happens inside exec(); a quit requested before the loop starts
        // would not end it.
        QTimer::singleShot(0, [] { QTest::mouseClick(Form1->titleBar()->closeButton(), Qt::LeftButton); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    // Windows taken down with the main window are still open: their hide handlers run at the end.
    void endingWhileMinimisedRunsTheHideHandlers()
    {
        QTemporaryDir folder;
        const QString previous = QDir::currentPath();
        // The user's files are opened by bare name, so the current folder decides where they land.
        // WorkingCopy::path gives the program's own copies a different place under the same names.
        QVERIFY(QDir::setCurrent(folder.path()));
        const QStringList workingCopies = {IniEditorWindow::workingCopyName(), XmlEditorWindow::workingCopyName()};
        for (const QString& name : workingCopies) {
            QFile file(WorkingCopy::path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QFile users(name);  // the user's own, beside the program's start
            QVERIFY(users.open(QIODevice::WriteOnly));
            users.write("mine");
        }
        Form7->showWindow();
        Form8->showWindow();
        QTest::mouseClick(Form1->titleBar()->minimiseButton(), Qt::LeftButton);
        QVERIFY(!Form7->isVisible() && !Form8->isVisible());
        for (const QString& name : workingCopies)
            QVERIFY2(QFile::exists(WorkingCopy::path(name)), qPrintable(name));  // minimising is no hide

        QTimer::singleShot(0, [] { QTest::mouseClick(Form1->titleBar()->closeButton(), Qt::LeftButton); });
        QCOMPARE(QCoreApplication::exec(), 0);
        // The checks follow the destruction because the hide handlers need only have run by then.
        // They must delete the working copies and leave the user's files of the same name with
        // their content.
        WindowSet::destroy();
        for (const QString& name : workingCopies) {
            QVERIFY2(!QFile::exists(WorkingCopy::path(name)), qPrintable(name));
            QFile users(name);
            QVERIFY(users.open(QIODevice::ReadOnly));
            QCOMPARE(users.readAll(), QByteArray("mine"));
        }
        // Leaves the temporary folder before QTemporaryDir deletes it at the end of the function.
        QVERIFY(QDir::setCurrent(previous));
    }
};

// Supplies main and creates the QApplication before the slots run, so qApp is valid in
// initTestCase.
QTEST_MAIN(WindowSetTest)
#include "test_window_set.moc"
