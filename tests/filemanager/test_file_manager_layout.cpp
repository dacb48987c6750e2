/*
 * Checks the fixed design of the two FTP client windows, Form4 (Evox) and Form5 (Nexgen), without
 * a server and without showing them. A table of expected captions and rectangles feeds one test
 * that runs once per row, finds the control by object name in a fresh window and compares place
 * and text. The remaining tests compare the two windows' own members, the state straight after
 * construction and which captions are bold. Each test builds its own windows, so no order between
 * them matters.
 */
#include "filemanager/file_manager_window.h"
#include "skin/skin.h"

#include <QLabel>
#include <QRadioButton>
#include <QtTest>

// Lets the enum travel in a QVariant, which is how the data table stores a column and QFETCH reads
// it back.
Q_DECLARE_METATYPE(FileManagerKind)

class FileManagerLayoutTest : public QObject
{
    Q_OBJECT
private slots:
    // QtTest pairs this with controls() by its name and runs it first; the column names and types
    // must match the QFETCH lines there.
    void controls_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("rect");  // a zero size: only the position is fixed

        // top4 and top5 are the tops in Form4 and Form5, the one coordinate that differs in the
        // shared rows: ProgressBar1 sits at 200 in the first and 192 in the second.
        struct Row { const char* name; const char* text; int left, top4, top5, width, height; };
        const Row common[] = {
            {"suiGroupBox1", "Connect/Disconnect", 8, 24, 24, 569, 41},
            {"Label1", "Address", 16, 40, 40, 0, 0},
            {"Edit1", "", 64, 38, 38, 121, 19},
            {"Label2", "User", 192, 40, 40, 0, 0},
            {"Edit2", "", 224, 38, 38, 81, 19},
            {"Label3", "Pass", 312, 40, 40, 0, 0},
            {"Edit3", "", 352, 38, 38, 73, 19},
            {"suiButton4", "Connect", 432, 40, 40, 137, 17},
            {"suiRadioGroup1", "Mode", 8, 64, 64, 81, 121},
            {"Memo1", "", 96, 96, 96, 249, 89},
            {"ProgressBar1", "0%", 8, 200, 192, 337, 12},
            {"Label4", "Directory", 8, 232, 216, 0, 0},
            {"Path", "", 80, 232, 216, 265, 19},
            {"suiGroupBox2", "Menu", 352, 64, 64, 225, 0},
            {"suiButton18", "Abort", 352, 232, 216, 225, 17},
            {"suiButton9", "Download", 360, 80, 88, 97, 19},
            {"suiButton15", "Rename", 472, 80, 88, 97, 19},
            {"suiButton10", "Upload", 360, 104, 112, 97, 19},
            {"suiButton11", "Remove Dir", 472, 104, 112, 97, 19},
            {"suiButton13", "Create Dir", 360, 128, 136, 97, 19},
            {"suiButton12", "Authenticate", 472, 128, 136, 97, 19},
            {"suiButton16", "Delete File", 360, 152, 160, 97, 19},
            {"suiButton14", "Refresh", 472, 152, 160, 97, 19},
        };
        // Each entry becomes two test rows, one per window, with the form in the tag so that a
        // failure tells which window is wrong.
        for (const Row& r : common) {
            QTest::addRow("Form4 %s", r.name) << FileManagerKind::Evox << r.name << r.text << QRect(r.left, r.top4, r.width, r.height);
            QTest::addRow("Form5 %s", r.name) << FileManagerKind::Nexgen << r.name << r.text << QRect(r.left, r.top5, r.width, r.height);
        }
        auto evox = [](const char* n, const char* t, QRect r) { QTest::addRow("Form4 %s", n) << FileManagerKind::Evox << n << t << r; };
        auto nexgen = [](const char* n, const char* t, QRect r) { QTest::addRow("Form5 %s", n) << FileManagerKind::Nexgen << n << t << r; };
        // The shared entry for suiGroupBox2 has height 0 because the heights differ, 161 against
        // 145. The extra word keeps the tag distinct, and controls() drops it before the lookup.
        evox("suiGroupBox2 height", "Menu", QRect(352, 64, 225, 161));
        nexgen("suiGroupBox2 height", "Menu", QRect(352, 64, 225, 145));
        evox("suiButton2", "Save Settings", QRect(96, 72, 249, 17));
        // The same object name can mean different buttons: suiButton1 saves the settings in Form5
        // but is "Execute XBE" in Form4, so these rows can't be shared.
        nexgen("suiButton1", "Save Settings", QRect(96, 72, 249, 17));
        evox("suiListView1", "", QRect(8, 256, 569, 121));
        nexgen("suiListView2", "", QRect(8, 240, 569, 121));
        evox("suiButton1", "Execute XBE", QRect(360, 176, 97, 19));
        evox("suiButton3", "Edit INI", QRect(472, 176, 97, 19));
        evox("suiButton5", "Format HDD/Flash Bios", QRect(360, 200, 209, 19));
        nexgen("suiButton2", "Edit XML", QRect(360, 184, 209, 19));
    }
    void controls()
    {
        QFETCH(FileManagerKind, kind);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, rect);
        FileManagerWindow w(kind);
        // Keeps the part before the first space: "suiGroupBox2 height" looks up "suiGroupBox2".
        const QString objectName = name.section(QLatin1Char(' '), 0, 0);
        auto* control = w.findChild<QWidget*>(objectName);
        QVERIFY2(control, qPrintable(objectName));
        // pos() is relative to the parent, so the table's window coordinates hold only for direct
        // children. Buttons drawn inside a group box are its siblings.
        QCOMPARE(control->parentWidget(), &w);
        // Width 0 compares the position alone, as for the labels; height 0 with a real width
        // compares position and width, as for suiGroupBox2 at 352, 64, 225.
        if (rect.width() == 0)
            QCOMPARE(control->pos(), rect.topLeft());
        else if (rect.height() == 0)
            QCOMPARE(QRect(control->pos(), QSize(control->width(), 0)), rect);
        else
            QCOMPARE(control->geometry(), rect);

        // A control that matches no branch leaves this null, which compares equal to the empty
        // text in its row.
        QString shown;
        if (auto* b = qobject_cast<QAbstractButton*>(control))
            shown = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(control))
            shown = g->title();
        else if (auto* l = qobject_cast<QLabel*>(control))
            shown = l->text();
        else if (auto* p = qobject_cast<SuiProgressBar*>(control))
            shown = p->caption();
        else if (auto* e = qobject_cast<QLineEdit*>(control))
            shown = e->text();
        else if (auto* m = qobject_cast<QPlainTextEdit*>(control))
            shown = m->toPlainText();
        QCOMPARE(shown, text);
    }

    void windowsDifferWhereTheyShould()
    {
        FileManagerWindow evox(FileManagerKind::Evox);
        FileManagerWindow nexgen(FileManagerKind::Nexgen);
        QCOMPARE(evox.objectName(), QString("Form4"));
        QCOMPARE(evox.caption(), QString("Evolution-X FTP Client"));
        QCOMPARE(evox.size(), QSize(585, 389));
        QCOMPARE(nexgen.objectName(), QString("Form5"));
        QCOMPARE(nexgen.caption(), QString("neXgen FTP Client"));
        QCOMPARE(nexgen.size(), QSize(585, 368));

        // Members belonging to the other kind must be null. QVERIFY leaves the test on failure, so
        // the pointers used below are known to be set.
        QVERIFY(evox.XBOX && !evox.XBOX2 && evox.XBE && evox.suiListView1 && !evox.suiListView2);
        QVERIFY(nexgen.XBOX2 && !nexgen.XBOX && !nexgen.XBE && nexgen.suiListView2 && !nexgen.suiListView1);
        QCOMPARE(evox.XBOX->objectName(), QString("XBOX"));
        QCOMPARE(nexgen.XBOX2->objectName(), QString("XBOX2"));
        QCOMPARE(evox.XBOX->Port, quint16(21));
        QCOMPARE(evox.XBE->port(), quint16(21));
        QCOMPARE(nexgen.XBOX2->Port, quint16(21));
        QVERIFY(!nexgen.findChild<QWidget*>("suiButton3"));
        QVERIFY(!nexgen.findChild<QWidget*>("suiButton5"));
        QCOMPARE(evox.O.filter, QString("All Files|*.*"));
    }

    void startState()
    {
        // Only the constructor has run, with no formCreate() or showWindow(), so these are the
        // values before settings or a listing can change them.
        FileManagerWindow w(FileManagerKind::Nexgen);
        // -1 means that none of the three modes is chosen yet.
        QCOMPARE(w.suiRadioGroup1->itemIndex(), -1);
        QCOMPARE(w.suiRadioGroup1->count(), 3);
        QCOMPARE(w.suiRadioGroup1->item(0)->text(), QString("ASCII"));
        QCOMPARE(w.suiRadioGroup1->item(1)->text(), QString("IMAGE"));
        QCOMPARE(w.suiRadioGroup1->item(2)->text(), QString("BYTE"));
        QCOMPARE(w.ProgressBar1->min(), 0);
        QCOMPARE(w.ProgressBar1->max(), 100);
        QCOMPARE(w.ProgressBar1->position(), 0);
        QCOMPARE(w.Edit3->echoMode(), QLineEdit::Password);
        SuiListView* list = w.suiListView2;
        QCOMPARE(list->headerItem()->text(0), QString("Name"));
        QCOMPARE(list->headerItem()->text(1), QString("Size"));
        QCOMPARE(list->headerItem()->text(2), QString("Attributes"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(list->columnWidth(i), 50);
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(!list->isSortingEnabled());
    }

    void boldCaptions()
    {
        FileManagerWindow w(FileManagerKind::Evox);
        for (const char* name : {"suiGroupBox1", "suiGroupBox2", "suiRadioGroup1", "Label4"})
            QVERIFY2(w.findChild<QWidget*>(name)->font().bold(), name);
        // Qt passes a parent's font down to its children, so bold set on the whole window instead
        // of on single controls would fail here.
        for (const char* name : {"Label1", "Label2", "Label3", "suiButton4", "suiButton9", "Edit1"})
            QVERIFY2(!w.findChild<QWidget*>(name)->font().bold(), name);
    }
};

QTEST_MAIN(FileManagerLayoutTest)
#include "test_file_manager_layout.moc"
