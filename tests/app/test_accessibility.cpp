// The nine windows as a screen reader and a keyboard user meet them, in the states a user goes
// through: at start, after a refused log-in, connected, during a transfer and after Abort.
// Each state checks every window against the same rules, through the accessibility interfaces
// that screen readers use.

#include "about/about_window.h"
#include "app/application.h"
#include "app/window_set.h"
#include "filemanager/file_manager_test_support.h"
#include "fixtures/recording_ftp_server.h"
#include "remote/main_remote_window.h"
#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"
#include "tools/ini_editor_window.h"
#include "tools/utilities_window.h"
#include "tools/xml_editor_window.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

namespace {

// Returns the name a screen reader would be given. An object without an interface yields a marker
// text instead of an empty string, so a comparison with an expected name fails and its message
// shows why.
QString accessibleName(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// Looks only at the direct parent: a tool button placed anywhere but straight in a title bar is
// not one of these. checkWindow() holds title buttons to fixed names of their own.
bool isTitleButton(const QWidget* w)
{
    return qobject_cast<const QToolButton*>(w) && qobject_cast<SkinnedTitleBar*>(w->parentWidget());
}

// What the user works with: buttons, fields, text panes, lists, combo boxes, links. The inner
// parts of a combo box and the web views' contents are the controls' own business.
bool isInteractive(QWidget* w)
{
    // The walk starts at the parent, so a combo box or list itself still counts, while the line
    // edit inside an editable combo box or the header inside a list is turned away.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractItemView*>(p))
            return false;
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)
        || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<SuiUrlLabel*>(w);
}

// Gives the text a sighted user sees, so that checkWindow() can tell whether two controls of one
// name also look the same. A type not handled here, such as a list, yields an empty string.
QString shownText(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->toPlainText();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    return QString();
}

QString describe(QWidget* w)
{
    // Controls without an object name fall back to their class name, so that a problem line still
    // points at something.
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

QList<QWidget*> interactiveControls(SkinnedWindow* window)
{
    QList<QWidget*> out;
    // findChildren() also returns widgets in dialogs and popups that belong to the window;
    // comparing window() leaves those out. isVisibleTo() asks whether the control would show if
    // the window did, so a hidden window still yields its controls. The order is that of the
    // object tree, not of the Tab key.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->window() == window && w->isVisibleTo(window) && isInteractive(w))
            out << w;
    return out;
}

// Tab (or Shift+Tab) from the first control until the focus comes back to it.
QList<QWidget*> tabChain(SkinnedWindow* window, QWidget* start, bool forward)
{
    // Both directions begin at a given control, so the two lists that checkTabChain() compares
    // share their first entry.
    start->setFocus(Qt::TabFocusReason);
    QList<QWidget*> visited;
    // The bound ends a chain that never comes back to its start. With A > B > C > B > C and so on,
    // the loop returns 200 entries, and the repeats are what checkTabChain() then reports.
    for (int i = 0; i < 200; ++i) {
        // This is the window's own focus widget, which it has even while another window is the
        // active one. QApplication::focusWidget() would follow the active window instead.
        QWidget* focus = window->focusWidget();
        if (!focus)
            break;
        // In an editable combo box the inner line edit holds the focus. It is recorded as the
        // combo box, since that is what interactiveControls() lists.
        if (auto* combo = qobject_cast<QComboBox*>(focus->parentWidget()))
            focus = combo;
        // On the first pass the focus is the start itself, hence the test for an empty list. The
        // start is not added again on return: A, B, C and back to A gives three entries.
        if (!visited.isEmpty() && focus == start)
            return visited;
        visited << focus;
        // The key goes to the widget that really has the focus, which for an editable combo box is
        // not the one just recorded.
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    }
    return visited;
}

} // namespace

// The windows are created once and shared by all the tests, so focus, rows and connections carry
// over from one to the next. Qt Test runs the slots in the order they are declared, and
// firstFocus() depends on it: it needs windows that were never shown, while
// everyWindowInEveryState() shows them all.
class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the windows exist, so that a relative file name used from here on resolves
        // inside the temporary directory and not wherever the test was started.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        configureApplication(*qApp);
        WindowSet::create();
        wireMainWindow();
        SuiSideChannel::setTiming(1, 50);
        for (FileManagerWindow* w : {Form4, Form5}) {
            w->client()->connectTimeoutMs = 30000;
            w->client()->idleTimeoutMs = 30000;
            w->Edit1->setText(QStringLiteral("127.0.0.1"));
            w->Edit2->setText(QStringLiteral("xbox"));
            w->Edit3->setText(QStringLiteral("secret"));
        }
        Form4->XBE->setConnectTimeout(30000);
        Form4->XBE->setIdleTimeout(30000);
    }
    void cleanupTestCase() { WindowSet::destroy(); }

    // Where a window's keyboard focus is when it first opens.
    void firstFocus_data()
    {
        // Windows and controls are given by object name, because the data function only supplies
        // values and the test looks the objects up itself.
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::newRow("About") << "Form6" << "suiComboBox1";
        QTest::newRow("INI editor") << "Form7" << "suiEdit1";
        QTest::newRow("XML editor") << "Form8" << "suiEdit1";
        QTest::newRow("utilities") << "Form9" << "suiButton2";
        // The FTP windows start at the address, and Tab goes on through the log-in row.
        QTest::newRow("EvoX FTP") << "Form4" << "Edit1";
        QTest::newRow("neXgen FTP") << "Form5" << "Edit1";
    }
    void firstFocus()
    {
        QFETCH(QString, window);
        QFETCH(QString, control);
        SkinnedWindow* w = nullptr;
        for (SkinnedWindow* candidate : WindowSet::all())
            if (candidate->objectName() == window)
                w = candidate;
        // Only the first showing tells where the focus starts, so each window may appear in one
        // row only and must not have been shown by an earlier test. A name that matches no window
        // fails here as well.
        QVERIFY(w && !w->hasBeenShown());
        w->showWindow();
        // Activation arrives through the event loop, and QApplication::focusWidget() is null while
        // no window of the program is active. The focus can therefore be read only after this
        // wait.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), w, 30000);
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), control);
        if (control == "Edit1") {
            QStringList next;
            // Each key is sent to whatever holds the focus by then, so the list records a real
            // walk: from Edit1 to Edit2, Edit3 and suiButton4.
            for (int i = 0; i < 3; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                next << QApplication::focusWidget()->objectName();
            }
            QCOMPARE(next, QStringList({"Edit2", "Edit3", "suiButton4"}));
        }
    }

    void everyWindowInEveryState()
    {
        // All the windows are shown at once and stay so. The states below build on each other: the
        // refused log-in comes before the good one, and the transfers need its connection and the
        // row selected then.
        for (SkinnedWindow* w : WindowSet::all())
            w->showWindow();
        DialogAnswers dialogs;
        check(QStringLiteral("at start"));

        for (FileManagerWindow* w : {Form5, Form4}) {
            // The script greets, refuses the first command with 530 and answers one more with 221.
            // A new server is made for each window, so neither sees the other's commands.
            RecordingFtpServer refusing;
            refusing.reply("220 ready").expect().reply("530 Login incorrect.").expect().reply("221 Bye");
            refusing.start();
            // The port is asked for after start() and must be set before the click that connects.
            w->client()->Port = refusing.port();
            click(w->suiButton4);
            // The report is expected as soon as click() returns, with no wait in between. Clearing
            // the list afterwards lets the next window start from zero, so that one report is
            // again the right count.
            QCOMPARE(dialogs.reports.size(), 1);
            dialogs.reports.clear();
            // After a refusal the button has to offer connecting again, in its accessible name
            // too.
            QCOMPARE(accessibleName(w->suiButton4), QString("Connect to 127.0.0.1"));
        }
        check(QStringLiteral("after a refused log-in"));

        // Three servers take part: one for Form5, one for Form4, and one for the second connection
        // that Form4 holds through XBE.
        RecordingFtpServer nexgen;
        RecordingFtpServer evox;
        RecordingFtpServer command;
        // Both windows get the same script: log-in, system type, a listing over a data connection
        // and the current folder. The replies are handed out in order, so a change in the order of
        // the client's commands means changing the script as well.
        for (RecordingFtpServer* s : {&nexgen, &evox}) {
            s->reply("220 ready").expect().reply("331 Password").expect().reply("230 in")
                .expect().reply("215 UNIX")
                .expect().reply("200 ok").expect().reply("150 here")
                .sendData("drwxr-xr-x 1 u g 0 Jan 01 12:00 Apps\r\n-rw-r--r-- 1 u g 5000 Jan 01 12:00 big.xbe\r\n")
                .reply("226 done").expect().reply("257 \"/E\"");
            // The download that the test aborts half-way.
            s->expect().reply("200 Type set").expect().reply("213 5000").expect().reply("213 20261226023800");
            // The reply announces 5000 bytes, but only two blocks of 1000 are queued, with a long
            // pause between them. After the first block a fifth of the file is in, and the
            // transfer stays there while the check runs.
            s->expect().reply("200 ok").expect().reply("150 Opening (5000 bytes)")
                .sendDataInPieces({QByteArray(1000, 'x'), QByteArray(1000, 'x')}, 60000).reply("226 done");
        }
        command.reply("220 EvoX").expect().reply("331 Password").expect().reply("230 OK")
            .expect().reply("200 Type set to I").expect().reply("215 UNIX");
        nexgen.start();
        evox.start();
        command.start();
        Form5->client()->Port = nexgen.port();
        Form4->client()->Port = evox.port();
        Form4->XBE->setPort(command.port());
        click(Form5->suiButton4);
        click(Form4->suiButton4);
        // Neither log-in may have raised a report; the list was emptied after the refused ones.
        QCOMPARE(dialogs.reports, QStringList());
        for (FileManagerWindow* w : {Form5, Form4}) {
            QCOMPARE(accessibleName(w->suiButton4), QString("Disconnect from 127.0.0.1"));
            QCOMPARE(w->listView()->topLevelItemCount(), 3);  // "..", Apps, big.xbe
            // Row 2 is big.xbe, counting from 0 after ".." and Apps. The download further down
            // works on this selection.
            selectRow(*w, 2);
            // With item 1 chosen, the check that follows expects exactly that radio button to read
            // as checked.
            w->suiRadioGroup1->setItemIndex(1);
        }
        check(QStringLiteral("connected"));

        for (FileManagerWindow* w : {Form5, Form4}) {
            // Checked once the first block is in; the second would come long after.
            bool checkedDuringTransfer = false;
            // The click on suiButton9 comes back only when the transfer is over, so whatever must
            // happen during it has to run from a timer.
            QTimer watch;
            watch.setInterval(10);
            QObject::connect(&watch, &QTimer::timeout, w, [&, w] {
                // The position stays 0 until the first block has arrived; ticks before that do
                // nothing.
                if (w->ProgressBar1->position() == 0)
                    return;
                // The position stays above 0 from here on, so without this a later tick, delivered
                // while the check or the click handles events, would start the whole check again.
                watch.stop();
                checkedDuringTransfer = true;
                for (SuiButton* b : w->commandButtons())
                    QVERIFY2(QAccessible::queryAccessibleInterface(b)->state().disabled, qPrintable(describe(b)));
                // suiButton18 is the button that aborts, so it has to stay usable while the
                // command buttons are off.
                QVERIFY(!QAccessible::queryAccessibleInterface(w->suiButton18)->state().disabled);
                // The XML editor transfers through Form5's client: its Load and Save wait too.
                for (SuiButton* b : {Form8->suiButton1, Form8->suiButton2})
                    QCOMPARE(QAccessible::queryAccessibleInterface(b)->state().disabled, w == Form5);
                QVERIFY(w->ProgressBar1->position() > 0);
                check(QStringLiteral("during a transfer in ") + w->objectName());
                // Pressing Abort from inside the timer is what lets the click on suiButton9 below
                // return.
                click(w->suiButton18);
            });
            // The timer has to run before the download is clicked, as nothing after that click is
            // reached until the transfer ends.
            watch.start();
            // The target path is queued ahead of the click. It carries the window's name, so the
            // two downloads do not write to one file.
            dialogs.files.push_back(m_dir.filePath(w->objectName() + QStringLiteral(".xbe")));
            // Index -1 means that no item is chosen, so every radio button of the group has to
            // read as unchecked in the next checks.
            w->suiRadioGroup1->setItemIndex(-1);
            click(w->suiButton9);
            // Without this the test would also pass if no tick had ever seen a block arrive.
            QVERIFY(checkedDuringTransfer);
            QCOMPARE(dialogs.reports, QStringList());  // the user's Abort is no failure
        }
        check(QStringLiteral("after Abort"));
    }

    // The list reads as a table of name, size and attributes with its selected row; the
    // progress bar's accessible value is what it draws.
    void listAndProgressValues()
    {
        Form5->showWindow();
        SuiListView* list = Form5->listView();
        // Rows left by an earlier test would shift the row numbers used below.
        list->clear();
        addRow(*Form5, "Apps", "4096", "drwxr-xr-x");
        addRow(*Form5, "big.xbe", "5000", "-rw-r--r--");
        selectRow(*Form5, 1);
        QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(list)->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 3);
        QCOMPARE(table->rowCount(), 2);
        QStringList headers;
        for (int c = 0; c < 3; ++c)
            headers << table->columnDescription(c);
        QCOMPARE(headers, QStringList({"Name", "Size", "Attributes"}));
        // Cells are addressed by row and column from 0, so (1, 1) is the size of big.xbe and (1,
        // 2) its attributes.
        QCOMPARE(table->cellAt(1, 1)->text(QAccessible::Name), QString("5000"));
        QCOMPARE(table->cellAt(1, 2)->text(QAccessible::Name), QString("-rw-r--r--"));
        QCOMPARE(table->selectedRows(), QList<int>{1});

        // The bar keeps one set of numbers, Qt's: what it draws, its text and its accessible
        // value move together, and a new range keeps the position at its nearer end.
        SuiProgressBar* bar = Form5->ProgressBar1;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
        QAccessibleValueInterface* value = iface->valueInterface();
        QVERIFY(value);
        // One change to the bar and what must be read back afterwards. Since 0 is a real maximum
        // here, meaning that no size is known, -1 is the value that stands for no change.
        struct Step {
            const char* what;
            int max;       // -1: leave
            int position;  // -1: leave
            int readMax, readPosition;
            const char* caption;
        };
        // The steps run on one bar and each starts from what the last one left, so their order
        // matters. A position of 300 is held at the maximum of 200; lowering the maximum to 100
        // then pulls it to 100; a maximum of 0 brings it to 0. In the last step 100 of 300 is 33.3
        // percent and shows as 33%.
        const Step steps[] = {
            {"a block of a 200-byte file", 200, 50, 200, 50, "25%"},
            {"more than announced", -1, 300, 200, 200, "100%"},
            {"a smaller file's size as maximum", 100, -1, 100, 100, "100%"},
            {"no size announced", 0, -1, 0, 0, "0%"},
            {"a block with no size announced", -1, 70, 0, 0, "0%"},
            {"a size again", 300, 100, 300, 100, "33%"},
        };
        bar->setMin(0);
        for (const Step& step : steps) {
            // The range goes first because the position is held within it: in the last step a
            // position of 100 set while the maximum is still 0 would stay at 0.
            if (step.max >= 0)
                bar->setMax(step.max);
            if (step.position >= 0)
                bar->setPosition(step.position);
            QCOMPARE(bar->max(), step.readMax);
            QCOMPARE(bar->position(), step.readPosition);
            QCOMPARE(bar->text(), QString(step.caption));
            // The same numbers are read once more through the accessibility interface, and a
            // mismatch is reported with the name of the step.
            QVERIFY2(value->currentValue().toInt() == step.readPosition && value->maximumValue().toInt() == step.readMax
                         && value->minimumValue().toInt() == 0 && iface->text(QAccessible::Value) == step.caption,
                     step.what);
        }
        bar->setPosition(0);
    }

    // The popup menus open from the keyboard where a right click opens them (the list's acts on
    // the selected row), and their items read as they are captioned.
    void popupMenuFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        // Two windows with two ways to ask for a menu give four rows. The key travels as an int
        // and is turned back into a Qt::Key when it is pressed.
        for (const char* window : {"Form1", "Form5"}) {
            QTest::addRow("%s, Menu key", window) << window << int(Qt::Key_Menu) << Qt::KeyboardModifiers();
            QTest::addRow("%s, Shift+F10", window) << window << int(Qt::Key_F10)
                                                   << Qt::KeyboardModifiers(Qt::ShiftModifier);
        }
    }
    void popupMenuFromTheKeyboard()
    {
        QFETCH(QString, window);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        // The cast gives both branches a common type; the two pointers are of different window
        // classes.
        SkinnedWindow* w = window == "Form1" ? static_cast<SkinnedWindow*>(Form1) : Form5;
        QWidget* control = Form1->suiButton7;
        QMenu* popup = Form1->suiPopupMenu1;
        // The list gets two folders and the second is selected, so the last comparison would
        // notice if opening the menu moved the selection to the first row.
        if (w == Form5) {
            Form5->listView()->clear();
            addRow(*Form5, "Apps", "0", "drwxr-xr-x");
            addRow(*Form5, "Games", "0", "drwxr-xr-x");
            selectRow(*Form5, 1);
            // The current item, which keys act on, is separate from the selection in Qt's lists;
            // here both are put on Games.
            Form5->listView()->setCurrentItem(Form5->listView()->topLevelItem(1));
            control = Form5->listView();
            popup = Form5->findChild<QMenu*>("FolderMenu");
            QVERIFY(popup);
        }
        w->showWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), w, 30000);
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(control, Qt::Key(key), modifiers);
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 30000);
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(popup);
        // The child count has to equal the number of actions before the loop below may pair them
        // by index.
        QCOMPARE(menu->childCount(), popup->actions().size());
        for (int i = 0; i < menu->childCount(); ++i)
            QCOMPARE(menu->child(i)->text(QAccessible::Name), popup->actions().at(i)->text());
        // An open popup takes the keyboard, so it is closed before the next row sends its key.
        popup->hide();
        if (w == Form5)
            QCOMPARE(Form5->listView()->selected()->text(0), QString("Games"));
    }

    // Enter and Space press the focused button, the title bar's too.
    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<bool>("titleBar");
        QTest::addColumn<int>("key");
        // Qt has two key codes: Key_Return for the main key and Key_Enter for the one on the
        // keypad. A button that handles only one of them fails one row.
        QTest::newRow("button, Enter") << false << int(Qt::Key_Return);
        QTest::newRow("button, keypad Enter") << false << int(Qt::Key_Enter);
        QTest::newRow("button, Space") << false << int(Qt::Key_Space);
        QTest::newRow("title-bar close, Enter") << true << int(Qt::Key_Return);
        QTest::newRow("title-bar close, Space") << true << int(Qt::Key_Space);
    }
    void keysPressTheFocusedButton()
    {
        QFETCH(bool, titleBar);
        QFETCH(int, key);
        // Each row ends with the window closed, so each has to show it again.
        Form9->showWindow();
        QAbstractButton* button = titleBar ? static_cast<QAbstractButton*>(Form9->titleBar()->closeButton())
                                           : Form9->suiButton2;  // "Close"
        button->setFocus(Qt::TabFocusReason);
        // The keypad's Enter arrives with the keypad modifier, as it does from a real keyboard.
        QTest::keyClick(button, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!Form9->isVisible(), 30000);
    }

    // Escape closes the failure report and the message box.
    void escapeClosesTheBoxes_data()
    {
        QTest::addColumn<bool>("failure");
        QTest::newRow("failure report") << true;
        QTest::newRow("message box") << false;
    }
    void escapeClosesTheBoxes()
    {
        QFETCH(bool, failure);
        bool closedByEscape = false;
        // A modal box keeps the call below from returning until it is closed, so the key press is
        // scheduled first and runs inside the box's own event loop.
        QTimer::singleShot(50, this, [&] {
            QWidget* box = QApplication::activeModalWidget();
            // This also fails when no modal widget is open, since casting a null pointer gives
            // null.
            QVERIFY(qobject_cast<QMessageBox*>(box));
            QTest::keyClick(box, Qt::Key_Escape);
            closedByEscape = !box->isVisible();
        });
        if (failure)
            Dialogs::showFailureReport(QStringLiteral("Connection Failed"));
        else
            Dialogs::showMessageBox(QStringLiteral("Local Log saved to file locallog.txt"));
        // True only if the timer ran while the box was up and the box was hidden right after the
        // key.
        QVERIFY(closedByEscape);
    }

