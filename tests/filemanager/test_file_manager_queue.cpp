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

QList<QByteArray> recorded(const RecordingFtpServer& s)
{
    QList<QByteArray> lines = s.lines();
    for (QByteArray& l : lines)
        if (l.startsWith("PORT 127,0,0,1,") && l.endsWith("\r\n"))
            l = "PORT";
    return lines;
}

RecordingFtpServer& ok(RecordingFtpServer& s, const QByteArray& command, const QByteArray& reply = "250 ok")
{
    return s.expect(command).reply(reply);
}

RecordingFtpServer& listing(RecordingFtpServer& s, const QByteArray& lines)
{
    return ok(s, "PORT *", "200 ok").expect("LIST").reply("150 here").sendData(lines).reply("226 ok");
}

RecordingFtpServer& stor(RecordingFtpServer& s, const QByteArray& name, qint64 size)
{
    return ok(s, "PORT *", "200 ok").expect("STOR " + name).reply("150 Ok to send data.").receiveData().reply("226 ok")
        .expect("SIZE " + name).reply("213 " + QByteArray::number(size));
}

QByteArray fileLine(const QByteArray& name, qint64 size)
{
    return "-rw-r--r-- 1 user group " + QByteArray::number(size) + " Jan 01 12:00 " + name + "\r\n";
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList withoutTimes(QStringList lines)
{
    for (QString& l : lines)
        if (l.startsWith(QLatin1String("Copied ")) && l.contains(QLatin1String(" in ")))
            l = l.left(l.indexOf(QLatin1String(" in ")));
    return lines;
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

    // Several files chosen in the Upload dialog go as one copy: binary, the copy's lines and
    // summary, one refresh after. One file goes as before (the transfer tests).
    void uploadSeveralFiles_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::newRow("Form4") << FileManagerKind::Evox;
        QTest::newRow("Form5") << FileManagerKind::Nexgen;
    }
    void uploadSeveralFiles()
    {
        QFETCH(FileManagerKind, kind);
        QTemporaryDir dir;
        writeFile(dir.filePath("a.xbe"), "aaaaa");
        writeFile(dir.filePath("b c.bin"), "bc");
        DialogAnswers dialogs;
        dialogs.fileLists.push_back(QStringList{dir.filePath("a.xbe"), dir.filePath("b c.bin")});
        RecordingFtpServer server;
        ok(server.reply("220 ready"), "USER xbox", "230 in");
        ok(server, "PWD", "257 \"/E\" is current");
        ok(server, "CWD /E");
        ok(server, "TYPE I", "200 Type set to I");
        ok(server, "SYST", "215 UNIX");
        listing(server, fileLine("other.xbe", 1));
        stor(server, "a.xbe", 5);
        stor(server, "b c.bin", 2);
        listing(server, fileLine("a.xbe", 5) + fileLine("b c.bin", 2));
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = makeWindow(kind, server.port());
        w->suiRadioGroup1->setItemIndex(0);  // ASCII: a folder copy goes in binary all the same
        BrowsingFtpClient* client = w->client();
        client->Host = w->Edit1->text();
        client->UserID = w->Edit2->text();
        client->Password = w->Edit3->text();
        awaitTask(client->Connect());
        w->Memo1->clear();

        click(w->suiButton10);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(dialogs.fileRequests.size(), 1);
        QVERIFY(server.waitFinished());
        QCOMPARE(recorded(server), (QList<QByteArray>{"USER xbox\r\n", "PWD\r\n", "CWD /E\r\n", "TYPE I\r\n", "SYST\r\n",
                                                     "PORT", "LIST\r\n", "PORT", "STOR a.xbe\r\n", "SIZE a.xbe\r\n", "PORT",
                                                     "STOR b c.bin\r\n", "SIZE b c.bin\r\n", "PORT", "LIST\r\n", "PWD\r\n"}));
        QCOMPARE(server.receivedData(), (QList<QByteArray>{"aaaaa", "bc"}));
        QCOMPARE(withoutTimes(logLines(*w)), (QStringList{"Uploading into E", "Binary mode (TYPE I) for the folder copy",
                                                          "Uploading E/a.xbe (5 bytes)", "Uploading E/b c.bin (2 bytes)",
                                                          "Copied 2 files, 7 bytes", "CurrentDir success"}));
        QCOMPARE(rows(*w), (QStringList{"a.xbe|5|-rw-r--r--"}));
        // The next Upload dialog proposes the first of them, in their folder.
        QCOMPARE(w->O.fileName, dir.filePath("a.xbe"));
        QCOMPARE(w->uploadFolder(), QFileInfo(dir.path()).absoluteFilePath());
    }
};

QTEST_MAIN(FileManagerQueueTest)
#include "test_file_manager_queue.moc"
