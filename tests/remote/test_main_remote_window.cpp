// Mouse events go through the window, as a user's do: they reach whatever lies under the
// pointer, and a right button press brings up the context menu.
#define QTEST_QPA_MOUSE_HANDLING

#include "about/about_window.h"
#include "app/application.h"
#include "filemanager/file_manager_window.h"
#include "platform/dialogs.h"
#include "settings/settings_file.h"
#include "skin/skin.h"
#include "fixtures/recording_http_server.h"
#include "remote/log_viewer_window.h"
#include "remote/main_remote_window.h"
#include "remote/update_page_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Takes the place of the dialogs, so that a test can read what the user would have been shown and
// choose the answers. The handler is registered by its address and its functions capture this
// object, so it must stay where it was built while it is registered. The test class keeps it
// behind a pointer for that reason.
struct Answers {
    QStringList reports;
    QStringList messages;
    // Where "Save Local Log to File" saves; the dialog is cancelled when it is empty.
    QString saveAs;
    // A request is recorded before it is answered, so a cancelled save counts here too.
    QList<Dialogs::SaveFileRequest> saveRequests;
    Dialogs::Handler handler;
    Answers()
    {
        handler.failureReport = [this](const QString& text) { reports << text; };
        handler.messageBox = [this](const QString& text) { messages << text; };
        // Returning no value stands for Cancel, and a path stands for the file the user picked.
        handler.saveFile = [this](const Dialogs::SaveFileRequest& r) -> std::optional<QString> {
            saveRequests << r;
            if (saveAs.isEmpty())
                return std::nullopt;
            return saveAs;
        };
        Dialogs::setHandler(&handler);
    }
    // The handler is a member of this object, so it has to be taken back before it goes.
    ~Answers() { Dialogs::setHandler(nullptr); }
};

// Runs the body with the working directory switched to a fresh temporary folder.
class InTemporaryFolder
{
public:
    // The folder exists before this body runs, because members are built before it. The earlier
    // working directory is read before the switch, or there would be nothing to go back to.
    InTemporaryFolder() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    // Leaves the folder first: the members are destroyed after this body, and QTemporaryDir then
    // removes the folder from disk.
    ~InTemporaryFolder() { QDir::setCurrent(m_previous); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// A file that cannot be opened gives the text "<missing>", not an empty array. A test that expects
// an empty file therefore fails when the file was never written.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Clicks are sent to the window, so the widget's centre is given in the window's coordinates. The
// point hits the widget only if nothing lies over it there.
QPoint centreIn(QWidget* window, QWidget* widget)
{
    return widget->mapTo(window, widget->rect().center());
}

} // namespace

// Each test gets a window and a set of dialog answers of its own from init(), and cleanup()
// removes both. Tests reach the controls as a user would, through click(), chooseFromMenu() and
// use(). Checks inside those helpers only return from the helper when they fail: the failure is
// recorded, but the calling test runs on.
class MainRemoteWindowTest : public QObject
{
    Q_OBJECT

    MainRemoteWindow* w = nullptr;
    std::unique_ptr<Answers> answers;

    // Gives null when no popup is open and also when the open one is of another kind, such as the
    // edit menu of a text field.
    SuiPopupMenu* shownPopupMenu() const { return qobject_cast<SuiPopupMenu*>(QApplication::activePopupWidget()); }

    // The pointer moves onto the closed bar and stays over the panel.
    void openSidePanel()
    {
        SuiSideChannel* panel = w->suiSideChannel1;
        // The closed bar is 10 pixels wide and starts at (1, 23), so (5, 150) is in its middle, at
        // (6, 173) in the window. The cursor itself is moved as well as the event sent: without it
        // the later pointer checks would find the pointer elsewhere and close the panel again.
        QCursor::setPos(panel->mapToGlobal(QPoint(5, 150)));
        QTest::mouseMove(w, panel->mapTo(w, QPoint(5, 150)));
        QTRY_VERIFY_WITH_TIMEOUT(panel->isOpen(), 30000);
    }

    void click(QAbstractButton* button)
    {
        // The buttons in the side panel have no visible area while it is closed, and a click at
        // their place would reach whatever is there instead. The panel is therefore opened first,
        // and the button's centre is worked out after that.
        if (button->window() == w && w->suiSideChannel1->isAncestorOf(button))
            openSidePanel();
        QTest::mouseClick(w, Qt::LeftButton, {}, centreIn(w, button));
    }

    // Right-clicks the window at pos and chooses the item from the menu that comes up.
    void chooseFromMenu(QAction* item, QPoint pos = QPoint(250, 10))
    {
        // The default point (250, 10) lies above all the frames and the panel, which start at y =
        // 23 or lower, so no control takes the click.
        QTest::mouseClick(w, Qt::RightButton, {}, pos);
        // The popup is read right after the click, so the menu has to come up while the click is
        // handled, not later.
        SuiPopupMenu* menu = shownPopupMenu();
        QVERIFY(menu);
        QCOMPARE(menu, w->suiPopupMenu1);
        // The second click goes to the menu's own window, which has to be on screen before it can
        // take one.
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // The item must belong to this menu, since its place is asked of the menu and given in the
        // menu's coordinates.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        // Waits until the menu is gone, so that the next click of the test does not land in a
        // popup that is still closing.
        QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 30000);
    }