private:
    // Every rule, in every window; the problems are gathered so that one run shows them all.
    void check(const QString& state)
    {
        QStringList problems;
        for (SkinnedWindow* window : WindowSet::all())
            checkWindow(window, state, problems);
        // QVERIFY2 returns from this function only. The calling test is marked as failed but runs
        // on, so one run can report problems from several states.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Collects problems and does not stop at the first. The title-bar icons, the radio groups and
    // the FTP windows' progress bars have rules of their own after the general ones.
    void checkWindow(SkinnedWindow* window, const QString& state, QStringList& problems)
    {
        auto problem = [&](QWidget* w, const QString& what) {
            problems << state + QStringLiteral(", ") + window->objectName() + QStringLiteral(", ") + describe(w)
                    + QStringLiteral(": ") + what;
        };
        const QList<QWidget*> controls = interactiveControls(window);
        QHash<QString, QList<QWidget*>> byName;
        for (QWidget* w : controls) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            const QString name = accessibleName(w);
            if (name.trimmed().isEmpty())
                problem(w, QStringLiteral("no accessible name"));
            // The two values are opposites, so being equal means a contradiction: an enabled
            // control that reads as disabled, or the reverse.
            if (iface && iface->state().disabled == w->isEnabled())
                problem(w, QStringLiteral("reads as ") + (w->isEnabled() ? "disabled" : "enabled"));
            // Title buttons stay out of the shared-name rule: Form9 has both a title-bar Close and
            // a button captioned Close, and the two need not show the same text.
            if (!isTitleButton(w))
                byName[name] << w;
        }
        // Captions, as they read now.
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (w->window() != window || !w->isVisibleTo(window))
                continue;
            // Stays empty for widgets without a caption, for labels that show a picture and for
            // title buttons; the comparison below then passes them over.
            QString caption;
            if (auto* b = qobject_cast<QAbstractButton*>(w); b && !isTitleButton(w))
                caption = b->text();
            else if (auto* l = qobject_cast<QLabel*>(w); l && l->pixmap().isNull())
                caption = l->text();
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                caption = g->title();
            else if (auto* t = qobject_cast<SkinnedTitleBar*>(w))
                caption = t->caption();
            if (!caption.isEmpty() && accessibleName(w) != caption)
                problem(w, QStringLiteral("reads \"%1\" where it shows \"%2\"").arg(accessibleName(w), caption));
            // A label's buddy is the field it describes, so that field has to read with the
            // label's text as its name.
            if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy() && accessibleName(l->buddy()) != l->text())
                problem(l->buddy(), QStringLiteral("reads \"%1\" beside the label \"%2\"").arg(accessibleName(l->buddy()), l->text()));
        }
        // The window's accessible children are its parts; the border painted over them is none,
        // nor what a point on the window's edge finds.
        QAccessibleInterface* windowIface = QAccessible::queryAccessibleInterface(window);
        QWidget* border = window->findChild<QWidget*>(QStringLiteral("frameBorder"), Qt::FindDirectChildrenOnly);
        // Child and index have to agree both ways: asking for child 3 and then for that child's
        // index must give 3 again, or a screen reader loses its place while moving among the
        // parts.
        for (int i = 0; i < windowIface->childCount(); ++i) {
            QAccessibleInterface* child = windowIface->child(i);
            if (!child || windowIface->indexOfChild(child) != i)
                problems << state + QStringLiteral(", ") + window->objectName()
                                + QStringLiteral(": accessible child %1 does not know its place").arg(i);
            else if (border && child->object() == border)
                problem(border, QStringLiteral("is an item of the accessibility tree"));
        }
        // Takes the middle of the left edge, for a window 400 high the point (0, 200), in screen
        // coordinates because childAt() expects those.
        const QPoint edge = window->mapToGlobal(QPoint(0, window->height() / 2));
        if (QAccessibleInterface* hit = windowIface->childAt(edge.x(), edge.y()); border && hit && hit->object() == border)
            problem(border, QStringLiteral("is what a point on the window's edge finds"));

        // Icon-only title-bar buttons.
        SkinnedTitleBar* bar = window->titleBar();
        // A window may lack some of these buttons; a null entry is skipped in the loop. The
        // maximise button's name depends on the window's present state.
        const QList<QPair<QToolButton*, QString>> icons{
            {bar->controlBoxButton(), QStringLiteral("System menu")},
            {bar->minimiseButton(), QStringLiteral("Minimise")},
            {bar->maximiseButton(), window->isMaximised() ? QStringLiteral("Restore") : QStringLiteral("Maximise")},
            {bar->closeButton(), QStringLiteral("Close")}};
        for (const auto& [button, name] : icons)
            if (button && accessibleName(button) != name)
                problem(button, QStringLiteral("reads \"%1\", not \"%2\"").arg(accessibleName(button), name));
        // Two controls share a name only when they show the same text.
        for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
            // A set keeps one copy of equal texts. Two buttons that both read and show "Load"
            // leave one entry and pass; a button and a field of one name but with different texts
            // leave two and are reported.
            QSet<QString> texts;
            for (QWidget* w : it.value())
                texts << shownText(w);
            if (texts.size() > 1) {
                QStringList names;
                for (QWidget* w : it.value())
                    names << describe(w);
                problem(it.value().first(), QStringLiteral("shares the name \"%1\" with %2").arg(it.key(), names.join(", ")));
            }
        }
        // Radio groups tell which item is checked.
        for (SuiRadioGroup* group : window->findChildren<SuiRadioGroup*>())
            for (int i = 0; i < group->count(); ++i)
                if (QAccessible::queryAccessibleInterface(group->item(i))->state().checked != (group->itemIndex() == i))
                    problem(group->item(i), QStringLiteral("checked state does not read as shown"));
        if (auto* fm = qobject_cast<FileManagerWindow*>(window)) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(fm->ProgressBar1);
            if (iface->text(QAccessible::Value) != fm->ProgressBar1->caption()
                || iface->valueInterface()->currentValue().toInt() != fm->ProgressBar1->position())
                problem(fm->ProgressBar1, QStringLiteral("value reads \"%1\" where it shows \"%2\"")
                                              .arg(iface->text(QAccessible::Value), fm->ProgressBar1->caption()));
        }
        // This comes last because tabbing moves the focus and can open the side panel, which would
        // change what the rules above look at.
        checkTabChain(window, state, problems);
    }

    // Tab visits every enabled control once, and Shift+Tab goes the same way back.
    void checkTabChain(SkinnedWindow* window, const QString& state, QStringList& problems)
    {
        // The walks below move the focus, so it is remembered here and given back at the end; the
        // states that follow use the same windows.
        QWidget* const before = window->focusWidget();
        QList<QWidget*> enabled;
        for (QWidget* w : interactiveControls(window))
            if (w->isEnabled())
                enabled << w;
        if (enabled.isEmpty())
            return;
        const QList<QWidget*> forward = tabChain(window, enabled.first(), true);
        const QList<QWidget*> backward = tabChain(window, enabled.first(), false);
        // Controls shown on the way (the side panel's pin appears once Tab opens the panel).
        QSet<QWidget*> expected;
        // The controls are listed a second time after the walks, since tabbing may have brought up
        // ones that the first list lacked.
        for (QWidget* w : interactiveControls(window))
            if (w->isEnabled())
                expected << w;
        const QSet<QWidget*> visited(forward.cbegin(), forward.cend());
        QStringList names;
        for (QWidget* w : forward)
            names << describe(w);
        const QString where = state + QStringLiteral(", ") + window->objectName() + QStringLiteral(": tab chain ")
                            + names.join(QStringLiteral(" > "));
        // The set drops repeats, so it is smaller than the list exactly when some control was
        // visited more than once.
        if (visited.size() != forward.size())
            problems << where + QStringLiteral(" visits a control twice");
        for (QWidget* w : expected - visited)
            problems << where + QStringLiteral(" misses ") + describe(w);
        for (QWidget* w : visited - expected)
            problems << where + QStringLiteral(" reaches ") + describe(w) + QStringLiteral(", which is not an enabled control of it");
        // Turns the backward walk round while keeping the shared start in front. A backward walk
        // of A, D, C, B becomes A, B, C, D and can be compared with the forward one entry by
        // entry.
        QList<QWidget*> back;
        if (!backward.isEmpty()) {
            back << backward.first();
            for (qsizetype i = backward.size() - 1; i > 0; --i)
                back << backward[i];
        }
        if (back != forward)
            problems << where + QStringLiteral(" differs from the way back");
        if (before)
            before->setFocus(Qt::OtherFocusReason);
    }

    // Removed together with the test object, which is after cleanupTestCase() has destroyed the
    // windows that may have files in it.
    QTemporaryDir m_dir;
};

// Creates a full QApplication, which the widgets need.
QTEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
