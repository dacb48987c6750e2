// Copies over several sessions as the FTP windows show them: the "Connections" choice, several
// files from the Upload dialog, the queue panel.
#include "filemanager/file_manager_test_support.h"
#include "filemanager/folder_transfers.h"
#include "fixtures/recording_ftp_server.h"
#include "skin/popup_menu.h"

#include <QTemporaryDir>

Q_DECLARE_METATYPE(FileManagerKind)

namespace {

// A right-click on the list below its rows, and the menu that comes up.
SuiPopupMenu* openMenu(FileManagerWindow& w)
{
    SuiListView* list = w.listView();
    if (!QTest::qWaitForWindowExposed(&w))
        return nullptr;
    const QPoint at(5, list->viewport()->height() - 5);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    SuiPopupMenu* menu = w.folders()->FolderMenu;
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 30000) || !QTest::qWaitForWindowExposed(menu))
        return nullptr;
    return menu;
}

} // namespace

class FileManagerQueueTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Quorvane Remote")); }

    // "Connections" opens its choices from the list's menu; a click on one makes it the window's.
    void connectionsFromTheMenu_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::newRow("Form4") << FileManagerKind::Evox;
        QTest::newRow("Form5") << FileManagerKind::Nexgen;
    }
    void connectionsFromTheMenu()
    {
        QFETCH(FileManagerKind, kind);
        DialogAnswers dialogs;
        RecordingFtpServer server;
        auto w = makeWindow(kind, server.port());
        QCOMPARE(w->connections(), 1);
        SuiPopupMenu* menu = openMenu(*w);
        QVERIFY(menu);
        QAction* entry = w->ConnectionsMenu->menuAction();
        QTest::mouseMove(menu, menu->actionGeometry(entry).center());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        QTRY_VERIFY_WITH_TIMEOUT(w->ConnectionsMenu->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(w->ConnectionsMenu));
        QStringList captions;
        for (const QAction* choice : w->connectionChoices())
            captions << choice->text() + (choice->isChecked() ? "*" : "");
        QCOMPARE(captions, QStringList({"1*", "2", "3", "4"}));
        QAction* three = w->connectionChoices()[2];
        QTest::mouseClick(w->ConnectionsMenu, Qt::LeftButton, {}, w->ConnectionsMenu->actionGeometry(three).center());
        QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 30000);
        QCOMPARE(w->connections(), 3);
        QVERIFY(three->isChecked());
        QVERIFY(!w->connectionChoices()[0]->isChecked());
        QCOMPARE(dialogs.reports, QStringList());
    }
};

QTEST_MAIN(FileManagerQueueTest)
#include "test_file_manager_queue.moc"
