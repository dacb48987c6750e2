// The directory list as a file list against the console simulator: going up, every file,
// sorting, several rows, what a row does, the window's room and what its settings file keeps.
#include "filemanager/file_manager_test_support.h"
#include "filemanager/folder_transfers.h"
#include "fixtures/console_simulator.h"
#include "fixtures/recording_ftp_server.h"
#include "settings/settings_file.h"
#include "skin/popup_menu.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QHeaderView>
#include <QTemporaryDir>

namespace {

QString settingsPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/nexgenftp.ini");
}

// Every row's caption, ".." included, in the list's order.
QStringList captions(const FileManagerWindow& w)
{
    QStringList out;
    for (int i = 0; i < w.listView()->topLevelItemCount(); ++i)
        out << w.listView()->topLevelItem(i)->text(0);
    return out;
}

QTreeWidgetItem* rowCaptioned(const FileManagerWindow& w, const QString& caption)
{
    for (int i = 0; i < w.listView()->topLevelItemCount(); ++i)
        if (w.listView()->topLevelItem(i)->text(0) == caption)
            return w.listView()->topLevelItem(i);
    return nullptr;
}

void clickRow(FileManagerWindow& w, const QString& caption, Qt::KeyboardModifiers modifiers = {})
{
    QTreeWidgetItem* row = rowCaptioned(w, caption);
    QVERIFY2(row, qPrintable(caption));
    QTest::mouseClick(w.listView()->viewport(), Qt::LeftButton, modifiers, w.listView()->visualItemRect(row).center());
}

void doubleClickRow(FileManagerWindow& w, const QString& caption)
{
    clickRow(w, caption);
    QTreeWidgetItem* row = rowCaptioned(w, caption);
    QTest::mouseDClick(w.listView()->viewport(), Qt::LeftButton, {}, w.listView()->visualItemRect(row).center());
    awaitHandlers();
}

void clickHeader(FileManagerWindow& w, int column)
{
    QHeaderView* header = w.listView()->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Every folder and file below root: "folder/" or "file=" and its bytes.
QStringList tree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        QFile f(path);
        out << (it.fileInfo().isDir() ? rel + QLatin1Char('/')
                                      : f.open(QIODevice::ReadOnly) ? rel + QLatin1Char('=') + QString::fromLatin1(f.readAll().toHex())
                                                                    : rel + QStringLiteral("=?"));
    }
    out.sort();
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Stands in for the desktop's notification service on the session bus.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList notes;  // "summary: body"

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int)
    {
        notes << summary + QStringLiteral(": ") + body;
        return uint(notes.size());
    }
};

} // namespace

class FileManagerListTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_console.start(), qPrintable(m_console.error())); }
    void init() { QFile::remove(settingsPath()); }
    void cleanup() { QFile::remove(settingsPath()); }

    // ".." stands first in every folder but the root; it, Backspace and Enter in "Directory"
    // change the folder, and the list and "Directory" follow.
    void upAFolder()
    {
        DialogAnswers dialogs;
        auto w = connected();
        const qsizetype start = m_console.commands().size();
        QCOMPARE(w->Path->text(), QString("/"));
        QVERIFY(!captions(*w).contains(".."));

        doubleClickRow(*w, "E");
        QCOMPARE(w->Path->text(), QString("/E"));
        QCOMPARE(captions(*w).first(), QString(".."));
        QVERIFY(DirectoryRows::isParent(w->listView()->topLevelItem(0)));

        w->Path->setFocus();
        w->Path->setText("/E/Games");
        QTest::keyClick(w->Path, Qt::Key_Return);
        awaitHandlers();
        QCOMPARE(w->Path->text(), QString("/E/Games"));
        QCOMPARE(names(*w), QStringList({"Blinx The Time Sweeper", "Halo"}));

        doubleClickRow(*w, "..");
        QCOMPARE(w->Path->text(), QString("/E"));
        QVERIFY(rowCaptioned(*w, "Games"));

        w->listView()->setFocus();
        QTest::keyClick(w->listView(), Qt::Key_Backspace);
        awaitHandlers();
        QCOMPARE(w->Path->text(), QString("/"));
        QVERIFY(!captions(*w).contains(".."));
        QVERIFY(rowCaptioned(*w, "E"));
        // At the root Backspace asks nothing of the server.
        const int commands = m_console.commands().size();
        QTest::keyClick(w->listView(), Qt::Key_Backspace);
        awaitHandlers();
        QCOMPARE(m_console.commands().size(), commands);

        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(m_console.commands().mid(start).filter(QRegularExpression("^CWD ")),
                 QStringList({"CWD E", "CWD /E/Games", "CWD ..", "CWD .."}));
    }

    // Unchecked at first: folders and XBE files as always. Checked, every file is a row that
    // the file commands act on; the choice is kept in the settings file.
    void showAllFiles()
    {
        const QByteArray ini = m_console.file("C/evox.ini");
        QTemporaryDir dir;
        DialogAnswers dialogs;
        {
            auto w = connected(true);
            awaitTask(w->command(w->client()->ChangeDir("C")));
            QVERIFY(!w->ShowAllFiles->isChecked());
            QCOMPARE(names(*w), QStringList({"evoxdash.xbe", "fonts", "xboxdash.xbe"}));
            const int commands = m_console.commands().size();
            w->ShowAllFiles->trigger();
            QCOMPARE(names(*w), QStringList({"evox.ini", "evoxdash.xbe", "fonts", "nexgen.xml", "xboxdash.xbe"}));
            QCOMPARE(m_console.commands().size(), commands);  // the rows come from the last listing

            clickRow(*w, "evox.ini");
            dialogs.files.push_back(dir.filePath("evox.ini"));
            click(w->suiButton9);
            QCOMPARE(readAll(dir.filePath("evox.ini")), ini);

            clickRow(*w, "evox.ini");
            w->listView()->setFocus();
            QTest::keyClick(w->listView(), Qt::Key_Delete);
            awaitHandlers();
            QVERIFY(!QFile::exists(m_console.root() + "/C/evox.ini"));
            QVERIFY(!rowCaptioned(*w, "evox.ini"));
            QCOMPARE(dialogs.reports, QStringList());
        }
        m_console.writeFile("C/evox.ini", ini);
        {
            auto again = connected(true);
            QVERIFY(again->ShowAllFiles->isChecked());
            again->ShowAllFiles->trigger();
        }
        auto unchecked = connected(true);
        QVERIFY(!unchecked->ShowAllFiles->isChecked());
        QCOMPARE(SettingsFile("nexgenftp.ini").read("showallfiles"), QString("0"));
    }

    // A click on "Size" puts the rows in byte order, folders first and ".." on top; the order
    // holds after a refresh, turns round with a second click and comes back at the next start.
    void sortBySize()
    {
        put("F/Sort/a.xbe", QByteArray(300, 'a'));
        put("F/Sort/B.xbe", QByteArray(20, 'b'));
        put("F/Sort/c.xbe", QByteArray(1000, 'c'));
        put("F/Sort/Zeta/x.bin", "x");
        put("F/Sort/alpha/x.bin", "x");
        DialogAnswers dialogs;
        {
            auto w = connected(true);
            awaitTask(w->command(w->client()->ChangeDir("F/Sort")));
            clickHeader(*w, 1);
            QCOMPARE(captions(*w).mid(3), QStringList({"B.xbe", "a.xbe", "c.xbe"}));
            const QStringList sorted = captions(*w);
            QCOMPARE(sorted.first(), QString(".."));
            QCOMPARE(QSet<QString>(sorted.begin() + 1, sorted.begin() + 3), QSet<QString>({"Zeta", "alpha"}));

            // Sizes in units, the bytes and the whole name in the tooltips.
            QTreeWidgetItem* c = rowCaptioned(*w, "c.xbe");
            QCOMPARE(c->text(1), QString("1.00 KB"));
            QCOMPARE(c->toolTip(1), QString("1,000 bytes"));
            QCOMPARE(c->toolTip(0), QString("c.xbe"));

            QTest::keyClick(w->listView(), Qt::Key_F5);
            awaitHandlers();
            QCOMPARE(captions(*w).mid(3), QStringList({"B.xbe", "a.xbe", "c.xbe"}));

            clickHeader(*w, 1);
            QCOMPARE(captions(*w).first(), QString(".."));
            QCOMPARE(captions(*w).mid(3), QStringList({"c.xbe", "a.xbe", "B.xbe"}));

            clickHeader(*w, 0);  // by name, whatever the case
            QCOMPARE(captions(*w), QStringList({"..", "alpha", "Zeta", "a.xbe", "B.xbe", "c.xbe"}));
            clickHeader(*w, 1);
            clickHeader(*w, 1);
        }
        auto w = connected(true);
        QCOMPARE(w->listOrder(), (DirectoryRows::Order{1, Qt::DescendingOrder}));
        awaitTask(w->command(w->client()->ChangeDir("F/Sort")));
        QCOMPARE(captions(*w).mid(3), QStringList({"c.xbe", "a.xbe", "B.xbe"}));
        QCOMPARE(dialogs.reports, QStringList());
    }

    // Two files and a folder, chosen with Ctrl: one question for the folder, then all of
    // them whole in it, and the summary counts every file.
    void severalRowsDownload()
    {
        const QByteArray one(70000, '1');
        put("F/Many/one.xbe", one);
        put("F/Many/two.xbe", "two");
        put("F/Many/Sub/inner.bin", "inner");
        put("F/Many/left.xbe", "not chosen");
        QTemporaryDir target;
        DialogAnswers dialogs;
        dialogs.folders.push_back(target.path());
        auto w = connected();
        awaitTask(w->command(w->client()->ChangeDir("F/Many")));
        clickRow(*w, "one.xbe");
        clickRow(*w, "two.xbe", Qt::ControlModifier);
        clickRow(*w, "Sub", Qt::ControlModifier);
        QCOMPARE(w->selectedRows().size(), 3);
        click(w->suiButton9);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(dialogs.folderRequests.size(), 1);
        QCOMPARE(tree(target.path()), QStringList({"Sub/", "Sub/inner.bin=" + QString::fromLatin1(QByteArray("inner").toHex()),
                                                   "one.xbe=" + QString::fromLatin1(one.toHex()),
                                                   "two.xbe=" + QString::fromLatin1(QByteArray("two").toHex())}));
        QVERIFY2(logLines(*w).indexOf(QRegularExpression("^Copied 3 files, .*")) >= 0, qPrintable(logLines(*w).join('\n')));

        // Ctrl+A takes every row but "..".
        w->listView()->setFocus();
        QTest::keyClick(w->listView(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w->selectedRows().size(), 4);

        // Delete with several rows: one question naming how many, then each file, the folder
        // left to Remove Dir.
        clickRow(*w, "one.xbe");
        clickRow(*w, "two.xbe", Qt::ControlModifier);
        clickRow(*w, "Sub", Qt::ControlModifier);
        QTest::keyClick(w->listView(), Qt::Key_Delete);
        awaitHandlers();
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(dialogs.questions.size(), 1);
        QVERIFY2(dialogs.questions[0].text.startsWith("Delete these 2 files on the console?"), qPrintable(dialogs.questions[0].text));
        QCOMPARE(names(*w), QStringList({"Sub", "left.xbe"}));
        QVERIFY(QFile::exists(m_console.root() + "/F/Many/Sub/inner.bin"));
    }

    // A double-click on a file row downloads it as "Download" does; on a folder row, Download
    // copies the folder. F2 renames the row.
    void rowsDoWhatTheySay()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        auto w = connected();
        awaitTask(w->command(w->client()->ChangeDir("E/Apps/XBMC")));
        const int cwdBefore = m_console.commands().filter(QRegularExpression("^CWD ")).size();
        dialogs.files.push_back(dir.filePath("default.xbe"));
        doubleClickRow(*w, "default.xbe");
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(dialogs.saveRequests.size(), 1);
        QCOMPARE(readAll(dir.filePath("default.xbe")), QByteArray("XBEH xbmc"));
        QCOMPARE(m_console.commands().filter(QRegularExpression("^CWD ")).size(), cwdBefore);

        put("E/Apps/XBMC/skins/skin.xml", "<skin/>");
        click(w->suiButton14);
        dialogs.folders.push_back(dir.path());
        clickRow(*w, "skins");
        click(w->suiButton9);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(readAll(dir.filePath("skins/skin.xml")), QByteArray("<skin/>"));

        clickRow(*w, "default.xbe");
        dialogs.texts.push_back("renamed.xbe");
        w->listView()->setFocus();
        QTest::keyClick(w->listView(), Qt::Key_F2);
        awaitHandlers();
        QCOMPARE(dialogs.reports, QStringList());
        QVERIFY(QFile::exists(m_console.root() + "/E/Apps/XBMC/renamed.xbe"));
        QVERIFY(rowCaptioned(*w, "renamed.xbe"));
    }

    // Enlarged, the list takes the room (the log a part of the height); the other controls
    // stay; size, place and column widths come back at the next start; never below the design.
    void roomToSee()
    {
        QRect buttonPlace;
        QRect grownList;
        {
            auto w = created();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            const QRect list = w->listView()->geometry();
            const QRect log = w->Memo1->geometry();
            buttonPlace = w->suiButton9->geometry();
            w->resize(900, 700);
            w->move(40, 30);
            QCOMPARE(w->suiButton9->geometry(), buttonPlace);
            QVERIFY(w->listView()->height() > list.height() + 150);
            QCOMPARE(w->listView()->width(), list.width() + 900 - 585);
            QCOMPARE(w->listView()->geometry().bottom(), list.bottom() + 700 - 368);
            QVERIFY(w->Memo1->height() > log.height());
            QVERIFY(w->ProgressBar1->geometry().top() > w->Memo1->geometry().bottom());
            w->listView()->setColumnWidth(0, 230);
            grownList = w->listView()->geometry();
            w->hideWindow();
        }
        auto w = created();
        QCOMPARE(w->size(), QSize(900, 700));
        QCOMPARE(w->pos(), QPoint(40, 30));
        QCOMPARE(w->listView()->geometry(), grownList);
        QCOMPARE(w->listView()->columnWidth(0), 230);
        QCOMPARE(w->suiButton9->geometry(), buttonPlace);
        w->resize(300, 200);
        QCOMPARE(w->size(), QSize(585, 368));
    }

    // A download whose follow-up listing is refused: the download is done and says so (its line,
    // the desktop's notice), then the listing fails as an outcome of its own.
    void refusedListingAfterADownloadIsItsOwnOutcome()
    {
        NotificationService service;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.files.push_back(dir.filePath("a.xbe"));
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("200 Type set")
            .expect().reply("213 3").expect().reply("213 20261222142500")
            .expect().reply("200 PORT ok").expect().reply("150 Opening (3 bytes)").sendData("abc").reply("226 ok")
            .expect().reply("215 UNIX").expect().reply("550 No listing here");
        server.start();
        auto w = makeWindow(FileManagerKind::Evox, server.port());
        w->XBE->setPort(1);  // the command login fails; the browsing connection stays
        click(w->suiButton4);
        dialogs.reports.clear();
        w->Memo1->clear();
        w->notifyAfterMs = 0;
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isActiveWindow(), 30000);
        addRow(*w, "a.xbe", "3", "-rw-r--r--");
        selectRow(*w, 0);

        click(w->suiButton9);
        QCOMPARE(dialogs.reports, QStringList{"550 No listing here\r\n"});
        QCOMPARE(logLines(*w), QStringList({"DoCommand success", "Downloading from 127.0.0.1", "Download success",
                                            "DoCommand success", "List failure"}));
        QCOMPARE(readAll(dir.filePath("a.xbe")), QByteArray("abc"));
        QTRY_COMPARE_WITH_TIMEOUT(service.notes.size(), 1, 30000);
        QVERIFY2(service.notes[0].startsWith("Evolution-X FTP Client: Downloaded a.xbe: 3 bytes in "), qPrintable(service.notes[0]));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        bus.unregisterService("org.freedesktop.Notifications");
        bus.unregisterObject("/org/freedesktop/Notifications");
    }

    // A transfer or copy that ran long enough tells the desktop how it ended, unless its window
    // is the active one; while a transfer runs, the bar's tooltip has bytes, rate and time left.
    void desktopNotices()
    {
        NotificationService service;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));
        QTemporaryDir dir;
        DialogAnswers dialogs;
        put("C/gone.xbe", "x");
        auto w = connected();
        w->notifyAfterMs = 0;
        awaitTask(w->command(w->client()->ChangeDir("C")));
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isActiveWindow(), 30000);

        clickRow(*w, "evoxdash.xbe");
        dialogs.files.push_back(dir.filePath("a.xbe"));
        click(w->suiButton9);
        QTRY_COMPARE_WITH_TIMEOUT(service.notes.size(), 1, 30000);
        QVERIFY2(service.notes[0].startsWith("neXgen FTP Client: Downloaded evoxdash.xbe: 19 bytes in "), qPrintable(service.notes[0]));

        dialogs.folders.push_back(dir.path());
        clickRow(*w, "fonts");
        click(w->suiButton9);
        QTRY_COMPARE_WITH_TIMEOUT(service.notes.size(), 2, 30000);
        QVERIFY2(service.notes[1].startsWith("neXgen FTP Client: Copied 0 files"), qPrintable(service.notes[1]));

        // A failure says the server's reply without its line end.
        QVERIFY(QFile::remove(m_console.root() + "/C/gone.xbe"));
        clickRow(*w, "gone.xbe");
        dialogs.files.push_back(dir.filePath("gone.xbe"));
        click(w->suiButton9);
        QCOMPARE(dialogs.reports.size(), 1);
        QVERIFY2(dialogs.reports[0].startsWith("550 ") && dialogs.reports[0].endsWith("\r\n"), qPrintable(dialogs.reports[0]));
        QTRY_COMPARE_WITH_TIMEOUT(service.notes.size(), 3, 30000);
        QCOMPARE(service.notes[2], "neXgen FTP Client: Download of gone.xbe failed: " + dialogs.reports[0].chopped(2));
        dialogs.reports.clear();

        // Short ones stay quiet, and so does the window the user is in.
        w->notifyAfterMs = 3600 * 1000;
        clickRow(*w, "evoxdash.xbe");
        dialogs.files.push_back(dir.filePath("b.xbe"));
        click(w->suiButton9);
        w->notifyAfterMs = 0;
        w->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), 30000);
        dialogs.files.push_back(dir.filePath("c.xbe"));
        click(w->suiButton9);
        QCOMPARE(dialogs.reports, QStringList());
        QTest::qWait(200);
        QCOMPARE(service.notes.size(), 3);
        bus.unregisterService("org.freedesktop.Notifications");
        bus.unregisterObject("/org/freedesktop/Notifications");
    }

    void rateInTheBarsTooltip()
    {
        DialogAnswers dialogs;
        QTemporaryDir dir;
        dialogs.files.push_back(dir.filePath("x.bin"));
        RecordingFtpServer server;
        scriptNexgenConnect(server);
        server.expect().reply("200 Type set").expect().reply("213 2000").expect().reply("213 20261226023800");
        server.expect().reply("200 PORT ok").expect().reply("150 Opening (2000 bytes)")
            .sendDataInPieces({QByteArray(1000, 'x'), QByteArray(1000, 'x')}, 400).reply("226 Done");
        server.start();
        auto w = nexgenWindow(server);
        addRow(*w, "x.bin", "2000", "-rw-r--r--");
        selectRow(*w, 0);
        QStringList seen;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, w.get(), [&] {
            if (seen.isEmpty() || seen.last() != w->ProgressBar1->toolTip())
                seen << w->ProgressBar1->toolTip();
        });
        watch.start();
        click(w->suiButton9);
        watch.stop();
        QCOMPARE(dialogs.reports, QStringList());
        QVERIFY2(seen.indexOf(QRegularExpression("^1\\.00 KB of 2\\.00 KB, .+/s, \\d+ s left$")) >= 0, qPrintable(seen.join('\n')));
    }

