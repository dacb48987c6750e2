#include "app/application.h"
#include "app/window_set.h"
#include "filemanager/file_manager_window.h"
#include "remote/main_remote_window.h"
#include "tools/utilities_window.h"
#include "tools/xml_editor_window.h"

#include <QApplication>
#include <QScreen>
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
        QCOMPARE(Form1->pos(), QPoint((screen.width() - 370) / 2, (screen.height() - 355) / 2));
    }

    void fixedPlacementsAndReshowWhereLeft()
    {
        Form9->showWindow();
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
};

QTEST_MAIN(WindowSetTest)
#include "test_window_set.moc"
