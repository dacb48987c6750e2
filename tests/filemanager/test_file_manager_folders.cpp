// Folder downloads and uploads of both FTP windows (popup menu, drops on the list) against a
// server that records every line.
#include "filemanager/file_manager_test_support.h"
#include "filemanager/folder_transfers.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/recording_ftp_server.h"
#include "fixtures/unprivileged_user.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "skin/popup_menu.h"

#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QThread>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Drives the real file manager windows through folder downloads and uploads against a scripted FTP
// server, and compares the commands sent, the files written, the window's log and the reports
// shown with exact expectations. A transfer test first writes the whole conversation with the
// small script helpers, then starts the server, then gets a logged-in window from connectedWindow,
// and only then acts on it. The script is strict about order, so a change in the order of the
// client's commands has to be made in the script as well. The user's answers wait in the queues of
// DialogAnswers, which also collects the questions and reports. After the action the test waits
// until the copy has ended, and mostly asks conversationFault whether both sides stayed in step
// before it compares results.
Q_DECLARE_METATYPE(FileManagerKind)
Q_DECLARE_METATYPE(Dialogs::OverwriteAnswer)

namespace {

// Gives the client's commands in a form that can be compared between runs: the port number in a
// PORT argument changes each time, so the whole line becomes the bare word "PORT". A PORT line
// that names another address than 127,0,0,1 or lacks its line end stays as it is, and so fails the
// comparison.
QList<QByteArray> recorded(const RecordingFtpServer& s)
{
    // The lines are copied first, so the rewriting below does not touch the server's own record,
    // which conversationFault reads by index.
    QList<QByteArray> lines = s.lines();
    for (QByteArray& l : lines)
        if (l.startsWith("PORT 127,0,0,1,") && l.endsWith("\r\n"))
            l = "PORT";
    return lines;
}

// Builds one line of a UNIX style listing for a directory, which matches the "215 UNIX" that the
// scripts answer to SYST. The name goes in unchecked, so a test can list names such as ".." or
// "../up".
QByteArray dirLine(const QByteArray& name)
{
    return "drwxr-xr-x 1 user group 0 Jan 01 12:00 " + name + "\r\n";
}

// Like dirLine, for a file. The size is what the listing claims and has no tie to the bytes sent
// later: caseOnlyDiffers lists A.TXT with 5 bytes and then sends the 6 bytes of "remote".
QByteArray fileLine(const QByteArray& name, qint64 size)
{
    return "-rw-r--r-- 1 user group " + QByteArray::number(size) + " Jan 01 12:00 " + name + "\r\n";
}

// One command and its reply; the server fails the test when another command comes instead.
RecordingFtpServer& ok(RecordingFtpServer& s, const QByteArray& command, const QByteArray& reply = "250 ok")
{
    // The default reply suits CWD, the one verb whose success code in conversationFault is 250.
    // For another verb the caller passes the reply, otherwise the conversation counts as faulty
    // even if the client accepts it.
    return s.expect(command).reply(reply);
}

// PORT, then the command that opens the data connection (its replies are the caller's).
RecordingFtpServer& port(RecordingFtpServer& s, const QByteArray& command)
{
    // The star stands for the address and port, which are not known when the script is written.
    // The returned server still waits for the replies to the command, so a caller has to chain at
    // least one.
    return s.expect("PORT *").reply("200 ok").expect(command);
}

// PORT and LIST, with the lines of the listing.
RecordingFtpServer& listing(RecordingFtpServer& s, const QByteArray& lines)
{
    // The order matters: 150 announces the data connection, the lines go over it, and 226 ends the
    // transfer. Empty lines stand for an empty folder, which still takes the whole exchange.
    return port(s, "LIST").reply("150 here").sendData(lines).reply("226 ok");
}

// What a download of a listed file asks first, for its part file to keep: its size is the
// listed one, and MDTM goes only for a file longer than 64 KiB, whose part a retry can go on from.
RecordingFtpServer& facts(RecordingFtpServer& s, const QByteArray& name, qint64 size)
{
    // The limit itself counts as short: 65536 bytes add nothing to the script, 65537 would add
    // MDTM. So the files of a few bytes in these tests go straight to PORT, while slow.bin with
    // 393216 bytes is asked about first.
    return size > 65536 ? s.expect("MDTM " + name).reply("213 20260101120000") : s;
}

// MDTM where it goes (not in TYPE A, where a download starts over whatever is there), PORT and RETR.
RecordingFtpServer& retr(RecordingFtpServer& s, const QByteArray& name, const QByteArray& content, bool resumable = true)
{
    // For content of up to 65536 bytes facts adds nothing anyway, so the flag changes the script
    // only for longer content.
    if (resumable)
        facts(s, name, content.size());
    // The 150 reply announces exactly the length of the data that follows. Tests that need a
    // refusal, a cut or a hook between command and reply build on port instead, since this chain
    // leaves no room for them.
    return port(s, "RETR " + name)
        .reply("150 Opening BINARY mode data connection (" + QByteArray::number(content.size()) + " bytes).")
        .sendData(content).reply("226 ok");
}

// PORT and STOR, then SIZE, which tells the size stored.
RecordingFtpServer& stor(RecordingFtpServer& s, const QByteArray& name, qint64 size)
{
    // The size is what the server claims, whatever arrived. That the right bytes were sent is
    // checked apart, through receivedData.
    return port(s, "STOR " + name).reply("150 Ok to send data.").receiveData().reply("226 ok").expect("SIZE " + name).reply(
        "213 " + QByteArray::number(size));
}

// The copy's start: PWD in the start folder, the CWD to the folder it read, and TYPE I.
RecordingFtpServer& copyStart(RecordingFtpServer& s, const QByteArray& folder = "/E",
                              const QByteArray& pwd = "257 \"/E\" is current")
{
    // The calls nest from the inside out, so the script gets PWD first, then CWD, then TYPE I. The
    // folder has to be the one the PWD reply names after undoubling its quotes, as in
    // startFolderFromPwd. A second copy on the same connection starts here too, without a new
    // log-in.
    return ok(ok(ok(s, "PWD", pwd), "CWD " + folder), "TYPE I", "200 Type set to I");
}

// Log-in, then the copy's start.
RecordingFtpServer& scriptStart(RecordingFtpServer& s, const QByteArray& folder = "/E",
                                const QByteArray& pwd = "257 \"/E\" is current")
{
    // The greeting is a reply without a command and has to come first. USER is answered with 230
    // at once, so no PASS is expected.
    ok(s.reply("220 ready"), "USER xbox", "230 in");
    return copyStart(s, folder, pwd);
}

// Empty when the script ran as written and every command got one reply that answers it: the
// command's own success code, or a refusal (4xx, 5xx), after a 150 for a transfer. A script one
// reply out of step with the client shows here even where the client takes any positive reply.
QString conversationFault(RecordingFtpServer& s)
{
    // A script that did not run to its end is reported by the server's own error; the reply codes
    // are looked at only after that.
    if (!s.waitFinished())
        return s.error();
    // A verb that is not in this table has no success code, so only a refusal fits it. A script
    // that uses a new verb needs an entry here.
    static const QHash<QByteArray, QList<int>> success{
        {"USER", {230, 331}}, {"PASS", {230}}, {"PWD", {257}}, {"CWD", {250}}, {"TYPE", {200}}, {"SYST", {215}},
        {"PORT", {200}}, {"MKD", {257}}, {"SIZE", {213}}, {"MDTM", {213}}, {"REST", {350}}, {"LIST", {226}}, {"RETR", {226}},
        {"STOR", {226}}, {"APPE", {226}}, {"QUIT", {221}}};
    const QList<QByteArray> lines = s.lines();
    const QList<QList<int>> codes = s.replyCodes();
    // Commands and reply codes are paired by position. A command without recorded codes gets an
    // empty list from value(i), which does not fit below.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray verb = lines[i].trimmed().split(' ').first().toUpper();
        QList<int> answer = codes.value(i);
        // A QUIT may stay unanswered. If it was answered, it has to pass the same test as the
        // others.
        if (verb == "QUIT" && answer.isEmpty())
            continue;
        // A transfer takes two replies, and the leading 150 is dropped before the final one is
        // judged: 150, 226 becomes 226 and fits RETR, while 150, 426 becomes 426 and fits as a
        // refusal. A 150 alone stays and is a fault.
        if (answer.size() == 2 && answer.first() == 150 && (verb == "LIST" || verb == "RETR" || verb == "STOR" || verb == "APPE"))
            answer.removeFirst();
        // Exactly one code must remain. Two replies to a CWD are a fault even if both are 250,
        // because the second one would answer the command after it.
        const bool fits = answer.size() == 1 && (answer.first() >= 400 || success.value(verb).contains(answer.first()));
        if (!fits) {
            QStringList shown;
            for (int code : codes.value(i))
                shown << QString::number(code);
            return QStringLiteral("command line %1, %2, was answered with [%3]")
                .arg(i + 1).arg(QString::fromLatin1(lines[i].trimmed()), shown.join(QLatin1Char(' ')));
        }
    }
    return QString();
}

// A file that cannot be opened gives a text instead of empty bytes, so a comparison tells an
// absent file from an empty one. The cancel row of overwriteQuestion relies on this for c.bin.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Makes the folders above the file as well, so tests build whole trees by writing the files in
// them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failing QVERIFY in a helper marks the test as failed but returns from the helper only; the
    // calling test runs on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A window whose browsing client is logged in and has listed nothing yet, so that a copy's first
// listing asks SYST: Form4's Connect with its command log-in failing, Form5's client logged in
// by itself (the window's Connect would list at once).
std::unique_ptr<FileManagerWindow> connectedWindow(FileManagerKind kind, RecordingFtpServer& server, DialogAnswers& dialogs)
{
    // The server has to be started before this call, because the log-in below talks to it. XBE is
    // set in the Form4 window only, and the two kinds reach the same state by different ways:
    // logged in, with no listing asked for.
    auto w = makeWindow(kind, server.port());
    if (w->XBE) {
        w->XBE->setPort(1);  // the browsing connection stays
        click(w->suiButton4);
    } else {
        // The client gets host, user and password from the window's own fields, as makeWindow
        // filled them, so the log-in uses the same values as the window would.
        BrowsingFtpClient* client = w->client();
        client->Host = w->Edit1->text();
        client->UserID = w->Edit2->text();
        client->Password = w->Edit3->text();
        awaitTask(client->Connect());
    }
    // Form4's failed command log-in leaves a report, and connecting leaves log lines. Tests
    // compare both lists whole, so they start empty.
    dialogs.reports.clear();
    w->Memo1->clear();
    return w;
}

// A right-click on the list row (or below the rows): the press, then the menu request the
// desktop sends with it.
void rightClick(FileManagerWindow& w, int row)
{
    SuiListView* list = w.listView();
    // The row's rectangle below is meaningful only once the window is on screen and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A negative row means the empty space below the rows, taken 5 pixels in from the lower left
    // corner. That works as long as the rows do not fill the list's height.
    const QPoint at = row >= 0 ? list->visualItemRect(list->topLevelItem(row)).center() : QPoint(5, list->viewport()->height() - 5);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    // QTest::mouseClick sends just the press and the release, so the context menu event has to be
    // sent by hand at the same point.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
}

// Right-clicks the list row and chooses the item from the menu that comes up.
void chooseFromMenu(FileManagerWindow& w, int row, QAction* item)
{
    // Works like a user: the menu is opened on the row, the item is clicked at its place in the
    // menu, and the handler runs to its end. Tests can therefore check files, log and reports
    // right after this call.
    rightClick(w, row);
    SuiPopupMenu* menu = w.folders()->FolderMenu;
    // The menu may come up a little later than the event, and the item has no usable place in it
    // before it is shown.
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 30000);
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 30000);
    awaitHandlers();
}

// Drops local files and folders on the list, as the desktop's file manager does.
void dropOnList(FileManagerWindow& w, const QStringList& paths)
{
    // Sends what a drag sends, first the enter event and then the drop. The mime data lives on
    // this stack, so the window has to take the paths while it handles the drop. The call does not
    // wait for the upload; that is left to the test.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QWidget* viewport = w.listView()->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    // A widget that refuses the enter event would not get a drop from the desktop, so the
    // acceptance is checked before the drop is sent.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
}