private:
    // A console file, its folders made as needed.
    void put(const QString& path, const QByteArray& content)
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_console.root() + QLatin1Char('/') + path).absolutePath()));
        m_console.writeFile(path, content);
    }

    // Form5 made from its settings file and shown, pointed at the simulator.
    std::unique_ptr<FileManagerWindow> created()
    {
        auto w = std::make_unique<FileManagerWindow>(FileManagerKind::Nexgen);
        awaitTask(w->formCreate());
        w->client()->Port = m_console.ftpPort();
        w->Edit1->setText("127.0.0.1");
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());
        w->showWindow();
        return w;
    }

    // Connected and listing the root; fromSettings: made from its settings file.
    std::unique_ptr<FileManagerWindow> connected(bool fromSettings = false)
    {
        std::unique_ptr<FileManagerWindow> w;
        if (fromSettings) {
            w = created();
        } else {
            w = makeWindow(FileManagerKind::Nexgen, m_console.ftpPort());
            w->Edit2->setText(ConsoleSimulator::user());
            w->Edit3->setText(ConsoleSimulator::password());
        }
        click(w->suiButton4);
        click(w->suiButton14);
        return w;
    }

    static QStringList names(const FileManagerWindow& w)
    {
        QStringList out;
        for (const QString& row : rows(w))
            out << row.section(QLatin1Char('|'), 0, 0);
        out.sort();
        return out;
    }

    ConsoleSimulator m_console;
};

QTEST_MAIN(FileManagerListTest)
#include "test_file_manager_list.moc"