    // The object of the given name: a button of the window or an item of its menu.
    void use(const QString& name)
    {
        // Menu items are looked up first, and a name that is not among them is taken for a button.
        // The name has to exist in one of the two, as click() uses the button without checking it.
        if (QAction* item = w->suiPopupMenu1->item(name))
            chooseFromMenu(item);
        else
            click(w->findChild<QAbstractButton*>(name));
    }

private slots:
    void initTestCase()
    {
        configureApplication(*qApp);
        // Quick slides; the pointer check keeps its period unless a test shortens it.
        SuiSideChannel::setTiming(1, 500);
    }

    // The answers are in place before the window is built, so that a dialog raised while it is
    // built or shown is recorded rather than opened. Form1 is set to the same window because the
    // program's code reaches the main window through it.
    void init()
    {
        answers = std::make_unique<Answers>();
        w = Form1 = new MainRemoteWindow();
        w->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    void cleanup()
    {
        // A test that failed halfway can leave a menu open, and an open popup would take the mouse
        // input of the next test.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // The window goes before the answers, so anything it reports on its way out still finds a
        // handler. The slide timing belongs to the class and not to one panel, so a shortened
        // period is put back for the next test.
        delete w;
        w = Form1 = nullptr;
        answers.reset();
        SuiSideChannel::setTiming(1, 500);
    }

    // Positions count from the parent, not from the window. The log, for example, is at (8, 16) in
    // its frame at (192, 128), which puts it at (200, 144) in the window, in line with the address
    // field at x = 200. The text column is compared for buttons and frames alone, so it stays
    // empty for the other widgets.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");  // in its parent
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("notes frame") << "suiGroupBox8" << QRect(16, 32, 169, 265) << "Notes" << "";
        QTest::newRow("notes") << "suiMemo1" << QRect(24, 48, 153, 241) << "" << "";
        QTest::newRow("address frame") << "suiGroupBox3" << QRect(192, 32, 169, 41) << "XBOX IP Address" << "";
        QTest::newRow("address") << "Edit1" << QRect(200, 48, 153, 19) << "" << "Enter your XBOX Address Here";
        QTest::newRow("connect frame") << "suiGroupBox2" << QRect(192, 80, 169, 41) << "Connect/Disconnect" << "";
        QTest::newRow("connect") << "suiButton7" << QRect(200, 96, 153, 19) << "Connect"
                                 << "If only the XBOX Address is filled in it will only connect to neXgen, if all of them are filled in it will connect to EvoX.";
        QTest::newRow("log frame") << "suiGroupBox4" << QRect(192, 128, 169, 209) << "Local Log File" << "";
        QTest::newRow("log") << "Memo1" << QRect(8, 16, 153, 185) << "" << "This is the log file.";
        QTest::newRow("panel closed") << "suiSideChannel1" << QRect(1, 23, 10, 331) << "" << "";
        QTest::newRow("panel frame") << "suiGroupBox1" << QRect(16, 32, 145, 265) << "" << "";
        QTest::newRow("web view") << "HTTP" << QRect(64, 192, 52, 6) << "" << "";
        QTest::newRow("show log") << "suiButton1" << QRect(24, 24, 129, 27) << "Show Log File" << "Shows the neXgen log file.";
        QTest::newRow("off") << "suiButton2" << QRect(24, 56, 129, 27) << "Turn XBOX Off" << "Turns the XBOX off.";
        QTest::newRow("reboot") << "suiButton3" << QRect(24, 88, 129, 27) << "Reboot XBOX" << "Reboots the XBOX";
        QTest::newRow("eject") << "suiButton5" << QRect(24, 120, 129, 27) << "Eject DVD Tray" << "Ejects the DVD tray.";
        QTest::newRow("close tray") << "suiButton6" << QRect(24, 152, 129, 27) << "Close DVD Tray" << "Closes the DVD tray.";
        QTest::newRow("nexgen ftp") << "suiButton9" << QRect(24, 184, 129, 27) << "Open neXgen FTP" << "";
        QTest::newRow("evox ftp") << "suiButton8" << QRect(24, 216, 129, 27) << "Open EvoX Utilities" << "";
        QTest::newRow("updates") << "suiButton10" << QRect(24, 248, 129, 27) << "Check for Updates" << "";
        QTest::newRow("about") << "suiButton4" << QRect(24, 280, 129, 27) << "About Remote" << "";
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        auto* widget = w->findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(widget->toolTip(), toolTip);
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), text);
        // A frame has a bold font exactly when it has a title. "panel frame" is the row without
        // one, so its font must not be bold.
        if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
            QCOMPARE(frame->title(), text);
            QCOMPARE(frame->font().bold(), !text.isEmpty());
        }
    }

    void fontsAndStacking()
    {
        QVERIFY(w->suiMemo1->font().bold());
        QVERIFY(!w->Memo1->font().bold());
        QVERIFY(w->suiButton10->font().bold());
        QVERIFY(!w->suiButton9->font().bold());
        QCOMPARE(w->Memo1->parentWidget(), w->suiGroupBox4);
        // The web view is entirely covered by "Open neXgen FTP".
        openSidePanel();
        QWidget* body = w->suiSideChannel1->body();
        // The web view spans x 64 to 115 and y 192 to 197, the button x 24 to 152 and y 184 to
        // 210. Lying inside is not enough, since the button must also be the upper one: childAt()
        // returns the topmost child at a point, asked here at two corners and the centre.
        QVERIFY(w->suiButton9->geometry().contains(w->HTTP->geometry()));
        for (QPoint p : {w->HTTP->geometry().topLeft(), w->HTTP->geometry().bottomRight(), w->HTTP->geometry().center()})
            QCOMPARE(body->childAt(p), w->suiButton9);
        // The open panel lies over the notes.
        QVERIFY(w->suiSideChannel1->isAncestorOf(w->childAt(QPoint(100, 150))));
    }

    void notesText()
    {
        // The blanks at the line ends and the spelling are part of the text being compared. There
        // are 22 lines, counting the empty one between the two notes.
        const QStringList expected = {
            "1. If the EvoX ", "dashboard is ", "running you can only ", "use the ", "'Execute XBE' feature. ",
            "Obviously because ", "EvoX ", "doesn't have a HTTP ", "server.", "", "2. If the neXgen ",
            "dashboard is ", "running, you can use ", "both ", "features, but will only ", "be able to ",
            "view the files, not ", "execute them ", "becasue neXgen's FTP ", "server ", "doesnt have that ",
            "command."};
        QCOMPARE(w->suiMemo1->lines(), expected);
        QCOMPARE(w->suiMemo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(w->suiMemo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // Enter adds no line to the notes; the log pane takes it.
        w->suiMemo1->setFocus();
        QTest::keyClick(w->suiMemo1, Qt::Key_Return);
        // Still the 22 lines of the list above, so the key press changed nothing.
        QCOMPARE(w->suiMemo1->lines().size(), 22);
        QCOMPARE(w->Memo1->toPlainText(), QString());
        QCOMPARE(w->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(w->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    // Each command: one GET for the address as typed with the page appended, then its log line.
    void commands_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("typedAfterAddress");  // appended to "127.0.0.1:PORT"
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("logLine");
        // Button and menu item of a command share one entry, which keeps their expected results
        // equal. The loop below turns the five entries into ten rows. Connect has an empty line
        // because a successful connection logs nothing.
        const struct {
            const char* button;
            const char* item;
            const char* path;
            const char* line;
        } commands[] = {
            {"suiButton2", "urnOffXBOX1", "/poweroff.html", "XBOX Turned Off - Lost Connection"},
            {"suiButton3", "RebootXBOX1", "/reboot.html", "Rebooting XBOX - Lost Connection"},
            {"suiButton5", "EjectDVDTray1", "/trayeject.html", "XBOX DVD Tray Ejected"},
            {"suiButton6", "CloseDVDTray1", "/trayclose.html", "XBOX DVD Tray Closed"},
            {"suiButton7", "Connect1", "/", ""},
        };
        for (const auto& c : commands) {
            QTest::addRow("%s", c.button) << c.button << "" << QByteArray(c.path) << c.line;
            QTest::addRow("%s", c.item) << c.item << "" << QByteArray(c.path) << c.line;
        }
        // The page is appended to what was typed without tidying the slashes: an address ending in
        // "/" plus "/poweroff.html" asks for "//poweroff.html".
        QTest::newRow("trailing slash kept") << "suiButton2" << "/" << QByteArray("//poweroff.html")
                                             << "XBOX Turned Off - Lost Connection";
        QTest::newRow("folder in the address") << "suiButton6" << "/cgi" << QByteArray("/cgi/trayclose.html")
                                               << "XBOX DVD Tray Closed";
        // A pasted address often brings a blank along.
        QTest::newRow("blank after the address") << "suiButton2" << " " << QByteArray("/poweroff.html")
                                                 << "XBOX Turned Off - Lost Connection";
    }
    void commands()
    {
        QFETCH(QString, control);
        QFETCH(QString, typedAfterAddress);
        QFETCH(QByteArray, path);
        QFETCH(QString, logLine);
        RecordingHttpServer server;
        for (const QString& address : {server.address() + typedAfterAddress, "http://" + server.address() + typedAfterAddress}) {
            // The server and the pane outlive one pass of the loop, so both are emptied to let the
            // counts and the text start from nothing.
            server.clear();
            w->Memo1->clear();
            QTest::keyClicks(w->Edit1, address);
            use(control);
            // Logged once the console took the request.
            QVERIFY(server.waitForRequests(1));
            // In an empty pane a logged line ends with a line break, hence the "\n". For Connect
            // the expected text is empty, which holds at once.
            QTRY_COMPARE_WITH_TIMEOUT(w->Memo1->toPlainText(), logLine.isEmpty() ? QString() : logLine + "\n", 30000);
            QCOMPARE(server.requestLines(), QList<QByteArray>{"GET " + path});
            // The host sent along is the bare address with its port, also when the scheme, a
            // folder or a blank was typed with it.
            QCOMPARE(server.requests()[0].host, server.address().toLatin1());
            // One click must cause one request. A second one would come later than the first, so
            // the server is watched for another 50 ms.
            QVERIFY(!server.anyRequestWithin(50));
            // keyClicks() adds to what the field holds, so the second address would be typed
            // behind the first without this.
            w->Edit1->clear();
        }
        QCOMPARE(answers->reports, QStringList());
    }

    // A command that nobody takes says so; one without an address asks for it and sends nothing.
    void commandWithNoConsole_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("line");
        QTest::newRow("empty address") << "" << "Type the console's address first.";
        QTest::newRow("blank address") << "  " << "Type the console's address first.";
        // The row counts on port 1 of this machine having no listener, so that the connection is
        // refused.
        QTest::newRow("nobody listening") << "127.0.0.1:1" << "No answer from 127.0.0.1:1";
    }
    void commandWithNoConsole()
    {
        QFETCH(QString, address);
        QFETCH(QString, line);
        w->Edit1->setText(address);
        // Both kinds of command are pressed. Connect logs nothing when it succeeds, but it does
        // log its line when it fails, so the same line appears twice.
        click(w->suiButton3);
        click(w->suiButton7);
        QTRY_COMPARE_WITH_TIMEOUT(w->HTTP->pendingRequests(), 0, 30000);
        // The empty third entry comes from the line break that ends the second line.
        QTRY_COMPARE_WITH_TIMEOUT(w->Memo1->lines(), QStringList({line, line, ""}), 30000);
        QCOMPARE(answers->reports, QStringList());
    }

    void addressRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("report");
        // The reports quote the address with the page already appended, since the joined address
        // is what gets refused.
        QTest::newRow("local file") << "file:///etc" << "Unsupported address \"file:///etc/poweroff.html\": only http and https pages can be requested.";
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << "Unsupported address \"ftp://127.0.0.1/poweroff.html\": only http and https pages can be requested.";
        QTest::newRow("bad port") << "127.0.0.1:99999" << "Invalid address \"127.0.0.1:99999/poweroff.html\"";
    }
    void addressRefusedAtOnce()
    {
        QFETCH(QString, address);
        QFETCH(QString, report);
        // A line that is already there shows that a refusal neither adds to the log nor clears it.
        w->Memo1->appendLine("earlier");
        w->Edit1->setText(address);
        click(w->suiButton2);
        // Compared without waiting: the refusal has to be reported while the click is being
        // handled, before any request is pending.
        QCOMPARE(answers->reports, QStringList{report});
        QCOMPARE(w->Memo1->lines(), QStringList({"earlier", ""}));
        QCOMPARE(w->HTTP->pendingRequests(), 0);
    }

    // A pane whose text does not end in a line break gets the break before the new line and none
    // after it. "typed" becomes "typed\nXBOX DVD Tray Ejected", which again has no break at its
    // end, so the next line is added in the same way.
    void logLineAfterTypedTextStartsANewLine()
    {
        RecordingHttpServer server;
        w->Edit1->setText(server.address());
        w->Memo1->setFocus();
        QTest::keyClicks(w->Memo1, "typed");
        click(w->suiButton5);
        QVERIFY(server.waitForRequests(1));
        QTRY_COMPARE_WITH_TIMEOUT(w->Memo1->toPlainText(), QString("typed\nXBOX DVD Tray Ejected"), 30000);
        click(w->suiButton6);
        // The server is not cleared in between, so the second command brings its count to 2.
        QVERIFY(server.waitForRequests(2));
        QTRY_COMPARE_WITH_TIMEOUT(w->Memo1->toPlainText(), QString("typed\nXBOX DVD Tray Ejected\nXBOX DVD Tray Closed"), 30000);
    }

    // Shift+Enter breaks the line as Enter does: what follows is a line of its own.
    void typedLineBreakWithShift()
    {
        w->Edit1->setText("127.0.0.1:1");
        w->Memo1->setFocus();
        QTest::keyClicks(w->Memo1, "typed");
        // In a Qt text edit, Shift+Return puts in a line separator character instead of starting a
        // new paragraph. The pane has to count it as a line break: the logged line then follows
        // directly and ends with a break, and the separator comes out as "\r\n".
        QTest::keyClick(w->Memo1, Qt::Key_Return, Qt::ShiftModifier);
        click(w->suiButton5);
        QTRY_COMPARE_WITH_TIMEOUT(w->Memo1->textWithCrLf(), QString("typed\r\nNo answer from 127.0.0.1:1\r\n"), 30000);
    }

    // Lines held back for one screen update go in as appended one by one, also when the user
    // typed into the pane before they did.
    void deferredLines_data()
    {
        // Where the breaks go is settled when the lines go in, not when they are handed over. In
        // "typed meanwhile", "a" is handed over to an empty pane, then "x" is typed. The pane now
        // ends without a break, so the result is "x\na\nb". With Return typed after "typed", the
        // text ends in a break and each line brings its own: "typed\na\nb\n".
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty pane") << "" << "" << "a\nb\n";
        QTest::newRow("typed line without break") << "typed" << "" << "typed\na\nb";
        QTest::newRow("typed meanwhile") << "" << "x" << "x\na\nb";
        QTest::newRow("line break typed meanwhile") << "typed" << "\n" << "typed\na\nb\n";
    }
    void deferredLines()
    {
        QFETCH(QString, before);
        QFETCH(QString, typedMeanwhile);
        QFETCH(QString, shown);
        w->Memo1->setPlainText(before);
        w->Memo1->setFocus();
        // setPlainText() leaves the cursor at the start, where the typed text would end up in
        // front of the existing one.
        w->Memo1->moveCursor(QTextCursor::End);
        w->Memo1->appendDeferred("a");
        // The row's "\n" stands for a press of the Return key, so it is sent as that key and not
        // as a character.
        if (typedMeanwhile == "\n")
            QTest::keyClick(w->Memo1, Qt::Key_Return);
        else
            QTest::keyClicks(w->Memo1, typedMeanwhile);
        // Handed over before the event loop has run again, so "a" and "b" are both held back when
        // the pane is updated.
        w->Memo1->appendDeferred("b");
        QTRY_COMPARE_WITH_TIMEOUT(w->Memo1->toPlainText(), shown, 30000);
    }

    void saveLocalLog()
    {
        // Two separate folders: this one is the working folder, where nothing may appear, and the
        // other is the one the user picks.
        InTemporaryFolder folder;
        QTemporaryDir chosen;
        // Asked where, proposed in the download folder; nothing written in the working folder.
        chooseFromMenu(w->SaveLocalLogtoFile1);
        // The path to save to is still empty, so this first dialog is cancelled. It is counted all
        // the same, but it leads to no message and no file.
        QCOMPARE(answers->saveRequests.size(), 1);
        QCOMPARE(answers->saveRequests[0].proposedName, QString("locallog.txt"));
        QCOMPARE(answers->saveRequests[0].folder, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        QCOMPARE(answers->messages, QStringList());
        QVERIFY(!QFile::exists(folder.path("locallog.txt")));

        const QString file = chosen.filePath("my log.txt");
        answers->saveAs = file;
        chooseFromMenu(w->SaveLocalLogtoFile1);
        // Saving an empty log still creates the file. An absent one would read as "<missing>".
        QCOMPARE(fileBytes(file), QByteArray());
        QCOMPARE(answers->messages, QStringList{"Local Log saved to file " + file});

        w->Memo1->appendLine("XBOX Turned Off - Lost Connection");
        // insertPlainText() writes at the cursor, so the cursor is moved behind the logged line
        // first.
        w->Memo1->moveCursor(QTextCursor::End);
        w->Memo1->insertPlainText(QString::fromUtf8("caf\u00e9\u00a0"));  // a no-break space too
        w->Memo1->appendLine("Rebooting XBOX - Lost Connection");
        chooseFromMenu(w->SaveLocalLogtoFile1);
        // The file is written with one byte per character and "\r\n" between lines: the accented
        // letter is E9 and the no-break space stays A0 instead of turning into a plain blank. The
        // inserted text had no break at its end, so the last line was added after a break and the
        // file ends without one. The new content replaces the empty file of the save before.
        QCOMPARE(fileBytes(file), QByteArray("XBOX Turned Off - Lost Connection\r\ncaf\xe9\xa0\r\nRebooting XBOX - Lost Connection"));
        QCOMPARE(answers->messages.size(), 2);
        // The next save starts where this one went.
        QCOMPARE(answers->saveRequests.last().folder, chosen.path());
        QCOMPARE(answers->reports, QStringList());
    }

    void saveLocalLogFailures_data()
    {
        QTest::addColumn<bool>("fullDisk");  // else a folder stands where the file should be
        QTest::addColumn<QString>("report");
        QTest::newRow("cannot create") << false << "Cannot create file <folder>/locallog.txt.";
        QTest::newRow("write fails") << true << "Stream write error.";
    }
    void saveLocalLogFailures()
    {
        QFETCH(bool, fullDisk);
        QFETCH(QString, report);
        InTemporaryFolder folder;
        // On Linux /dev/full can be opened for writing, but each write to it fails as on a full
        // disk. The link therefore lets the file open and makes the writing fail.
        if (fullDisk)
            QVERIFY(QFile::link("/dev/full", folder.path("locallog.txt")));
        else
            QVERIFY(QDir().mkdir(folder.path("locallog.txt")));
        // The log needs some content, since with nothing to write the full disk would not be
        // noticed.
        w->Memo1->appendLine("kept");
        answers->saveAs = folder.path("locallog.txt");
        chooseFromMenu(w->SaveLocalLogtoFile1);
        // The temporary folder has a new name in each run, so its path is filled in here. The row
        // for the failed write has no placeholder and stays as it is.
        report.replace("<folder>", QFileInfo(folder.path("x")).absolutePath());
        QCOMPARE(answers->reports, QStringList{report});
        QCOMPARE(answers->messages, QStringList());
        // A failed save must leave the log in the pane untouched.
        QCOMPARE(w->Memo1->toPlainText(), QString("kept\n"));
    }

    void saveSettingsWritesTheAddress()
    {
        // The settings used below are reached through this call, which init() does not make
        // itself.
        w->formCreate();
        const QString path = w->settings()->path();
        QCOMPARE(path, QCoreApplication::applicationDirPath() + "/nexgenhttp.ini");
        // The settings file lies beside the test program and not in a temporary folder, so a file
        // from earlier use may be there. Its bytes are read before the save changes them.
        const QByteArray before = QFile::exists(path) ? fileBytes(path) : QByteArray();
        const bool existed = QFile::exists(path);
        w->Edit1->setText("192.168.0.10");
        chooseFromMenu(w->SaveSettings1);
        QVERIFY(fileBytes(path).contains("xboxip=192.168.0.10\r\n"));
        // A second window that has only run formCreate() can know the address from the file alone,
        // which proves that it is read back and not just written.
        MainRemoteWindow second;
        second.formCreate();
        QCOMPARE(second.Edit1->text(), QString("192.168.0.10"));
        QCOMPARE(answers->reports, QStringList());
        QCOMPARE(answers->messages, QStringList());
        // Success is told by a line in the log pane, not by a message box.
        QCOMPARE(w->Memo1->lines(), QStringList({"Settings saved", ""}));
        // Puts the folder back as it was: the earlier bytes if there was a file, no file
        // otherwise.
        if (existed) {
            QFile restore(path);
            QVERIFY(restore.open(QIODevice::WriteOnly | QIODevice::Truncate));
            restore.write(before);
        } else {
            QFile::remove(path);
        }
    }

    // Most of the windows can be reached in two ways, so both the button and the menu item have a
    // row. The update and about windows have a button alone.
    void showsTheOtherWindows_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("window");
        QTest::newRow("Show Log File") << "suiButton1" << "Form2";
        QTest::newRow("Show Log") << "ShowLog1" << "Form2";
        QTest::newRow("Open neXgen FTP") << "suiButton9" << "Form5";
        QTest::newRow("neXgen FTP") << "neXgenFTP1" << "Form5";
        QTest::newRow("Open EvoX Utilities") << "suiButton8" << "Form4";
        QTest::newRow("Evo-X FTP") << "EvoXFTP1" << "Form4";
        QTest::newRow("Check for Updates") << "suiButton10" << "Form10";
        QTest::newRow("About Remote") << "suiButton4" << "Form6";
    }
    void showsTheOtherWindows()
    {
        QFETCH(QString, control);
        QFETCH(QString, window);
        // init() builds the main window only, so the others are created here and stored in the
        // globals through which the main window's handlers find them. The file manager class
        // serves twice, told apart by its kind.
        Form2 = new LogViewerWindow(w);
        Form5 = new FileManagerWindow(FileManagerKind::Nexgen, w);
        Form4 = new FileManagerWindow(FileManagerKind::Evox, w);
        Form6 = new AboutWindow(w);
        Form10 = new UpdatePageWindow(w);
        const QList<SkinnedWindow*> others = {Form2, Form5, Form4, Form6, Form10};
        use(control);
        // All five windows are checked, so showing an extra one fails the test just as showing the
        // wrong one does.
        for (SkinnedWindow* other : others)
            QCOMPARE(other->isVisible(), other->objectName() == window);
        // The page windows load nothing until their own button is pressed.
        QVERIFY(!Form2->HTTP->engineView());
        QVERIFY(!Form10->Update->engineView());
        QCOMPARE(answers->reports, QStringList());
        // The windows are deleted before cleanup() deletes the main window they were given. The
        // globals are then emptied so that later tests do not follow pointers to deleted windows.
        for (SkinnedWindow* other : others)
            delete other;
        Form2 = nullptr;
        Form4 = Form5 = nullptr;
        Form6 = nullptr;
        Form10 = nullptr;
    }

    void exitRemoteRunsTheExitAction()
    {
        int exits = 0;
        // Replaces the action that "Exit Remote" runs, so the test program goes on and the runs
        // can be counted. The counter is captured by reference and is gone once this test returns,
        // so the action must not run after that.
        w->setExitAction([&exits] { ++exits; });
        chooseFromMenu(w->ExitRemote1);
        QCOMPARE(exits, 1);
    }

    void popupMenuItems()
    {
        // The two lists run in step, one entry per item in menu order. The object names matter
        // beyond this test, because use() and the command rows find the items by them.
        QStringList captions, names;
        for (QAction* a : w->suiPopupMenu1->actions()) {
            captions << a->text();
            names << a->objectName();
            QVERIFY(!a->isSeparator());
        }
        QCOMPARE(captions, QStringList({"Connect", "Save Settings", "Show Log", "Save Local Log to File", "Reboot XBOX",
                                        "Turn Off XBOX", "Eject DVD Tray", "Close DVD Tray", "neXgen FTP", "Evo-X FTP",
                                        "Exit Remote"}));
        QCOMPARE(names, QStringList({"Connect1", "SaveSettings1", "ShowLog1", "SaveLocalLogtoFile1", "RebootXBOX1",
                                     "urnOffXBOX1", "EjectDVDTray1", "CloseDVDTray1", "neXgenFTP1", "EvoXFTP1",
                                     "ExitRemote1"}));
    }

    void popupMenuOpensEverywhereButInTextFields()
    {
        openSidePanel();
        // Pinned, the panel stays open although the clicks below also go to places outside it.
        // Unpinned, it could close in the middle of the list and the clicks on its contents would
        // miss.
        w->suiSideChannel1->pinButton()->setChecked(true);
        const struct {
            QWidget* target;
            bool ownMenu;
        } places[] = {
            {w->titleBar(), true},
            {w->suiGroupBox3, true},
            {w->suiGroupBox4, true},
            {w->suiButton7, true},
            {w->suiButton2, true},
            {w->suiGroupBox1, true},
            {w->suiSideChannel1, true},
            {w->Edit1, false},
            {w->Memo1, false},
        };
        // False in the table means that the text field shows an edit menu of its own. Some popup
        // must come up in either case, and what differs is whether it is the window's menu.
        for (const auto& place : places) {
            // Frames are hit beside their contents, the panel in its header.
            QPoint pos = centreIn(w, place.target);
            // The point (3, 20) is left of everything in the frame. For the address frame at (192,
            // 32) it gives (195, 52), while the address field starts at x = 200.
            if (qobject_cast<QGroupBox*>(place.target))
                pos = place.target->mapTo(w, QPoint(3, 20));
            else if (place.target == w->suiSideChannel1)
                pos = place.target->mapTo(w, QPoint(100, 8));
            // (100, 8) in the panel is above its buttons, which start at y = 24, and left of the
            // pin button, which starts at x = 165.
            QTest::mouseClick(w, Qt::RightButton, {}, pos);
            QWidget* popup = QApplication::activePopupWidget();
            QVERIFY2(popup, qPrintable(place.target->objectName()));
            QVERIFY2((popup == w->suiPopupMenu1) == place.ownMenu, qPrintable(place.target->objectName()));
            popup->close();
            // The popup has to be gone before the next click, which would otherwise be taken by
            // it.
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 30000);
        }
        // The notes keep their edit menu too, with the panel closed again.
        w->suiSideChannel1->pinButton()->setChecked(false);
        // The open panel covers the centre of the notes at (100, 168), so it must close before
        // they can be clicked. (300, 200) is to the right of the panel, which ends at x = 185.
        QCursor::setPos(w->mapToGlobal(QPoint(300, 200)));
        QTRY_VERIFY_WITH_TIMEOUT(w->suiSideChannel1->isClosed(), 30000);
        QTest::mouseClick(w, Qt::RightButton, {}, centreIn(w, w->suiMemo1));
        QVERIFY(QApplication::activePopupWidget());
        QVERIFY(QApplication::activePopupWidget() != w->suiPopupMenu1);
    }

    void popupMenuSkin()
    {
        SuiPopupMenu* menu = w->suiPopupMenu1;
        QTest::mouseClick(w, Qt::RightButton, {}, QPoint(250, 10));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // Makes the second item the highlighted one, so a single picture shows a plain row and a
        // highlighted one.
        menu->setActiveAction(w->SaveSettings1);
        // The colours are read at the menu's own coordinates, which fit the picture as long as one
        // widget pixel is one picture pixel.
        const QImage image = menu->grab().toImage();
        const QRect first = menu->actionGeometry(w->Connect1);
        const QRect second = menu->actionGeometry(w->SaveSettings1);
        QCOMPARE(first.height(), 21);
        // bottom() is the last row of pixels inside the rectangle, so adding 1 means that the
        // items touch without a gap: a 21-pixel item starting at y is followed by one starting at
        // y + 21.
        QCOMPARE(second.top(), first.bottom() + 1);
        const int mid = first.center().y();
        QCOMPARE(image.pixelColor(first.left() + 2, mid), QColor(0xD6, 0xD3, 0xCE));
        // This is the last pixel of the side bar. The next check reads two pixels further right,
        // where the white area must have begun.
        QCOMPARE(image.pixelColor(first.left() + SuiPopupMenu::BarWidth - 1, mid), QColor(0xD6, 0xD3, 0xCE));
        QCOMPARE(image.pixelColor(first.left() + SuiPopupMenu::BarWidth + 1, mid), QColor(Qt::white));
        QCOMPARE(image.pixelColor(first.right() - 2, mid), QColor(Qt::white));
        QCOMPARE(image.pixelColor(second.right() - 2, second.center().y()), QColor(0x2D, 0x30, 0xC4));
        // Text: black on the white area, white on the highlight.
        auto hasInk = [&image](QRect r, QColor ink) {
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left() + SuiPopupMenu::BarWidth; x <= r.right(); ++x)
                    if (image.pixelColor(x, y) == ink)
                        return true;
            return false;
        };
        QVERIFY(hasInk(first, Qt::black));
        QVERIFY(hasInk(second, Qt::white));
        menu->close();
    }

    void sidePanelSlidesOpenOnHoverAndClosesWhenThePointerLeaves()
    {
        // Pointer checks every 50 ms keep the waits short: 200 ms below then covers several of
        // them.
        SuiSideChannel::setTiming(1, 50);
        SuiSideChannel* panel = w->suiSideChannel1;
        QList<int> widths;
        // Notes the panel's width at each resize and returns false, so the panel still receives
        // the events. It is installed before the panel opens, or the first steps would be missed.
        struct Recorder : QObject {
            QList<int>* widths;
            bool eventFilter(QObject* o, QEvent* e) override
            {
                if (e->type() == QEvent::Resize)
                    *widths << static_cast<QWidget*>(o)->width();
                return false;
            }
        } recorder;
        recorder.widths = &widths;
        panel->installEventFilter(&recorder);

        QVERIFY(panel->isClosed());
        QVERIFY(!panel->pinButton()->isVisible());
        QVERIFY(w->suiButton2->visibleRegion().isEmpty());
        openSidePanel();
        // The panel grows by 15 pixels a step from the 10 of the bar. The last step would go from
        // 175 to 190 and is cut to the full width of 185.
        QCOMPARE(widths, QList<int>({25, 40, 55, 70, 85, 100, 115, 130, 145, 160, 175, 185}));
        QCOMPARE(panel->geometry(), QRect(1, 23, 185, 331));
        QVERIFY(panel->pinButton()->isVisible());
        // The pin button ends flush with the panel: 165 + 20 = 185.
        QCOMPARE(panel->pinButton()->geometry(), QRect(165, 0, 20, 16));
        QCOMPARE(w->suiButton2->visibleRegion(), QRegion(w->suiButton2->rect()));

        // Pointer still over the panel: it stays open over several checks.
        QTest::qWait(200);
        QVERIFY(panel->isOpen());

        // Emptied so that the list below holds the closing steps alone.
        widths.clear();
        QCursor::setPos(w->mapToGlobal(QPoint(300, 200)));
        QTRY_VERIFY_WITH_TIMEOUT(panel->isClosed(), 30000);
        // The same steps backwards from 185. The last would go from 20 to 5 and stops at the bar's
        // 10.
        QCOMPARE(widths, QList<int>({170, 155, 140, 125, 110, 95, 80, 65, 50, 35, 20, 10}));
        QVERIFY(!panel->pinButton()->isVisible());
        QVERIFY(w->suiButton2->visibleRegion().isEmpty());
        // A closed panel has nothing to watch for, so the periodic check must have stopped.
        QVERIFY(!panel->isChecking());
        panel->removeEventFilter(&recorder);
    }

    void sidePanelPin()
    {
        SuiSideChannel::setTiming(1, 50);
        SuiSideChannel* panel = w->suiSideChannel1;
        openSidePanel();
        QVERIFY(panel->isChecking());
        QTest::mouseClick(w, Qt::LeftButton, {}, centreIn(w, panel->pinButton()));
        QVERIFY(panel->isPinned());
        // A pinned panel does not ask where the pointer is. The check stops, and leaving the panel
        // for 200 ms does not close it.
        QVERIFY(!panel->isChecking());
        QCursor::setPos(w->mapToGlobal(QPoint(300, 200)));
        QTest::qWait(200);
        QVERIFY(panel->isOpen());

        QTest::mouseClick(w, Qt::LeftButton, {}, centreIn(w, panel->pinButton()));
        QVERIFY(!panel->isPinned());
        // Unpinning has to start the check again. The pointer was moved away before, and without a
        // running check nothing would notice that and close the panel.
        QVERIFY(panel->isChecking());
        QTRY_VERIFY_WITH_TIMEOUT(panel->isClosed(), 30000);
    }

    void sidePanelOpensForKeyboardFocus()
    {
        SuiSideChannel::setTiming(1, 50);
        SuiSideChannel* panel = w->suiSideChannel1;
        // The pointer is put outside first, so that the focus alone can be what opens the panel.
        QCursor::setPos(w->mapToGlobal(QPoint(300, 200)));
        // Focus takes effect only in the active window, so the window is activated before the
        // button gets it.
        w->activateWindow();
        w->suiButton1->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(panel->isOpen(), 30000);
        // The pointer is elsewhere, but the keyboard user is working in the panel.
        QTest::qWait(200);
        QVERIFY(panel->isOpen());
        QTest::keyClick(w->suiButton1, Qt::Key_Tab);
        // Moving on with Tab stays within the panel, so the panel must not close between the two
        // buttons.
        QCOMPARE(QApplication::focusWidget(), w->suiButton2);
        QVERIFY(panel->isOpen());
        // Once the focus is outside too, neither pointer nor keyboard holds the panel open.
        w->Edit1->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(panel->isClosed(), 30000);
    }

    // Focus left behind by a click inside the open panel does not keep it open.
    void sidePanelClosesWithFocusLeftInside()
    {
        SuiSideChannel::setTiming(1, 50);
        RecordingHttpServer server;
        w->Edit1->setText(server.address());
        click(w->suiButton5);
        // Makes sure the case is the intended one: the button still has the focus, but from a
        // mouse click. Focus brought by the Tab key keeps the panel open, and this must not.
        QCOMPARE(QApplication::focusWidget(), w->suiButton5);
        QCursor::setPos(w->mapToGlobal(QPoint(300, 200)));
        QTRY_VERIFY_WITH_TIMEOUT(w->suiSideChannel1->isClosed(), 30000);
    }

    void sidePanelBarPicture()
    {
        SuiSideChannel* panel = w->suiSideChannel1;
        const QImage closed = panel->grab().toImage();
        // The picture starts with undefined pixels, so the comparison counts on the painting below
        // to cover the whole rectangle.
        QImage expected(panel->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&expected);
        // Drawn by the skin itself, so the test does not fix the look of the bar. It shows that
        // the closed panel displays the bar and nothing of its contents.
        Skin::paintSideBar(p, QRect(QPoint(0, 0), panel->size()), false);
        // The painter has to finish before the picture is compared.
        p.end();
        // The grabbed picture can come in another pixel format, so it is brought to the same one
        // first.
        QCOMPARE(closed.convertToFormat(expected.format()), expected);
    }
};

// Supplies a main() that builds the application and runs the test slots. The generated file
// included after it is needed because the class is declared in a source file, not in a header.
QTEST_MAIN(MainRemoteWindowTest)
#include "test_main_remote_window.moc"