// The summary's figures vary with time; the count and bytes do not.
QStringList withoutTimes(QStringList lines)
{
    // "Copied 3 files, 12 bytes in 0.02 s, 600 bytes/s" becomes "Copied 3 files, 12 bytes". The
    // cut also takes a trailing "; 7 skipped (see the log)", so tests check that part on the
    // unshortened line. Lines starting with "Stopped after" stay whole.
    for (QString& l : lines)
        if (l.startsWith(QLatin1String("Copied ")) && l.contains(QLatin1String(" in ")))
            l = l.left(l.indexOf(QLatin1String(" in ")));
    return lines;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies its rows. The class holds no
// state: a test makes its own folder, answers, server and window. The window is declared after the
// answers and the server, so it is destroyed first and does not outlive what it uses.
class FileManagerFoldersTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, so the name is set before a window is made.
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Quorvane Remote")); }

    void downloadTree_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::newRow("Form5") << FileManagerKind::Nexgen;
        QTest::newRow("Form4") << FileManagerKind::Evox;
    }
    // Every file and folder, whatever the list shows, in binary type whatever the mode says.
    void downloadTree()
    {
        // A folder download makes two passes, and the script shows both: first each folder is
        // entered and listed, then the files are fetched folder by folder. The second pass visits
        // only folders with files, so Empty is entered once and My Saves twice.
        QFETCH(FileManagerKind, kind);
        QTemporaryDir dir;
        DialogAnswers dialogs;
        // The next folder question is answered from this queue, without a dialog.
        dialogs.folders.push_back(dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/Games");
        // SYST is asked once, before the first listing of the connection. The later listings in
        // this script go without it.
        ok(server, "SYST", "215 UNIX");
        listing(server, fileLine("default.xbe", 5) + dirLine("My Saves") + fileLine("read me.txt", 3) + dirLine("Empty"));
        ok(server, "CWD /E/Games/My Saves");
        listing(server, fileLine("save 1.dat", 4));
        ok(server, "CWD /E/Games/Empty");
        listing(server, "");
        ok(server, "CWD /E/Games");
        // The files of Games go before those of its subfolder, though My Saves is listed between
        // them, so the folder is not left and entered again.
        retr(server, "default.xbe", "hello");
        retr(server, "read me.txt", "abc");
        ok(server, "CWD /E/Games/My Saves");
        retr(server, "save 1.dat", "1234");
        // The copy ends by going back to the folder it started from, so the window's list and the
        // server's current folder agree again.
        ok(server, "CWD /E");
        // Then a single download as before: its own mode, per-block lines and outcome.
        ok(server, "TYPE A", "200 Type set to A");
        retr(server, "default.xbe", "single", false);
        // Only the Form4 window refreshes its list after a single download, which costs it a LIST
        // and a PWD.
        if (kind == FileManagerKind::Evox) {
            listing(server, fileLine("new.xbe", 5));
            ok(server, "PWD", "257 \"/E\"");
        }
        server.start();
        auto w = connectedWindow(kind, server, dialogs);
        // No listing has been made, so the rows are put in by hand. They are only what the user
        // clicks on; the contents of Games come from the server.
        addRow(*w, "Games", "0", "drwxr-xr-x");
        addRow(*w, "default.xbe", "5", "-rw-r--r--");
        w->suiRadioGroup1->setItemIndex(0);  // ASCII

        chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(dialogs.folderRequests.size(), 1);
        QCOMPARE(dialogs.folderRequests[0].caption, QString("Download Folder"));
        // The folder copy takes 23 commands. Up to 29 are compared, so a command too many would
        // show up here.
        QCOMPARE(recorded(server).mid(0, 29), (QList<QByteArray>{
            "USER xbox\r\n", "PWD\r\n", "CWD /E\r\n", "TYPE I\r\n",
            "CWD /E/Games\r\n", "SYST\r\n", "PORT", "LIST\r\n",
            "CWD /E/Games/My Saves\r\n", "PORT", "LIST\r\n",
            "CWD /E/Games/Empty\r\n", "PORT", "LIST\r\n",
            "CWD /E/Games\r\n", "PORT", "RETR default.xbe\r\n", "PORT", "RETR read me.txt\r\n",
            "CWD /E/Games/My Saves\r\n", "PORT", "RETR save 1.dat\r\n",
            "CWD /E\r\n"}));
        QCOMPARE(readAll(dir.filePath("Games/default.xbe")), QByteArray("hello"));
        QCOMPARE(readAll(dir.filePath("Games/read me.txt")), QByteArray("abc"));
        QCOMPARE(readAll(dir.filePath("Games/My Saves/save 1.dat")), QByteArray("1234"));
        QVERIFY(QFileInfo(dir.filePath("Games/Empty")).isDir());
        // Hidden entries are counted, so a part file left beside the two files and two folders
        // would make it more than four.
        QCOMPARE(QDir(dir.filePath("Games")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4);
        const QStringList log = logLines(*w);
        QCOMPARE(withoutTimes(log), (QStringList{
            "Downloading folder E/Games into " + QDir::toNativeSeparators(QFileInfo(dir.path()).canonicalFilePath()),
            "Binary mode (TYPE I) for the folder copy",
            "Downloading E/Games/default.xbe (5 bytes)",
            "Downloading E/Games/read me.txt (3 bytes)",
            "Downloading E/Games/My Saves/save 1.dat (4 bytes)",
            "Copied 3 files, 12 bytes"}));
        // The time and the rate vary, so only their form is checked, on the full last line.
        QVERIFY2(log.last().contains(QRegularExpression(" in \\d+(\\.\\d+)? s, \\S+ (bytes|KB|MB|GB)/s$")), qPrintable(log.last()));
        // A download changes nothing on the server, so the list keeps its rows and no refresh is
        // made.
        QCOMPARE(rows(*w), (QStringList{"Games|0|drwxr-xr-x", "default.xbe|5|-rw-r--r--"}));
        QCOMPARE(w->ProgressBar1->position(), 0);
        // The end of the bar is the sum of the listed sizes, 5 + 3 + 4 = 12, and the position goes
        // back to 0 when the copy is over.
        QCOMPARE(w->ProgressBar1->max(), 12);
        QCOMPARE(w->ProgressBar1->toolTip(), QString());
        for (SuiButton* b : w->commandButtons())
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));

        // The single download asks for a file name rather than a folder, so its answer comes from
        // another queue.
        dialogs.files.push_back(dir.filePath("single.bin"));
        w->Memo1->clear();
        selectRow(*w, 1);
        click(w->suiButton9);
        QCOMPARE(dialogs.reports, QStringList());
        // The script includes the single download, so the server can report it as finished only
        // from here on.
        QCOMPARE(conversationFault(server), QString());
        QCOMPARE(readAll(dir.filePath("single.bin")), QByteArray("single"));
        // The first 23 commands belonged to the folder copy, so what follows is the single
        // download alone.
        QCOMPARE(recorded(server).mid(23), (QList<QByteArray>{"TYPE A\r\n", "PORT", "RETR default.xbe\r\n"})
                                              + (kind == FileManagerKind::Evox ? QList<QByteArray>{"PORT", "LIST\r\n", "PWD\r\n"} : QList<QByteArray>{}));

        QStringList single{"DoCommand success", "Downloading from 127.0.0.1", "Download success"};
        if (kind == FileManagerKind::Evox)
            single << "CurrentDir success";
        QCOMPARE(logLines(*w), single);
    }

    // The menu offers "Download Folder..." on directory rows only; "Upload Folder..." always.
    void menuItems()
    {
        // This server gets no script and is not started: the window only needs its port number,
        // and stays unconnected throughout.
        RecordingFtpServer server;
        DialogAnswers dialogs;
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        addRow(*w, "Apps", "0", "drwxr-xr-x");
        addRow(*w, "default.xbe", "5", "-rw-r--r--");
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        SuiPopupMenu* menu = w->folders()->FolderMenu;
        // Every command of the rows is in the menu, beside the folder copies and the view.
        QStringList captions;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                captions << action->text();
        QCOMPARE(captions, QStringList({"Download", "Upload", "Rename", "Delete File", "Remove Dir", "Create Dir", "Refresh",
                                        "Download Folder...", "Upload Folder...", "Show All Files", "Connections"}));
        QCOMPARE(w->folders()->DownloadFolder->text(), QString("Download Folder..."));
        QCOMPARE(w->folders()->UploadFolder->text(), QString("Upload Folder..."));
        // Row 0 is a directory and row 1 a file, so "Download Folder..." is expected to be enabled
        // in the first round only.
        for (int row : {0, 1}) {
            SuiListView* list = w->listView();
            rightClick(*w, row);
            QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 30000);
            QCOMPARE(w->folders()->DownloadFolder->isEnabled(), row == 0);
            QVERIFY(w->folders()->UploadFolder->isEnabled());
            // The right-click also selects the row, so the commands of the menu act on the row
            // under the pointer.
            QCOMPARE(list->selected(), list->topLevelItem(row));
            menu->close();
            QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 30000);
        }
        // The keyboard's menu key and Shift+F10 on the list: the menu of the row the keyboard is on.
        w->listView()->setFocus();
        const std::pair<Qt::Key, Qt::KeyboardModifiers> menuKeys[] = {{Qt::Key_Menu, Qt::NoModifier},
                                                                      {Qt::Key_F10, Qt::ShiftModifier}};
        for (const auto& [key, modifiers] : menuKeys) {
            // The mouse rounds ended on row 1, so Up leads to row 0 and Down back to row 1. Each
            // key combination thus begins where the one before it did.
            for (Qt::Key move : {Qt::Key_Up, Qt::Key_Down}) {
                QTest::keyClick(w->listView(), move);
                const int row = move == Qt::Key_Up ? 0 : 1;
                // The current row is checked before the menu key is pressed; otherwise a key press
                // that moved nothing could look like a wrong menu.
                QCOMPARE(w->listView()->currentItem(), w->listView()->topLevelItem(row));
                QTest::keyClick(w->listView(), key, modifiers);
                QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 30000);
                QCOMPARE(w->folders()->DownloadFolder->isEnabled(), row == 0);
                menu->close();
                QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 30000);
            }
        }

        // Not connected: the usual line and report, and no folder is asked for.
        chooseFromMenu(*w, -1, w->folders()->UploadFolder);
        QCOMPARE(dialogs.folderRequests.size(), 0);
        QCOMPARE(logLines(*w), QStringList{"You must connect to your XBOX first."});
        QCOMPARE(dialogs.reports, QStringList{"Not Connected."});
    }

    void uploadTree_data()
    {
        // The two rows cover both windows, both ways of starting an upload, and a remote folder
        // that is new or already there.
        QTest::addColumn<FileManagerKind>("kind");
        QTest::addColumn<bool>("existing");  // the remote folder is there already, with a.bin
        QTest::addColumn<bool>("drop");
        QTest::newRow("Form5 dropped, new folder") << FileManagerKind::Nexgen << false << true;
        QTest::newRow("Form4 menu, existing folder") << FileManagerKind::Evox << true << false;
    }
    void uploadTree()
    {
        QFETCH(FileManagerKind, kind);
        QFETCH(bool, existing);
        QFETCH(bool, drop);
        QTemporaryDir dir;
        const QString tree = dir.filePath("Tree");
        // 70000 bytes are more than 64 KiB, so the upload of this file goes beyond the length that
        // facts calls short, and the log shows it in KB.
        const QByteArray a = RecordingFtpServer::generatedBytes(70000);
        writeFile(tree + "/a.bin", a);
        writeFile(tree + "/same.bin", "4444");
        writeFile(tree + "/Sub Dir/b c.bin", "bc");
        // An empty folder has nothing to send, yet it has to appear on the server, which the MKD
        // Empty in the script checks.
        QVERIFY(QDir().mkpath(tree + "/Empty"));
        writeFile(dir.filePath("loose.xbe"), "loose");

        DialogAnswers dialogs;
        dialogs.folders.push_back(tree);
        // The answer is queued in both rows but used only where the folder exists; the count of
        // questions further down checks this.
        dialogs.overwrites.push_back(Dialogs::OverwriteAnswer::SkipExisting);
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "SYST", "215 UNIX");
        // The start folder is listed first, because that tells whether Tree has to be made or can
        // be entered.
        listing(server, fileLine("other.xbe", 1) + (existing ? dirLine("Tree") : QByteArray()));
        // The loose file is dropped after the tree but goes first: the server still stands in /E,
        // so no CWD is needed for it.
        if (drop)
            stor(server, "loose.xbe", 5);  // where the server is
        // A folder that is there is listed to learn its files, and both of them are skipped. A new
        // folder cannot hold anything, so it is made and filled without a listing.
        if (existing) {
            // "Skip Existing" skips every file there, a shorter one too: the 9 bytes of a.bin
            // may be another file, and no cut of this one was recorded.
            ok(server, "CWD /E/Tree");
            listing(server, fileLine("a.bin", 9) + fileLine("same.bin", 4));
        } else {
            ok(server, "MKD Tree", "257 created");
            ok(server, "CWD /E/Tree");
            stor(server, "a.bin", 70000);
            stor(server, "same.bin", 4);
        }
        // Both subfolders are made while the server stands in Tree, after Tree's own files. Only
        // Sub Dir is entered afterwards, since Empty has no file to send.
        ok(server, "MKD Empty", "257 created");
        ok(server, "MKD Sub Dir", "257 created");
        ok(server, "CWD /E/Tree/Sub Dir");
        stor(server, "b c.bin", 2);
        ok(server, "CWD /E");
        // This listing differs from the first one, so the rows checked at the end can only come
        // from the refresh after the upload.
        listing(server, fileLine("new.xbe", 5));  // the one refresh
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = connectedWindow(kind, server, dialogs);

        if (drop) {
            dropOnList(*w, {tree, dir.filePath("loose.xbe")});
            awaitHandlers();
            // The drop's upload ends with a refresh, whose PWD logs "CurrentDir success". The wait
            // lasts until that line is there and the client is idle; if it runs out, the log and
            // the reports are printed.
            QTRY_VERIFY2_WITH_TIMEOUT(logLines(*w).contains("CurrentDir success") && !w->client()->busy(), qPrintable(logLines(*w).join('|') + dialogs.reports.join('|')), 30000);
        } else {
            chooseFromMenu(*w, -1, w->folders()->UploadFolder);
            QCOMPARE(dialogs.folderRequests.size(), 1);
            QCOMPARE(dialogs.folderRequests[0].caption, QString("Upload Folder"));
        }
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(conversationFault(server), QString());
        // The expected commands are put together in the order of the script above, so a change to
        // one needs the same change to the other.
        QList<QByteArray> lines{"USER xbox\r\n", "PWD\r\n", "CWD /E\r\n", "TYPE I\r\n", "SYST\r\n", "PORT", "LIST\r\n"};
        if (drop)
            lines << "PORT" << "STOR loose.xbe\r\n" << "SIZE loose.xbe\r\n";
        if (existing)
            lines << "CWD /E/Tree\r\n" << "PORT" << "LIST\r\n";
        else
            lines << "MKD Tree\r\n" << "CWD /E/Tree\r\n" << "PORT" << "STOR a.bin\r\n" << "SIZE a.bin\r\n" << "PORT" << "STOR same.bin\r\n" << "SIZE same.bin\r\n";
        lines << "MKD Empty\r\n" << "MKD Sub Dir\r\n" << "CWD /E/Tree/Sub Dir\r\n" << "PORT" << "STOR b c.bin\r\n" << "SIZE b c.bin\r\n"
              << "CWD /E\r\n";
        lines << "PORT" << "LIST\r\n" << "PWD\r\n";
        QCOMPARE(recorded(server), lines);
        // The server keeps one entry per upload in the order of arrival, so this checks both the
        // bytes and which files were sent.
        QList<QByteArray> data;
        if (drop)
            data << "loose";
        if (!existing)
            data << a << "4444";
        data << "bc";
        QCOMPARE(server.receivedData(), data);

        QStringList expected{"Uploading into E", "Binary mode (TYPE I) for the folder copy"};
        if (drop)
            expected << "Uploading E/loose.xbe (5 bytes)";
        if (existing)
            expected << "Skipping E/Tree/a.bin: it exists" << "Skipping E/Tree/same.bin: it exists";
        else
            expected << "Uploading E/Tree/a.bin (70.0 KB)" << "Uploading E/Tree/same.bin (4 bytes)";
        expected << "Uploading E/Tree/Sub Dir/b c.bin (2 bytes)";
        // For the dropped row the sum is 5 + 70000 + 4 + 2 = 70011 bytes in four files, shown as
        // 70.0 KB. With the existing folder only the 2 bytes of "b c.bin" are copied; skipped
        // files count for nothing.
        expected << (existing ? "Copied 1 file, 2 bytes" : drop ? "Copied 4 files, 70.0 KB" : "Copied 3 files, 70.0 KB");
        expected << "CurrentDir success";
        QCOMPARE(withoutTimes(logLines(*w)), expected);
        // Two files exist, but the question comes once, at the first of them, and its answer
        // covers the second.
        QCOMPARE(dialogs.overwriteRequests.size(), existing ? 1 : 0);
        if (existing)
            QCOMPARE(dialogs.overwriteRequests[0].path, QString("E/Tree/a.bin"));
        QCOMPARE(rows(*w), QStringList{"new.xbe|5|-rw-r--r--"});
    }

    // A drop whose upload would start inside another command's wait is dropped with a line,
    // not a modal box in the middle of that wait.
    void dropWhileBusy()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("f.xbe"), "f");
        DialogAnswers dialogs;
        RecordingFtpServer server;
        // No command is named for the log-in here; the comparison at the end shows that it was
        // USER.
        server.reply("220 ready").expect().reply("230 in");
        server.expect("SYST").delay(3000).reply("215 UNIX");  // the Refresh waits here
        listing(server, fileLine("f.xbe", 1));
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);

        // The drop comes before the click, yet nothing of it is sent: its upload starts only when
        // the event loop runs again, and that is inside the Refresh's wait for the delayed SYST.
        // This is why its line stands before those of the Refresh in the log.
        dropOnList(*w, {dir.filePath("f.xbe")});
        click(w->suiButton14);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(logLines(*w), (QStringList{"Nothing uploaded: the connection was busy when the files were dropped",
                                            "DoCommand success", "CurrentDir success"}));
        QCOMPARE(conversationFault(server), QString());
        QCOMPARE(recorded(server), (QList<QByteArray>{"USER xbox\r\n", "SYST\r\n", "PORT", "LIST\r\n", "PWD\r\n"}));
    }

    // Names that would lead elsewhere are skipped and named; nothing lands outside the folder.
    void unsafeNames()
    {
        QTemporaryDir dir;
        // The chosen folder is one level below the temporary one, so a file written through "../"
        // would land in a place the test can look at.
        const QString chosen = dir.filePath("chosen");
        QVERIFY(QDir().mkpath(chosen));
        DialogAnswers dialogs;
        dialogs.folders.push_back(chosen);
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/Games");
        ok(server, "SYST", "215 UNIX");
        // Seven of the eight entries cannot be used as local names: paths that go up or down, the
        // two dot entries, a backslash and a control character. ok.bin comes last to show that the
        // copy goes on after them.
        listing(server, fileLine("../evil", 4) + fileLine("a/b", 4) + dirLine("..") + dirLine(".") + fileLine("x\\y", 4)
                            + fileLine("bad\x01name", 4) + dirLine("../up") + fileLine("ok.bin", 2));
        retr(server, "ok.bin", "ok");
        ok(server, "CWD /E");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "Games", "0", "drwxr-xr-x");
        addRow(*w, "../evil", "0", "drwxr-xr-x");

        // A folder row whose own name leaves the chosen folder is refused before anything is sent.
        chooseFromMenu(*w, 1, w->folders()->DownloadFolder);
        QCOMPARE(dialogs.reports, QStringList{"Cannot copy the folder \"../evil\": the name is not safe to write."});
        chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        // What was left out is reported, not passed over as a success.
        QCOMPARE(dialogs.reports, (QStringList{"Cannot copy the folder \"../evil\": the name is not safe to write.",
                                               "7 entries were not copied: 7 unsafe names (see the log)"}));
        QCOMPARE(dialogs.folderRequests.size(), 1);
        QCOMPARE(conversationFault(server), QString());
        const QList<QByteArray> lines = recorded(server);
        QCOMPARE(lines.mid(0, 8), (QList<QByteArray>{"USER xbox\r\n", "PWD\r\n", "CWD /E\r\n", "TYPE I\r\n", "CWD /E/Games\r\n", "SYST\r\n", "PORT", "LIST\r\n"}));
        QCOMPARE(lines.mid(8), (QList<QByteArray>{"PORT", "RETR ok.bin\r\n", "CWD /E\r\n"}));
        QCOMPARE(withoutTimes(logLines(*w)).mid(2), (QStringList{
            "Skipping unsafe name \"../evil\" in E/Games",
            "Skipping unsafe name \"a/b\" in E/Games",
            "Skipping unsafe name \"..\" in E/Games",
            "Skipping unsafe name \".\" in E/Games",
            "Skipping unsafe name \"x\\y\" in E/Games",
            "Skipping unsafe name \"bad\\x01name\" in E/Games",
            "Skipping unsafe name \"../up\" in E/Games",
            "Downloading E/Games/ok.bin (2 bytes)",
            "Copied 1 file, 2 bytes"}));
        QVERIFY2(logLines(*w).last().endsWith("; 7 skipped (see the log)"), qPrintable(logLines(*w).last()));
        // Looks beside the chosen folder, where "../evil" and "../up" would have ended up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"chosen"});
        QCOMPARE(QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Games"});
        QCOMPARE(QDir(chosen + "/Games").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"ok.bin"});
    }

    // Local links out of the chosen folder are neither written through nor read; a local name
    // the Latin-1 wire cannot carry is not sent under another one.
    void localLinksStayInside()
    {
        QTemporaryDir dir;
        const QString chosen = dir.filePath("chosen");
        const QString outside = dir.filePath("outside");
        QVERIFY(QDir().mkpath(chosen + "/Games"));
        QVERIFY(QDir().mkpath(outside));
        // Saves and file.bin are links to places outside, one to a folder and one to a file. The
        // server offers a folder and a file of the same names, so a download that followed the
        // links would write into outside.
        QVERIFY(QFile::link(outside, chosen + "/Games/Saves"));
        QVERIFY(QFile::link(outside + "/target.bin", chosen + "/Games/file.bin"));
        writeFile(outside + "/target.bin", "keep");
        writeFile(outside + "/secret.txt", "secret");

        DialogAnswers dialogs;
        dialogs.folders.push_back(chosen);
        dialogs.overwrites.push_back(Dialogs::OverwriteAnswer::Replace);
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/Games");
        ok(server, "SYST", "215 UNIX");
        listing(server, dirLine("Saves") + fileLine("file.bin", 3));
        // The remote Saves is still entered and listed. There is no RETR for save.dat in the
        // script, because its local folder turns out to be the link.
        ok(server, "CWD /E/Games/Saves");
        listing(server, fileLine("save.dat", 3));
        ok(server, "CWD /E/Games");
        retr(server, "file.bin", "new");
        ok(server, "CWD /E");
        // The upload of a tree with a link out of it: the link is skipped.
        copyStart(server);
        listing(server, "");
        ok(server, "MKD Up", "257 created");
        ok(server, "CWD /E/Up");
        stor(server, "mine.bin", 4);
        ok(server, "CWD /E");
        listing(server, "");
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "Games", "0", "drwxr-xr-x");

        chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        // Only Saves is counted as left out. The link file.bin was replaced by a real file, as the
        // queued answer allowed.
        QCOMPARE(dialogs.reports, QStringList{"1 entry was not copied: 1 link (see the log)"});
        // The link's target keeps its text, so the new contents did not go through the link.
        QCOMPARE(readAll(outside + "/target.bin"), QByteArray("keep"));
        QVERIFY(!QFileInfo::exists(outside + "/save.dat"));
        QCOMPARE(readAll(chosen + "/Games/file.bin"), QByteArray("new"));
        QVERIFY(!QFileInfo(chosen + "/Games/file.bin").isSymLink());  // the link itself was replaced
        QVERIFY(logLines(*w).contains("Skipping E/Games/Saves: " + QDir::toNativeSeparators(QFileInfo(chosen).canonicalFilePath())
                                      + "/Games/Saves is a link out of " + QDir::toNativeSeparators(QFileInfo(chosen).canonicalFilePath())));

        const QString up = dir.filePath("Up");
        writeFile(up + "/mine.bin", "mine");
        QVERIFY(QFile::link(outside, up + "/Linked"));
        QVERIFY(QFile::link(outside + "/secret.txt", up + "/secret.txt"));
        // This character has no Latin-1 code. The name is left out and reported; sending it with a
        // replacement character would create a file of another name on the server.
        writeFile(up + QStringLiteral("/\u540d.bin"), "no Latin-1 name");
        w->Memo1->clear();
        dialogs.reports.clear();
        // The upload is started as a task directly, with no menu and no folder question. The
        // lambda refers to locals of this test, which stay alive because awaitHandlers comes
        // before the end of the scope.
        GuardedTask::run([&] { return w->folders()->uploadPaths(QStringList{up}); });
        awaitHandlers();
        QCOMPARE(dialogs.reports,
                 QStringList{"3 entries were not copied: 2 links, 1 name the FTP connection cannot carry (see the log)"});
        QCOMPARE(conversationFault(server), QString());
        // One upload arrived, so neither secret.txt nor the file with the odd name was sent.
        QCOMPARE(server.receivedData(), QList<QByteArray>{"mine"});
        const QStringList log = logLines(*w);
        const QString canonicalUp = QDir::toNativeSeparators(QFileInfo(up).canonicalFilePath());
        QVERIFY(log.contains("Skipping " + canonicalUp + "/Linked: the link points out of " + canonicalUp));
        QVERIFY(log.contains("Skipping " + canonicalUp + "/secret.txt: the link points out of " + canonicalUp));
        QVERIFY(log.contains("Skipping " + canonicalUp + QStringLiteral("/\u540d.bin: its name has characters the FTP connection cannot carry")));
    }

    // Names swapped for links while a download runs (between two of the server's replies) lead
    // nowhere: the part file is made where nothing is, and files go into the folder that was
    // checked, not into what its name points at by then.
    void swapsDuringADownloadWriteNothingOutside()
    {
        QTemporaryDir dir;
        const QString chosen = dir.filePath("chosen");
        const QString outside = dir.filePath("outside");
        QVERIFY(QDir().mkpath(chosen));
        writeFile(outside + "/victim.txt", "victim");
        DialogAnswers dialogs;
        dialogs.folders.push_back(chosen);
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/Games");
        ok(server, "SYST", "215 UNIX");
        listing(server, fileLine("a.bin", 3) + dirLine("Saves"));
        ok(server, "CWD /E/Games/Saves");
        listing(server, fileLine("save.dat", 4));
        ok(server, "CWD /E/Games");
        // Three bytes are below the limit, so this adds no command. The transfer is written out
        // instead of using retr, because the hook has to sit between RETR and its 150.
        facts(server, "a.bin", 3);
        port(server, "RETR a.bin")
            .hook([&] { QFile::link(outside + "/victim.txt", chosen + "/Games/.a.bin.part"); })
            .reply("150 Opening BINARY mode data connection (3 bytes).").sendData("new").reply("226 ok");
        ok(server, "CWD /E/Games/Saves");
        facts(server, "save.dat", 4);
        port(server, "RETR save.dat")
            .hook([&] {
                // The folder that was checked gets a new name, and a link to outside takes its old
                // one. The file must follow the folder itself and end up in Saves.real.
                QDir().rename(chosen + "/Games/Saves", chosen + "/Games/Saves.real");
                QFile::link(outside, chosen + "/Games/Saves");
            })
            .reply("150 Opening BINARY mode data connection (4 bytes).").sendData("save").reply("226 ok");
        ok(server, "CWD /E");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "Games", "0", "drwxr-xr-x");

        chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(conversationFault(server), QString());
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"victim.txt"});
        QCOMPARE(readAll(outside + "/victim.txt"), QByteArray("victim"));
        QCOMPARE(readAll(chosen + "/Games/a.bin"), QByteArray("new"));
        // Two checks are needed: QFileInfo::exists follows a link and is false for one whose
        // target is gone, so isSymLink looks for the link itself.
        QVERIFY(!QFileInfo::exists(chosen + "/Games/.a.bin.part") && !QFileInfo(chosen + "/Games/.a.bin.part").isSymLink());
        QCOMPARE(readAll(chosen + "/Games/Saves.real/save.dat"), QByteArray("save"));
    }

    // A source swapped after the scan for a FIFO, a link or a folder link is refused with a line
    // when its turn comes, without waiting and without sending what it points at.
    void uploadSourcesSwappedAfterTheScanAreRefused()
    {
        // All swaps are made while a.bin is in transit: by then the scan is over and has seen
        // regular files, and the turn of the others has not come. What counts is therefore the
        // check made when each file is opened.
        QTemporaryDir dir;
        const QString up = dir.filePath("Up");
        const QString outside = dir.filePath("outside");
        writeFile(up + "/a.bin", "aaa");
        writeFile(up + "/b.bin", "bbb");
        writeFile(up + "/d.bin", "ddd");
        writeFile(up + "/sub/c.bin", "ccc");
        writeFile(outside + "/secret.txt", "secret");
        writeFile(outside + "/c.bin", "outside c");
        DialogAnswers dialogs;
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "SYST", "215 UNIX");
        listing(server, "");
        ok(server, "MKD Up", "257 created");
        ok(server, "CWD /E/Up");
        port(server, "STOR a.bin")
            .hook([&] {
                // b.bin becomes a FIFO. Opening a FIFO for reading normally blocks until someone
                // writes to it, so a plain open would hang the copy here.
                QFile::remove(up + "/b.bin");
                ::mkfifo(QFile::encodeName(up + "/b.bin").constData(), 0600);
                QFile::remove(up + "/d.bin");
                QFile::link(outside + "/secret.txt", up + "/d.bin");
                // The folder outside holds a c.bin too, so a copy that followed the new link would
                // find a file of the right name and send "outside c".
                QDir().rename(up + "/sub", up + "/sub.real");
                QFile::link(outside, up + "/sub");
            })
            .reply("150 Ok to send data.").receiveData().reply("226 ok").expect("SIZE a.bin").reply("213 3");
        // The folder sub is still made, as the scan found it. It is not entered, because its only
        // file is refused.
        ok(server, "MKD sub", "257 created");
        ok(server, "CWD /E");
        listing(server, "");
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);

        GuardedTask::run([&] { return w->folders()->uploadPaths(QStringList{up}); });
        awaitHandlers();
        // b.bin is the entry that is not a regular file. d.bin counts as a link, and so does
        // sub/c.bin, whose folder has become one.
        QCOMPARE(dialogs.reports, QStringList{"3 entries were not copied: 2 links, 1 entry that is not a regular file (see the log)"});
        QCOMPARE(conversationFault(server), QString());
        QCOMPARE(server.receivedData(), QList<QByteArray>{"aaa"});
        const QString canonical = QDir::toNativeSeparators(QFileInfo(up).canonicalFilePath());
        const QStringList log = withoutTimes(logLines(*w));
        for (const QString& line : {"Skipping " + canonical + "/b.bin: not a regular file",
                                    "Skipping " + canonical + "/d.bin: it is a link",
                                    "Skipping " + canonical + "/sub/c.bin: " + canonical + "/sub is no longer a folder"})
            QVERIFY2(log.contains(line), qPrintable(line + "\n" + log.join('\n')));
        QVERIFY(log.contains("Copied 1 file, 3 bytes"));
    }

    // A local folder link is never uploaded, whatever its name's order: "0link -> sub" does not
    // stand in for "sub". A name of 255 bytes, the longest a folder holds, downloads: its part
    // file's name is shortened.
    void folderLinksAndLongNames()
    {
        QTemporaryDir dir;
        const QString up = dir.filePath("U");
        writeFile(up + "/sub/x.bin", "x");
        // The link's name begins with a digit and sorts before "sub", so its turn comes first
        // although it leads to the same folder.
        QVERIFY(QFile::link(up + "/sub", up + "/0link"));
        // 251 letters and ".bin" make 255 bytes. A part file named with a leading dot and ".part"
        // around the full name would need 261.
        const QByteArray longName = QByteArray(251, 'n') + ".bin";
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "SYST", "215 UNIX");
        listing(server, "");
        ok(server, "MKD U", "257 created");
        ok(server, "CWD /E/U");
        ok(server, "MKD sub", "257 created");
        ok(server, "CWD /E/U/sub");
        stor(server, "x.bin", 1);
        ok(server, "CWD /E");
        listing(server, "");
        ok(server, "PWD", "257 \"/E\"");
        // The download of Games with the long name.
        copyStart(server, "/E", "257 \"/E\"");
        ok(server, "CWD /E/Games");
        // SYST was asked in the upload on this connection, so the listing goes without it.
        listing(server, fileLine(longName, 4));
        retr(server, longName, "long");
        ok(server, "CWD /E");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);

        GuardedTask::run([&] { return w->folders()->uploadPaths(QStringList{up}); });
        awaitHandlers();
        QCOMPARE(dialogs.reports, QStringList{"1 entry was not copied: 1 link (see the log)"});
        dialogs.reports.clear();
        const QString canonical = QDir::toNativeSeparators(QFileInfo(up).canonicalFilePath());
        QVERIFY2(logLines(*w).contains("Skipping " + canonical + "/0link: it is a link"), qPrintable(logLines(*w).join('\n')));
        QVERIFY(logLines(*w).contains("Uploading E/U/sub/x.bin (1 byte)"));

        addRow(*w, "Games", "0", "drwxr-xr-x");
        // The refresh after the upload has rebuilt the list, so the row's place is looked up
        // rather than assumed.
        chooseFromMenu(*w, w->listView()->indexOfTopLevelItem(rowNamed(*w, "Games")), w->folders()->DownloadFolder);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(conversationFault(server), QString());
        const QList<QByteArray> lines = recorded(server);
        // The link was not made on the server under its own name, and the real folder was made
        // exactly once.
        QCOMPARE(lines.count("MKD 0link\r\n"), 0);
        QCOMPARE(lines.count("MKD sub\r\n"), 1);
        QCOMPARE(readAll(dir.filePath("Games/" + QString::fromLatin1(longName))), QByteArray("long"));
        QCOMPARE(QDir(dir.filePath("Games")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QString::fromLatin1(longName)});
    }

    void overwriteQuestion_data()
    {
        QTest::addColumn<Dialogs::OverwriteAnswer>("answer");
        QTest::newRow("replace") << Dialogs::OverwriteAnswer::Replace;
        QTest::newRow("skip existing") << Dialogs::OverwriteAnswer::SkipExisting;
        QTest::newRow("cancel") << Dialogs::OverwriteAnswer::Cancel;
    }
    // Asked once per copy, at the first file that exists; the answer holds for the rest.
    void overwriteQuestion()
    {
        // a.bin and b.bin exist here and c.bin does not, all with 5 bytes. Each answer therefore
        // leaves its own mix of old, new and absent files, and the script has a RETR only for what
        // the answer lets through.
        QFETCH(Dialogs::OverwriteAnswer, answer);
        QTemporaryDir dir;
        writeFile(dir.filePath("Games/a.bin"), "old a");
        writeFile(dir.filePath("Games/b.bin"), "old b");
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.path());
        dialogs.overwrites.push_back(answer);
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/Games");
        ok(server, "SYST", "215 UNIX");
        listing(server, fileLine("a.bin", 5) + fileLine("b.bin", 5) + fileLine("c.bin", 5));
        if (answer == Dialogs::OverwriteAnswer::Replace) {
            retr(server, "a.bin", "new a");
            retr(server, "b.bin", "new b");
        }
        if (answer != Dialogs::OverwriteAnswer::Cancel)
            retr(server, "c.bin", "new c");
        // The copy goes back to the start folder after a cancelled question too.
        ok(server, "CWD /E");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "Games", "0", "drwxr-xr-x");

        chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(conversationFault(server), QString());
        QCOMPARE(dialogs.overwriteRequests.size(), 1);
        QCOMPARE(dialogs.overwriteRequests[0].path, QString("E/Games/a.bin"));
        const bool replace = answer == Dialogs::OverwriteAnswer::Replace;
        const bool cancel = answer == Dialogs::OverwriteAnswer::Cancel;
        QCOMPARE(readAll(dir.filePath("Games/a.bin")), QByteArray(replace ? "new a" : "old a"));
        QCOMPARE(readAll(dir.filePath("Games/b.bin")), QByteArray(replace ? "new b" : "old b"));
        QCOMPARE(readAll(dir.filePath("Games/c.bin")), QByteArray(cancel ? "<missing>" : "new c"));
        QStringList tail;
        if (replace)
            tail << "Downloading E/Games/a.bin (5 bytes)" << "Downloading E/Games/b.bin (5 bytes)";
        else if (!cancel)
            tail << "Skipping E/Games/a.bin: it exists" << "Skipping E/Games/b.bin: it exists";
        else
            tail << "Copy cancelled";
        if (!cancel)
            tail << "Downloading E/Games/c.bin (5 bytes)";
        tail << (replace ? "Copied 3 files, 15 bytes" : cancel ? "Copied 0 files, 0 bytes" : "Copied 1 file, 5 bytes");
        // The first two log lines name the folders and the binary mode. They are the same for each
        // answer and are left out.
        QCOMPARE(withoutTimes(logLines(*w)).mid(2), tail);
        // The bar starts with 15 bytes for three files. Skipping two takes 10 away and leaves 5; a
        // cancel comes before a byte was skipped, so 15 stays.
        QCOMPARE(w->ProgressBar1->max(), replace || cancel ? 15 : 5);  // skipped bytes leave the bar
    }

    // The question is a box shown while the copy waits for its answer, with no modal loop
    // run under it: the program's own event loop is the only one. Its words, buttons and
    // default are those of the question; it comes once. The window that goes while it is open
    // ends the copy inside its destructor, without a report.
    void overwriteQuestionAwaited_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("answered") << false;
        QTest::newRow("window closed meanwhile") << true;
    }
    void overwriteQuestionAwaited()
    {
        QFETCH(bool, closeWindow);
        QTemporaryDir dir;
        writeFile(dir.filePath("Games/a.bin"), "old a");
        writeFile(dir.filePath("Games/b.bin"), "old b");
        DialogAnswers dialogs;
        // With no handler set, the program shows its own message box, which the timer below finds
        // and answers.
        dialogs.handler.overwrite = nullptr;  // the real box
        dialogs.folders.push_back(dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/Games");
        ok(server, "SYST", "215 UNIX");
        listing(server, fileLine("a.bin", 5) + fileLine("b.bin", 5));
        // If the window is closed the copy does not go back to its start folder, so the script has
        // no CWD for that row.
        if (!closeWindow)
            ok(server, "CWD /E");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "Games", "0", "drwxr-xr-x");
        selectRow(*w, 0);

        int boxes = 0;
        // Starts at a value that loopLevel cannot give, so the check for 0 cannot pass if no box
        // was seen.
        int loopLevel = -1;
        QStringList seen;  // text, buttons, default, escape
        Qt::WindowModality modality = Qt::NonModal;
        bool endedInsideTheDestructor = false;
        // Remembers the box already handled. A QPointer becomes null when its widget is destroyed,
        // so another box at the same address would still be counted.
        QPointer<QWidget> last;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            // The timer looks for a modal box from the running event loop. It reads everything it
            // needs before it answers, because both answers may end the box.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == last)
                return;
            last = box;
            ++boxes;
            // An exec call for the box would start a loop of its own and raise this level above
            // the 0 expected below.
            loopLevel = QThread::currentThread()->loopLevel();
            modality = box->windowModality();
            seen << box->text();
            QAbstractButton* skip = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                seen << b->text();
                if (b->text() == "Skip Existing")
                    skip = b;
            }
            seen << box->defaultButton()->text() << box->escapeButton()->text();
            if (closeWindow) {
                // The window is destroyed while its copy waits for the answer. The count of
                // running tasks is read straight afterwards, so it shows whether the copy ended
                // inside the destructor and not some time later.
                w.reset();
                endedInsideTheDestructor = GuardedTask::running() == 0;
            } else if (skip) {
                skip->click();
            }
        });
        answerer.start(10);
        // The pointer is taken now and captured by value, because w may be reset while the task
        // runs.
        FolderTransfers* folders = w->folders();
        GuardedTask::run([folders] { return folders->downloadFolderClick(); });
        awaitHandlers();
        answerer.stop();
        QCOMPARE(boxes, 1);
        QCOMPARE(loopLevel, 0);
        QCOMPARE(modality, Qt::ApplicationModal);
        // The order of the buttons depends on the platform's style, so only their texts are
        // sorted. The question stays first, and the default and escape buttons stay last.
        std::sort(seen.begin() + 1, seen.end() - 2);
        QCOMPARE(seen, (QStringList{"E/Games/a.bin exists already.\n\nReplace the files of this copy that exist, skip those of the "
                                    "same size there (one of another size is replaced), or cancel the copy?",
                                    "Cancel", "Replace", "Skip Existing", "Skip Existing", "Cancel"}));
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(readAll(dir.filePath("Games/a.bin")), QByteArray("old a"));
        QCOMPARE(readAll(dir.filePath("Games/b.bin")), QByteArray("old b"));
        if (closeWindow) {
            QVERIFY(endedInsideTheDestructor);
            // The window is gone in this row, so there is no log left to read.
            return;
        }
        QCOMPARE(conversationFault(server), QString());
        QCOMPARE(withoutTimes(logLines(*w)).mid(2),
                 (QStringList{"Skipping E/Games/a.bin: it exists", "Skipping E/Games/b.bin: it exists", "Copied 0 files, 0 bytes"}));
    }

    // Abort stops the file in progress; what was copied stays and the client goes on.
    void abortInTheMiddle()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/Games");
        ok(server, "SYST", "215 UNIX");
        listing(server, fileLine("first.bin", 5) + fileLine("slow.bin", 6 * 65536) + fileLine("never.bin", 5));
        retr(server, "first.bin", "first");
        // Small pieces often: the data lasts long enough for the abort to come in the middle,
        // and the server notices the abort, and gives its 426, soon after.
        const QList<QByteArray> pieces(96, QByteArray(4096, 's'));
        facts(server, "slow.bin", 393216);
        port(server, "RETR slow.bin").reply("150 Opening (393216 bytes)")
            .sendDataInPieces(pieces, 30).reply("426 Connection closed; transfer aborted.");
        ok(server, "CWD /E");
        listing(server, fileLine("new.xbe", 5));  // Refresh afterwards
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "Games", "0", "drwxr-xr-x");

        QString tipDuringCopy;
        QTimer aborter;
        QObject::connect(&aborter, &QTimer::timeout, [&] {
            // first.bin accounts for 5 bytes, so a position beyond 5 means that slow.bin has begun
            // to arrive. The abort button has to be enabled as well for the click to count.
            if (w->ProgressBar1->position() > 5 && w->suiButton18->isEnabled()) {
                tipDuringCopy = w->ProgressBar1->toolTip();
                // The timer is stopped before the click, so it cannot press the button a second
                // time.
                aborter.stop();
                click(w->suiButton18);
            }
        });
        aborter.start(10);
        chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        aborter.stop();
        QCOMPARE(dialogs.reports, QStringList());
        // The tooltip was read just before the abort and shows a rate and the time left. Both
        // vary, so only the form is checked.
        QVERIFY2(tipDuringCopy.contains(QRegularExpression("^\\S+ (bytes|KB|MB|GB)/s, \\d+ s left$")), qPrintable(tipDuringCopy));
        QCOMPARE(readAll(dir.filePath("Games/first.bin")), QByteArray("first"));
        // What arrived of the aborted file waits in its part file.
        QCOMPARE(QDir(dir.filePath("Games")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{".slow.bin.part", "first.bin"}));
        QStringList log = withoutTimes(logLines(*w)).mid(2);
        // The summary counts the part file's bytes, which the abort's timing decides.
        const QString summary = log.takeLast();
        // The total of 393216 bytes shows as 393 KB. The unit stands once because both figures
        // share it.
        QVERIFY2(QRegularExpression("^Stopped after 1 file, [0-9.]+ KB \\(one file partly: slow\\.bin, [0-9.]+ of 393 KB\\)$")
                     .match(summary).hasMatch(),
                 qPrintable(summary));
        QCOMPARE(log, (QStringList{
            "Downloading E/Games/first.bin (5 bytes)",
            "Downloading E/Games/slow.bin (393 KB)",
            "Aborted E/Games/slow.bin",
            "Copy aborted"}));
        QCOMPARE(w->ProgressBar1->position(), 0);

        // A Refresh afterwards shows that the connection is still usable after the aborted
        // transfer. Its row new.xbe was not in the list before.
        click(w->suiButton14);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(rows(*w), QStringList{"new.xbe|5|-rw-r--r--"});
        QCOMPARE(conversationFault(server), QString());
        const QList<QByteArray> lines = recorded(server);
        // Nothing is sent for never.bin. After the aborted RETR come the way back and the three
        // commands of the Refresh.
        QCOMPARE(lines.mid(lines.indexOf("RETR slow.bin\r\n")),
                 (QList<QByteArray>{"RETR slow.bin\r\n", "CWD /E\r\n", "PORT", "LIST\r\n", "PWD\r\n"}));
    }

    // The window may go while its copy waits (the program ends): the copy is resumed with a
    // cancellation inside the window's destructor and unwinds without touching it or reporting,
    // and the file in transit is not left half written under its own name.
    void windowDestroyedDuringACopy()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/Games");
        ok(server, "SYST", "215 UNIX");
        listing(server, fileLine("slow.bin", 4 * 65536));
        // 64 pieces of 4096 bytes make the 262144 listed. That is above the limit in facts, so the
        // script also expects MDTM.
        const QList<QByteArray> pieces(64, QByteArray(4096, 's'));
        facts(server, "slow.bin", 262144);
        port(server, "RETR slow.bin").reply("150 Opening (262144 bytes)")
            .sendDataInPieces(pieces, 30).reply("226 ok");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "Games", "0", "drwxr-xr-x");
        selectRow(*w, 0);

        bool endedInsideTheDestructor = false;
        QTimer destroyer;
        QObject::connect(&destroyer, &QTimer::timeout, [&] {
            // The timer goes on after the reset, so w is tested first. A position above 0 means
            // that data of slow.bin has arrived and the copy waits for more.
            if (w && w->ProgressBar1->position() > 0) {
                w.reset();
                endedInsideTheDestructor = GuardedTask::running() == 0;
            }
        });
        destroyer.start(10);
        FolderTransfers* folders = w->folders();
        GuardedTask::run([folders] { return folders->downloadFolderClick(); });
        awaitHandlers();
        QVERIFY(!w);
        QVERIFY(endedInsideTheDestructor);
        QCOMPARE(dialogs.reports, QStringList());
        // The bytes that came are kept under the part file's name, and slow.bin itself does not
        // exist.
        QCOMPARE(QDir(dir.filePath("Games")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{".slow.bin.part"});
    }

    // A failure a new session may get past is retried on one: QUIT where the old session is
    // still up (pure-ftpd answering every PORT on it with 425), none where the server hung up
    // after its answer (vsftpd's "500 OOPS") or in the middle of the listing pass (a restart),
    // then a new log-in, TYPE I, the folder entered again, and the copy goes on where it stopped.
    // A cut upload goes on after the size the folder's listing shows when SIZE is refused.
    void retriesOnANewSession_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("425 on every PORT") << "425";
        QTest::newRow("500 then a close") << "500";
        QTest::newRow("restart during the listing pass") << "listing";
        QTest::newRow("upload cut, SIZE refused") << "upload";
    }
    void retriesOnANewSession()
    {
        QFETCH(QString, fault);
        const bool upload = fault == "upload";
        QTemporaryDir dir;
        if (upload)
            writeFile(dir.filePath("G/a.bin"), "abcdef");
        DialogAnswers dialogs;
        dialogs.folders.push_back(upload ? dir.filePath("G") : dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        // The second session takes a greeting, USER and TYPE I. PWD is not asked again: the copy
        // already knows its start folder and enters the folder it was in by its full path.
        const auto newSession = [&server] {
            server.acceptAgain();
            ok(server.reply("220 ready"), "USER xbox", "230 in");
            ok(server, "TYPE I", "200 Type set to I");
        };
        if (upload) {
            ok(server, "SYST", "215 UNIX");
            listing(server, "");
            ok(server, "MKD G", "257 created");
            ok(server, "CWD /E/G");
            // The server takes 2 of the 6 bytes and hangs up, so "ab" is stored and "cdef" has to
            // follow.
            port(server, "STOR a.bin").reply("150 Ok to send data.").receiveDataThenDrop(2);
            newSession();
            ok(server, "CWD /E/G");
            // The listing says 2 bytes, and since SIZE is refused that number decides where the
            // upload goes on.
            listing(server, fileLine("a.bin", 2));
            ok(server, "SIZE a.bin", "500 Unknown command.");
            // REST has to come between PORT and STOR, so the exchange is written out instead of
            // using the port helper.
            server.expect("PORT *").reply("200 ok");
            ok(server, "REST 2", "350 Restarting at 2.");
            server.expect("STOR a.bin").reply("150 Ok to send data.").receiveData().reply("226 ok");
            // Whole once the console's size says so: without SIZE, the listing's.
            ok(server, "SIZE a.bin", "500 Unknown command.");
            // The final check also needs the listing: 2 + 4 bytes give the 6 that make the file
            // whole.
            listing(server, fileLine("a.bin", 6));
        } else {
            ok(server, "CWD /E/G");
            ok(server, "SYST", "215 UNIX");
            if (fault == "listing") {
                // The connection breaks after the 150, before a line of the listing came, so the
                // new session lists the same folder again.
                port(server, "LIST").reply("150 here").drop();
                newSession();
                ok(server, "CWD /E/G");
                listing(server, fileLine("a.bin", 3));
            } else {
                listing(server, fileLine("a.bin", 3));
                facts(server, "a.bin", 3);
                if (fault == "425") {
                    // The session still answers after the 425, so the client says QUIT before it
                    // starts a new one. In the other branch the server closes by itself and no
                    // QUIT is expected.
                    server.expect("PORT *").reply("425 Can't create the data socket: Broken pipe");
                    ok(server, "QUIT", "221 Goodbye.");
                    server.drop();
                } else {
                    server.expect("PORT *").reply("500 OOPS: child died").drop();
                }
                newSession();
                ok(server, "CWD /E/G");
            }
            retr(server, "a.bin", "abc");
        }
        ok(server, "CWD /E");
        if (upload) {
            listing(server, "");
            ok(server, "PWD", "257 \"/E\"");
        }
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "G", "0", "drwxr-xr-x");
        // This has to be set after the window exists and before the copy starts. Ten milliseconds
        // keep the test quick and show as "0.01 s" in the log.
        w->folders()->copy().retryDelayMs = 10;
        QStringList tips;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QString tip = w->ProgressBar1->toolTip();
            // Only tooltips of the wait are collected, and each text once. The wait is so short
            // that the timer may miss it.
            if (tip.startsWith("Waiting") && !tips.contains(tip))
                tips << tip;
        });
        watch.start(1);

        chooseFromMenu(*w, upload ? -1 : 0, upload ? w->folders()->UploadFolder : w->folders()->DownloadFolder);
        QVERIFY2(dialogs.reports.isEmpty(), qPrintable(dialogs.reports.join('|') + '\n' + logLines(*w).join('\n')));
        // conversationFault would not do here: a transfer cut after its 150 leaves a lone 150,
        // which it counts as a fault. The end of the script and the list of unexpected commands
        // are checked instead.
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.unexpectedCommands(), QStringList());
        // One connection for the first try and one for the retry, so the copy did not reconnect
        // more often than needed.
        QCOMPARE(server.controlConnections(), 2);
        // The two uploads together give the file once: the second begins at byte 2 and repeats
        // nothing.
        if (upload)
            QCOMPARE(server.receivedData(), (QList<QByteArray>{"ab", "cdef"}));
        else
            QCOMPARE(readAll(dir.filePath("G/a.bin")), QByteArray("abc"));
        const QStringList log = logLines(*w);
        QCOMPARE(log.filter("Waiting for the console"), QStringList{"Waiting for the console: retry 1 in 0.01 s"});
        QVERIFY2(log.filter(QRegularExpression("^Copied 1 file, ")).size() == 1, qPrintable(log.join('\n')));
        QVERIFY(tips.size() <= 1);  // the wait is short; when seen, the tooltip says it
        if (!tips.isEmpty())
            QCOMPARE(tips[0], QString("Waiting for the console: retry 1 in 0.01 s"));
    }

    // The window may go (the program ends) while its copy waits before a retry: the wait ends
    // inside the window's destructor, and the copy unwinds touching neither the window nor its
    // progress timer.
    void windowDestroyedDuringARetryWait()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/G");
        ok(server, "SYST", "215 UNIX");
        listing(server, fileLine("a.bin", 3));
        facts(server, "a.bin", 3);
        server.expect("PORT *").reply("425 Can't create the data socket: Broken pipe");
        ok(server, "QUIT", "221 Goodbye.");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "G", "0", "drwxr-xr-x");
        selectRow(*w, 0);
        // Ten minutes, so the wait cannot run out by itself during the test, and only the
        // destructor can end it.
        w->folders()->copy().retryDelayMs = 600000;

        bool endedInsideTheDestructor = false;
        QTimer destroyer;
        QObject::connect(&destroyer, &QTimer::timeout, [&] {
            // The log line appears when the wait begins, so the window is destroyed in the middle
            // of it. After that w is null and the condition stops there.
            if (w && logLines(*w).filter("Waiting for the console").size() == 1) {
                w.reset();
                endedInsideTheDestructor = GuardedTask::running() == 0;
            }
        });
        destroyer.start(5);
        FolderTransfers* folders = w->folders();
        GuardedTask::run([folders] { return folders->downloadFolderClick(); });
        awaitHandlers();
        QVERIFY(!w);
        QVERIFY(endedInsideTheDestructor);
        QCOMPARE(dialogs.reports, QStringList());
    }

    // A file that fails stops the copy with a report naming it; the client goes on.
    void failureInTheMiddle_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("cutShort");  // else refused
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("summary");
        // A refused file adds nothing to the sum, which stays at the 3 bytes of a.bin.
        QTest::newRow("download refused") << false << false << "Cannot download E/Up/b.bin: 550 Permission denied."
                                          << "Stopped after 1 file, 3 bytes";
        // What arrived of the stopped file counts too.
        QTest::newRow("download cut short") << false << true
            << "Cannot download E/Up/b.bin: Connection closed before the whole file arrived: 2 of 3 bytes"
            << "Stopped after 1 file, 5 bytes (one file partly: b.bin, 2 of 3 bytes)";
        QTest::newRow("upload refused") << true << false << "Cannot upload E/Up/b.bin: 553 Could not create file."
                                        << "Stopped after 1 file, 3 bytes";
    }
    void failureInTheMiddle()
    {
        QFETCH(bool, upload);
        QFETCH(bool, cutShort);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        if (upload) {
            writeFile(dir.filePath("Up/a.bin"), "aaa");
            writeFile(dir.filePath("Up/b.bin"), "bbb");
            writeFile(dir.filePath("Up/c.bin"), "ccc");
        }
        DialogAnswers dialogs;
        dialogs.folders.push_back(upload ? dir.filePath("Up") : dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        if (upload) {
            ok(server, "SYST", "215 UNIX");
            listing(server, "");
            ok(server, "MKD Up", "257 created");
            ok(server, "CWD /E/Up");
            stor(server, "a.bin", 3);
            port(server, "STOR b.bin").reply("553 Could not create file.");
        } else {
            ok(server, "CWD /E/Up");
            ok(server, "SYST", "215 UNIX");
            listing(server, fileLine("a.bin", 3) + fileLine("b.bin", 3) + fileLine("c.bin", 3));
            retr(server, "a.bin", "aaa");
            facts(server, "b.bin", 3);
            if (cutShort)
                port(server, "RETR b.bin").reply("150 Opening (3 bytes)").sendData("bb").reply("226 ok");
            else
                port(server, "RETR b.bin").reply("550 Permission denied.");
        }
        ok(server, "CWD /E");
        // An upload may have changed the folder before it failed, so the list is refreshed all the
        // same. A failed download makes no refresh.
        if (upload) {
            listing(server, "");  // the one refresh, also after a failure
            ok(server, "PWD", "257 \"/E\"");
        }
        listing(server, fileLine("new.xbe", 5));  // Refresh afterwards
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "Up", "0", "drwxr-xr-x");
        w->folders()->copy().retries = 0;  // a cut is retried otherwise; here it stops the copy

        chooseFromMenu(*w, upload ? -1 : 0, upload ? w->folders()->UploadFolder : w->folders()->DownloadFolder);
        QCOMPARE(dialogs.reports, QStringList{Dialogs::failureReportText(failure)});
        QStringList log = withoutTimes(logLines(*w)).mid(2);
        // The refresh after an upload logs this line and a download has none. Without it both
        // directions can be compared with the same list.
        if (upload)
            log.removeAll("CurrentDir success");
        QFETCH(QString, summary);
        QCOMPARE(log, (QStringList{QString(upload ? "Uploading" : "Downloading") + " E/Up/a.bin (3 bytes)",
                                   QString(upload ? "Uploading" : "Downloading") + " E/Up/b.bin (3 bytes)",
                                   failure, summary}));
        if (!upload) {
            // The failed file leaves nothing half written under its name; what arrived is in its
            // part file.
            QCOMPARE(QDir(dir.filePath("Up")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                     (cutShort ? QStringList{".b.bin.part", "a.bin"} : QStringList{"a.bin"}));
            if (cutShort)
                QCOMPARE(readAll(dir.filePath("Up/.b.bin.part")), QByteArray("bb"));
            QCOMPARE(readAll(dir.filePath("Up/a.bin")), QByteArray("aaa"));
        }

        click(w->suiButton14);
        // The count is still 1, so the Refresh after the failure raised no report of its own.
        QCOMPARE(dialogs.reports.size(), 1);
        QCOMPARE(rows(*w), QStringList{"new.xbe|5|-rw-r--r--"});
        QCOMPARE(conversationFault(server), QString());
        const QList<QByteArray> lines = recorded(server);
        // c.bin comes after the failing file and is not attempted in either direction.
        QVERIFY(!lines.contains("RETR c.bin\r\n") && !lines.contains("STOR c.bin\r\n"));
    }

    void startFolderFromPwd_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }
    // A quote in the start folder's name, doubled in the PWD reply: every path is built on the
    // folder the server named, and the copy goes there first.
    void startFolderFromPwd()
    {
        QFETCH(bool, upload);
        QTemporaryDir dir;
        if (upload)
            writeFile(dir.filePath("U/f.bin"), "up");
        DialogAnswers dialogs;
        dialogs.folders.push_back(upload ? dir.filePath("U") : dir.path());
        RecordingFtpServer server;
        // The PWD reply doubles the quote inside the name, so "/q""d" stands for the folder /q"d.
        // The CWD that follows carries the quote once.
        scriptStart(server, "/q\"d", "257 \"/q\"\"d\" is the current directory.");
        if (upload) {
            ok(server, "SYST", "215 UNIX");
            listing(server, "");
            ok(server, "MKD U", "257 created");
            ok(server, "CWD /q\"d/U");
            stor(server, "f.bin", 2);
            ok(server, "CWD /q\"d");
            listing(server, "");
            ok(server, "PWD", "257 \"/q\"\"d\"");
        } else {
            ok(server, "CWD /q\"d/T");
            ok(server, "SYST", "215 UNIX");
            listing(server, fileLine("f.bin", 4));
            retr(server, "f.bin", "down");
            ok(server, "CWD /q\"d");
        }
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "T", "0", "drwxr-xr-x");

        if (upload)
            chooseFromMenu(*w, -1, w->folders()->UploadFolder);
        else
            chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(conversationFault(server), QString());
        QList<QByteArray> lines{"USER xbox\r\n", "PWD\r\n", "CWD /q\"d\r\n", "TYPE I\r\n"};
        if (upload)
            lines << "SYST\r\n" << "PORT" << "LIST\r\n" << "MKD U\r\n" << "CWD /q\"d/U\r\n" << "PORT" << "STOR f.bin\r\n" << "SIZE f.bin\r\n"
                  << "CWD /q\"d\r\n" << "PORT" << "LIST\r\n" << "PWD\r\n";
        else
            lines << "CWD /q\"d/T\r\n" << "SYST\r\n" << "PORT" << "LIST\r\n" << "PORT" << "RETR f.bin\r\n" << "CWD /q\"d\r\n";
        QCOMPARE(recorded(server), lines);
        if (upload)
            QCOMPARE(server.receivedData(), QList<QByteArray>{"up"});
        else
            QCOMPARE(readAll(dir.filePath("T/f.bin")), QByteArray("down"));
        // The log shows paths without the leading slash, with the quote written once as well.
        QVERIFY(logLines(*w).contains(QString(upload ? "Uploading q\"d/U/f.bin (2 bytes)" : "Downloading q\"d/T/f.bin (4 bytes)")));
    }

    // Names with blanks at either end go as listed; a line that does not show where its name
    // begins is skipped and reported, and the copy goes on.
    void oddNamesInTheListing()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/T");
        ok(server, "SYST", "215 UNIX");
        // The second line has no date where one belongs, so the start of its name cannot be found.
        // The other names follow exactly one blank after the time, so a further blank belongs to
        // the name.
        listing(server, fileLine(" lead.txt", 4) + "-rw-r--r-- 1 user group 3 x y z.bin\r\n" + fileLine("trail.txt ", 5)
                            + fileLine("ok.bin", 2));
        retr(server, " lead.txt", "lead");
        retr(server, "trail.txt ", "trail");
        retr(server, "ok.bin", "ok");
        ok(server, "CWD /E");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "T", "0", "drwxr-xr-x");

        chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        QCOMPARE(dialogs.reports, QStringList{"1 entry was not copied: 1 name the listing does not show with certainty (see the log)"});
        QCOMPARE(conversationFault(server), QString());
        // The eight commands before these are the copy's start and the listing. " lead.txt" gives
        // two blanks after RETR, and "trail.txt " keeps its blank before the line end.
        QCOMPARE(recorded(server).mid(8), (QList<QByteArray>{"PORT", "RETR  lead.txt\r\n", "PORT", "RETR trail.txt \r\n",
                                                              "PORT", "RETR ok.bin\r\n", "CWD /E\r\n"}));
        QCOMPARE(readAll(dir.filePath("T/ lead.txt")), QByteArray("lead"));
        QCOMPARE(readAll(dir.filePath("T/trail.txt ")), QByteArray("trail"));
        QCOMPARE(readAll(dir.filePath("T/ok.bin")), QByteArray("ok"));
        QCOMPARE(withoutTimes(logLines(*w)).mid(2), (QStringList{
            "Skipping \"z.bin\" in E/T: the listing line does not show where its name begins",
            "Downloading E/T/ lead.txt (4 bytes)",
            "Downloading E/T/trail.txt  (5 bytes)",
            "Downloading E/T/ok.bin (2 bytes)",
            "Copied 3 files, 11 bytes"}));
        QVERIFY2(logLines(*w).last().endsWith("; 1 skipped (see the log)"), qPrintable(logLines(*w).last()));
    }

    // Past the first 20 skips of a folder one line says how many more; each folder starts over.
    void skipLinesSummedUpPerFolder()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.path());
        QByteArray top = dirLine("Sub") + fileLine("ok.bin", 2);
        // The number is joined at run time and not written into the literal, because a hexadecimal
        // escape takes in each hex digit that follows it.
        for (int i = 0; i < 25; ++i)
            top += fileLine("bad\x01" + QByteArray::number(i), 1);
        QByteArray sub;
        // 21 is one more than the limit for a folder, which also tests the singular in "1 more
        // unsafe name".
        for (int i = 0; i < 21; ++i)
            sub += fileLine("x/" + QByteArray::number(i), 1);
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/T");
        ok(server, "SYST", "215 UNIX");
        listing(server, top);
        ok(server, "CWD /E/T/Sub");
        listing(server, sub);
        ok(server, "CWD /E/T");
        retr(server, "ok.bin", "ok");
        ok(server, "CWD /E");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "T", "0", "drwxr-xr-x");

        chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        // The total covers both folders, 25 + 21 = 46, though only 40 of the names have lines of
        // their own.
        QCOMPARE(dialogs.reports, QStringList{"46 entries were not copied: 46 unsafe names (see the log)"});
        QCOMPARE(conversationFault(server), QString());
        QStringList expected;
        for (int i = 0; i < 20; ++i)
            expected << QStringLiteral("Skipping unsafe name \"bad\\x01%1\" in E/T").arg(i);
        // The limit is 20 lines, so 25 names leave 5 for the closing line. The count then starts
        // again for Sub, where 21 names leave 1.
        expected << "... and 5 more unsafe names in E/T";
        for (int i = 0; i < 20; ++i)
            expected << QStringLiteral("Skipping unsafe name \"x/%1\" in E/T/Sub").arg(i);
        expected << "... and 1 more unsafe name in E/T/Sub"
                 << "Downloading E/T/ok.bin (2 bytes)" << "Copied 1 file, 2 bytes";
        QCOMPARE(withoutTimes(logLines(*w)).mid(2), expected);
        QVERIFY2(logLines(*w).last().endsWith("; 46 skipped (see the log)"), qPrintable(logLines(*w).last()));
    }

    // A server whose every folder lists another one: the listing stops with a failure at 64
    // levels, and the bar's tooltip counts what was found meanwhile.
    void listingBoundedInDepth()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        QByteArray folder = "/E/T";
        // The loop runs from level 0 to the limit inclusive, which makes 65 listings for a limit
        // of 64. The last one names one more folder, and that one is not entered.
        for (int level = 0; level <= FolderCopy::MaxDepth; ++level, folder += "/d") {
            // Ten folders have been listed before this command, each with one folder and one file
            // in it, so the tooltip stands at "10 folders, 10 files" while the reply is held back.
            if (level == 10)
                server.expect("CWD " + folder).delay(3000).reply("250 ok");  // a slow CWD: the tooltip is seen
            else
                ok(server, "CWD " + folder);
            if (level == 0)
                ok(server, "SYST", "215 UNIX");
            listing(server, dirLine("d") + fileLine("f.bin", 1));
        }
        // The copy goes back to its start folder after this failure as well.
        ok(server, "CWD /E");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "T", "0", "drwxr-xr-x");

        QStringList tips;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            const QString tip = w->ProgressBar1->toolTip();
            // Only changes are kept, so a tooltip that stays for several ticks is stored once.
            if (tips.isEmpty() || tips.last() != tip)
                tips << tip;
        });
        watcher.start(20);
        chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        watcher.stop();
        QString deepest = "E/T";
        // The message names the folder that was one too many, so 65 parts are added to E/T, one
        // more than the deepest folder entered.
        for (int level = 0; level <= FolderCopy::MaxDepth; ++level)
            deepest += "/d";
        const QString failure = "Cannot list " + deepest + ": the folders are nested more than 64 levels deep";
        QCOMPARE(dialogs.reports, QStringList{failure + "."});
        QCOMPARE(conversationFault(server), QString());
        QCOMPARE(recorded(server).last(), QByteArray("CWD /E\r\n"));
        QCOMPARE(withoutTimes(logLines(*w)).mid(2), (QStringList{failure, "Stopped after 0 files, 0 bytes"}));
        QVERIFY2(tips.contains("Listing: 10 folders, 10 files"), qPrintable(tips.join('|')));
        // The text is also checked directly, for the singular forms and the separator in
        // thousands.
        QCOMPARE(FolderTransfers::listingText(1, 4312), QString("Listing: 1 folder, 4,312 files"));
        QCOMPARE(FolderTransfers::listingText(120, 1), QString("Listing: 120 folders, 1 file"));
    }

    void caseOnlyDiffers_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<Dialogs::OverwriteAnswer>("answer");
        QTest::newRow("download, replace") << false << Dialogs::OverwriteAnswer::Replace;
        QTest::newRow("download, skip existing") << false << Dialogs::OverwriteAnswer::SkipExisting;
        QTest::newRow("upload, replace") << true << Dialogs::OverwriteAnswer::Replace;
        QTest::newRow("upload, skip existing") << true << Dialogs::OverwriteAnswer::SkipExisting;
    }
    // The console ignores case: "A.TXT" there and "a.txt" here are one file, asked about once
    // and replaced or kept, never copied beside it.
    void caseOnlyDiffers()
    {
        QFETCH(bool, upload);
        QFETCH(Dialogs::OverwriteAnswer, answer);
        const bool replace = answer == Dialogs::OverwriteAnswer::Replace;
        QTemporaryDir dir;
        writeFile(dir.filePath("Tree/a.txt"), "local");
        DialogAnswers dialogs;
        dialogs.folders.push_back(upload ? dir.filePath("Tree") : dir.path());
        dialogs.overwrites.push_back(answer);
        RecordingFtpServer server;
        scriptStart(server);
        if (upload) {
            ok(server, "SYST", "215 UNIX");
            // The remote folder is found as TREE although the local one is Tree. It is entered in
            // the server's spelling, and the script has no MKD.
            listing(server, dirLine("TREE"));
            ok(server, "CWD /E/TREE");
            listing(server, fileLine("A.TXT", 5));  // the size of a.txt: "Skip Existing" keeps it
            if (replace)
                stor(server, "A.TXT", 5);
            ok(server, "CWD /E");
            listing(server, "");
            ok(server, "PWD", "257 \"/E\"");
        } else {
            ok(server, "CWD /E/Tree");
            ok(server, "SYST", "215 UNIX");
            listing(server, fileLine("A.TXT", 5));
            if (replace)
                retr(server, "A.TXT", "remote");
            ok(server, "CWD /E");
        }
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "Tree", "0", "drwxr-xr-x");

        if (upload)
            chooseFromMenu(*w, -1, w->folders()->UploadFolder);
        else
            chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(conversationFault(server), QString());
        QCOMPARE(dialogs.overwriteRequests.size(), 1);
        // The question shows the name as the server spells it, in both directions.
        QCOMPARE(dialogs.overwriteRequests[0].path, QString(upload ? "E/TREE/A.TXT" : "E/Tree/A.TXT"));
        const QList<QByteArray> lines = recorded(server);
        if (upload) {
            // The four commands before these are the log-in and the copy's start. No MKD stands
            // between the two listings.
            QCOMPARE(lines.mid(4, 6), (QList<QByteArray>{"SYST\r\n", "PORT", "LIST\r\n", "CWD /E/TREE\r\n", "PORT", "LIST\r\n"}));
            QCOMPARE(lines.contains("STOR A.TXT\r\n"), replace);
            // Either command would create a second entry beside the existing one on a server that
            // tells the cases apart.
            QVERIFY(!lines.contains("MKD Tree\r\n") && !lines.contains("STOR a.txt\r\n"));
            QCOMPARE(server.receivedData(), replace ? QList<QByteArray>{"local"} : QList<QByteArray>{});
        } else {
            QCOMPARE(lines.contains("RETR A.TXT\r\n"), replace);
            // The local spelling stays: the download writes into a.txt and makes no A.TXT next to
            // it.
            QCOMPARE(QDir(dir.filePath("Tree")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"a.txt"});
            QCOMPARE(readAll(dir.filePath("Tree/a.txt")), QByteArray(replace ? "remote" : "local"));
        }
    }

    // A full disk names its cause.
    void diskFullNamesTheCause()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.path());
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "CWD /E/T");
        ok(server, "SYST", "215 UNIX");
        listing(server, fileLine("big.bin", 1000));
        retr(server, "big.bin", QByteArray(1000, 'b'));
        ok(server, "CWD /E");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        addRow(*w, "T", "0", "drwxr-xr-x");
        {
            // The limit of 100 bytes is far below the 1000 of the file, so writing fails partway.
            // It holds for this block only, which covers the copy but not the log-in before it or
            // the checks after it.
            FileSizeLimit limit{100};
            // Without a working limit the download would simply succeed, so this is checked first.
            QVERIFY(limit.active());
            chooseFromMenu(*w, 0, w->folders()->DownloadFolder);
        }
        const QString part = QDir::toNativeSeparators(QFileInfo(dir.path()).canonicalFilePath() + "/T/.big.bin.part");
        QCOMPARE(dialogs.reports, QStringList{"Cannot download E/T/big.bin: Cannot write to file \"" + part + "\". File too large."});
        // The server sent the whole file and its 226, so the conversation is in order; the failure
        // is on the local side alone.
        QCOMPARE(conversationFault(server), QString());
        // What fitted waits in the part file; nothing under the file's own name.
        QCOMPARE(QDir(dir.filePath("T")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{".big.bin.part"});
    }

    // A local folder that cannot be read is named, counted and reported.
    void unreadableLocalFolder()
    {
        // This is declared before the temporary folder, so the folder is made and later removed
        // while the other user is in effect.
        const UnprivilegedUser user;  // root would read the folder anyway
        QVERIFY2(user.active(), qPrintable(user.error()));
        QTemporaryDir dir;
        writeFile(dir.filePath("U/ok.bin"), "ok");
        QVERIFY(QDir().mkpath(dir.filePath("U/locked")));
        // All rights are taken away, so the folder can be seen in its parent but not listed. The
        // script has no MKD for it.
        QVERIFY(QFile::setPermissions(dir.filePath("U/locked"), QFileDevice::Permissions()));
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.filePath("U"));
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "SYST", "215 UNIX");
        listing(server, "");
        ok(server, "MKD U", "257 created");
        ok(server, "CWD /E/U");
        stor(server, "ok.bin", 2);
        ok(server, "CWD /E");
        listing(server, "");
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        chooseFromMenu(*w, -1, w->folders()->UploadFolder);
        // The rights are given back before QTemporaryDir clears its contents at the end of the
        // test.
        QFile::setPermissions(dir.filePath("U/locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(dialogs.reports, QStringList{"1 entry was not copied: 1 unreadable folder (see the log)"});
        const QString locked = QDir::toNativeSeparators(QFileInfo(dir.filePath("U")).canonicalFilePath() + "/locked");
        QVERIFY2(logLines(*w).contains("Skipping " + locked + ": the folder cannot be read: Permission denied"), qPrintable(logLines(*w).join('\n')));
        QCOMPARE(conversationFault(server), QString());
    }

    // Names that are no text in the system's encoding are entries too: each is counted, none
    // is passed over.
    void undecodableLocalNames()
    {
        QTemporaryDir dir;
        const QByteArray up = QFile::encodeName(dir.filePath("Up"));
        writeFile(dir.filePath("Up/ok.txt"), "ok");
        QVERIFY(QDir().mkpath(dir.filePath("Up/sub")));
        // These bytes are not valid UTF-8, so a QString cannot carry them back to the file system
        // unchanged. The files are therefore made with open on the raw bytes, below a path encoded
        // beforehand.
        for (const QByteArray& name : {up + "/bad\xe9name.txt", up + "/sub/\xff\xfe.bin"}) {
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        DialogAnswers dialogs;
        dialogs.folders.push_back(dir.filePath("Up"));
        RecordingFtpServer server;
        scriptStart(server);
        ok(server, "SYST", "215 UNIX");
        listing(server, "");
        ok(server, "MKD Up", "257 created");
        ok(server, "CWD /E/Up");
        stor(server, "ok.txt", 2);
        // The subfolder is made but not entered, since its only file is left out.
        ok(server, "MKD sub", "257 created");
        ok(server, "CWD /E");
        listing(server, "");
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        chooseFromMenu(*w, -1, w->folders()->UploadFolder);
        QCOMPARE(conversationFault(server), QString());
        QCOMPARE(server.receivedData(), QList<QByteArray>{"ok"});
        QCOMPARE(dialogs.reports, QStringList{"2 entries were not copied: 2 local names that are no text (see the log)"});
        const QStringList log = logLines(*w);
        const QString canonicalUp = QDir::toNativeSeparators(QFileInfo(dir.filePath("Up")).canonicalFilePath());
        // The log writes the undecodable bytes as hexadecimal escapes, so the user can still tell
        // which file is meant.
        QVERIFY(log.contains("Skipping \"bad\\xe9name.txt\" in " + canonicalUp + ": the name is no text in the system's encoding"));
        QVERIFY(log.contains("Skipping \"\\xff\\xfe.bin\" in " + canonicalUp + "/sub: the name is no text in the system's encoding"));
        QVERIFY2(log.filter(QRegularExpression("; 2 skipped \\(see the log\\)$")).size() == 1, qPrintable(log.join('|')));
    }

    // A big local tree is scanned in slices with the event loop running between them: the
    // Abort the window takes there ends the copy before any command goes, and a whole scan
    // counts every entry of every slice, as one pass would.
    void scanOfABigTree_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("aborted during the scan") << true;
        QTest::newRow("scanned whole") << false;
    }
    void scanOfABigTree()
    {
        QFETCH(bool, abort);
        QTemporaryDir dir;
        writeFile(dir.filePath("Big/ok.bin"), "ok");
        const QByteArray big = QFile::encodeName(dir.filePath("Big"));
        // Two full slices and ten more entries, so the scan needs more than two slices and has to
        // give way to the event loop in between.
        const int unsafe = 2 * FolderCopy::ScanSlice + 10;
        for (int i = 0; i < unsafe; ++i) {
            const QByteArray name = big + "/bad\x01" + QByteArray::number(i).rightJustified(5, '0');
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        DialogAnswers dialogs;
        RecordingFtpServer server;
        if (abort) {
            // An aborted scan sends none of the copy's own commands. After the log-in comes only
            // the refresh, whose listing is the first on this connection and so asks SYST.
            ok(ok(server.reply("220 ready"), "USER xbox", "230 in"), "SYST", "215 UNIX");
        } else {
            scriptStart(server);
            ok(server, "SYST", "215 UNIX");
            listing(server, "");
            ok(server, "MKD Big", "257 created");
            ok(server, "CWD /E/Big");
            stor(server, "ok.bin", 2);
            ok(server, "CWD /E");
        }
        listing(server, "");
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = connectedWindow(FileManagerKind::Nexgen, server, dialogs);
        // The pointer and the paths are captured by value, so the task does not depend on this
        // function's temporaries.
        FolderTransfers* folders = w->folders();
        const QStringList paths{dir.filePath("Big")};
        GuardedTask::run([folders, paths] { return folders->uploadPaths(paths); });
        // Back in the event loop with the scan under way.
        QVERIFY(folders->running());
        // The one line is the USER of the log-in: the scan runs before the copy sends its PWD.
        QCOMPARE(server.lines().size(), 1);
        if (abort)
            click(w->suiButton18);
        awaitHandlers();
        QCOMPARE(conversationFault(server), QString());
        const QStringList log = logLines(*w);
        if (abort) {
            QCOMPARE(dialogs.reports, QStringList());
            // The lines of the refresh follow, so only the first two are compared.
            QCOMPARE(log.mid(0, 2), (QStringList{"Copy aborted", "Stopped after 0 files, 0 bytes"}));
            return;
        }
        QCOMPARE(server.receivedData(), QList<QByteArray>{"ok"});
        // The placeholder %1 stands twice in the text and is filled in both places by the one
        // argument. FolderCopy::count formats the number in the same way as the report.
        QCOMPARE(dialogs.reports, QStringList{QString("%1 entries were not copied: %1 unsafe names (see the log)").arg(FolderCopy::count(unsafe))});
        const QString here = QDir::toNativeSeparators(QFileInfo(dir.filePath("Big")).canonicalFilePath());
        QCOMPARE(log.filter("Skipping unsafe name").size(), FolderCopy::SkipLinesPerFolder);
        // The closing line has to give the sum of all slices less the names shown. A count that
        // started anew with each slice would not match it.
        QVERIFY2(log.contains(QString("... and %1 more unsafe names in %2").arg(FolderCopy::count(unsafe - FolderCopy::SkipLinesPerFolder), here)),
                 qPrintable(log.join('\n')));
        QVERIFY2(log.filter(QRegularExpression(QString("^Copied 1 file, 2 bytes in .*; %1 skipped \\(see the log\\)$").arg(FolderCopy::count(unsafe)))).size() == 1,
                 qPrintable(log.join('\n')));
    }

    void texts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Sizes use decimal units with three significant digits: 65536 gives 65.5 KB. 999999 would
        // round to 1000 KB and so moves on to 1.00 MB.
        QTest::newRow("0") << qint64(0) << "0 bytes";
        QTest::newRow("1") << qint64(1) << "1 byte";
        QTest::newRow("999") << qint64(999) << "999 bytes";
        QTest::newRow("1000") << qint64(1000) << "1.00 KB";
        QTest::newRow("65536") << qint64(65536) << "65.5 KB";
        QTest::newRow("999999") << qint64(999999) << "1.00 MB";
        QTest::newRow("4.21 GB") << qint64(4210000000) << "4.21 GB";
    }
    void texts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FolderCopy::formatBytes(bytes), text);
    }
    void summaryAndRate()
    {
        // The fields are files, bytes and milliseconds, then two flags. 4210000000 bytes in 61 s
        // are about 69.0 million a second. In the next check 5 bytes in 0.4 s are 12.5 a second
        // and show as 12.
        QCOMPARE(FolderCopy::summaryLine({312, 4210000000, 61000, false, false}), QString("Copied 312 files, 4.21 GB in 61 s, 69.0 MB/s"));
        QCOMPARE(FolderCopy::summaryLine({1, 5, 400, false, false}), QString("Copied 1 file, 5 bytes in 0.40 s, 12 bytes/s"));
        FolderCopy::Summary skipped{312, 4210000000, 61000, false, false};
        // The counts by kind and the total are separate fields: the summary line shows the total
        // and the report lists the kinds, so a test has to set both, here 2 + 1 = 3.
        skipped.skips[size_t(FolderCopy::Skip::UnsafeName)] = 2;
        skipped.skips[size_t(FolderCopy::Skip::Link)] = 1;
        skipped.skipped = 3;
        QCOMPARE(FolderCopy::summaryLine(skipped), QString("Copied 312 files, 4.21 GB in 61 s, 69.0 MB/s; 3 skipped (see the log)"));
        QCOMPARE(FolderCopy::skipReport(skipped), QString("3 entries were not copied: 2 unsafe names, 1 link (see the log)"));
        FolderCopy::Summary stopped{12, 300000000, 61000, true, false};
        stopped.stopped = true;
        stopped.partName = "big.iso";
        stopped.partBytes = 2000000000;
        stopped.partSize = 4000000000;
        // The bytes of the unfinished file are included: 0.30 + 2.00 = 2.30 GB. Both of its
        // figures are in GB, so the unit is written once.
        QCOMPARE(FolderCopy::summaryLine(stopped), QString("Stopped after 12 files, 2.30 GB (one file partly: big.iso, 2.00 of 4.00 GB)"));
        stopped.partBytes = 900000;
        // 300000000 + 900000 bytes round to 301 MB. The part and the whole now have different
        // units, so each shows its own.
        QCOMPARE(FolderCopy::summaryLine(stopped), QString("Stopped after 12 files, 301 MB (one file partly: big.iso, 900 KB of 4.00 GB)"));
        // The arguments are bytes done, bytes in all and milliseconds. 50 MB in one second leave
        // 100 MB, which take 2 s more; in the next check 199 MB at 1 MB/s take 199 s, or 3 min 19
        // s.
        QCOMPARE(FolderTransfers::rateText(50000000, 150000000, 1000), QString("50.0 MB/s, 2 s left"));
        QCOMPARE(FolderTransfers::rateText(1000000, 200000000, 1000), QString("1.00 MB/s, 3 min 19 s left"));
        // With no time gone there is no rate to divide by, so a word takes its place.
        QCOMPARE(FolderTransfers::rateText(0, 100, 0), QString("Starting"));
    }

    // One way of showing a time, in the copies' tooltips and in the desktop's notices.
    void durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 s";
        QTest::newRow("59") << qint64(59) << "59 s";
        QTest::newRow("60") << qint64(60) << "1 min 00 s";
        // 545 s are 9 * 60 + 5, and the smaller unit is padded to two digits. From an hour on the
        // seconds are dropped: 7385 s are 2 h, 3 min and 5 s and show as "2 h 03 min".
        QTest::newRow("545") << qint64(545) << "9 min 05 s";
        QTest::newRow("3599") << qint64(3599) << "59 min 59 s";
        QTest::newRow("3600") << qint64(3600) << "1 h 00 min";
        QTest::newRow("7385") << qint64(7385) << "2 h 03 min";
    }
    void durations()
    {
        QFETCH(qint64, seconds);
        // QTEST compares with the column named "text" directly, so that column needs no QFETCH.
        QTEST(FolderTransfers::durationText(seconds), "text");
    }
};

// Supplies main with a QApplication, which the windows and menus need. The class is declared in
// this source file, so its moc output has to be included after it.
QTEST_MAIN(FileManagerFoldersTest)
#include "test_file_manager_folders.moc"
