// Both FTP windows against the console simulator (pyftpdlib), as a user would drive them.
#include "filemanager/file_manager_test_support.h"
#include "fixtures/console_simulator.h"

#include <QTemporaryDir>

// Clicks through connecting, browsing, transfers and disconnecting in real windows, and checks
// each step from several sides: the list rows, the log, the reported messages and the files under
// the simulator's root. One simulator serves the whole class, so a test that changes its files has
// to put them back, or later listings differ. Answers for file and text dialogs are queued in
// DialogAnswers before the click that uses them. The click helpers are followed directly by
// comparisons, so they have to return after the window has finished its work.
Q_DECLARE_METATYPE(FileManagerKind)

namespace {
// Keeps the part of each row before the first bar, which is the name. Sorting makes comparisons
// independent of the listing's order, so expected lists must be in QString order, with capitals
// before small letters.
QStringList names(const FileManagerWindow& w)
{
    QStringList out;
    for (const QString& row : rows(w))
        out << row.section(QLatin1Char('|'), 0, 0);
    out.sort();
    return out;
}

// Gives the row's position as displayed, not its place in the sorted names(), or -1 if no row has
// exactly this name. Any new listing can move rows, so callers look the index up again before each
// selection.
int rowIndex(const FileManagerWindow& w, const QString& name)
{
    SuiListView* list = w.listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name)
            return i;
    return -1;
}

void doubleClickRow(FileManagerWindow& w, const QString& name)
{
    SuiListView* list = w.listView();
    const int index = rowIndex(w, name);
    // On a missing name QVERIFY2 records the failure and leaves this helper only; the calling test
    // runs on to its next check.
    QVERIFY2(index >= 0, qPrintable(name));
    // visualItemRect gives viewport coordinates, so the mouse events must go to the viewport and
    // not to the list itself.
    const QRect r = list->visualItemRect(list->topLevelItem(index));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
    awaitHandlers();
}
} // namespace

class FileManagerSimulatorTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the tests; if the simulator doesn't start, Qt Test skips them all and shows
    // its error text.
    void initTestCase() { QVERIFY2(m_console.start(), qPrintable(m_console.error())); }

    void nexgenBrowsesTransfersAndManagesFiles()
    {
        DialogAnswers dialogs;
        auto w = makeWindow(FileManagerKind::Nexgen, m_console.ftpPort());
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());

        // Connect lists at once.
        click(w->suiButton4);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(names(*w), QStringList({"C", "E", "F", "X", "Y", "Z"}));
        QCOMPARE(w->Path->text(), QString("/"));

        doubleClickRow(*w, "E");
        doubleClickRow(*w, "Games");
        QCOMPARE(names(*w), QStringList({"Blinx The Time Sweeper", "Halo"}));
        doubleClickRow(*w, "Blinx The Time Sweeper");
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(names(*w), QStringList({"default.XBE", "media"}));
        QCOMPARE(w->Path->text(), QString("/E/Games/Blinx The Time Sweeper"));
        const QStringList log = logLines(*w);
        QCOMPARE(log.first(), QString("Connected to 127.0.0.1"));
        // One entry comes from the listing at connect and two from each of the three folders
        // opened, seven in all.
        QCOMPARE(log.count("CurrentDir success"), 1 + 3 * 2);
        QVERIFY(!log.contains("ChangeDir failure"));

        // A binary file of a few MiB, line ends included, goes up and comes back byte for byte
        // with no mode chosen, although pyftpdlib converts line ends in its default type.
        QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern, so byte 0
        // is 0 but byte 256 is 1, and a lost or swapped block shows up in the comparison.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 7 + i / 251) & 0xFF);
        // Puts a CR LF and a bare LF in for certain, since a conversion in either direction would
        // change one of them. The 16 bytes bring the total to 3145761.
        content.prepend("CR LF\r\nLF alone\n");
        const QString up = m_dir.filePath("round trip.xbe");
        {
            QFile f(up);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // -1 leaves the mode group with nothing selected.
        w->suiRadioGroup1->setItemIndex(-1);
        dialogs.files.push_back(up);
        click(w->suiButton10);
        QCOMPARE(dialogs.reports, QStringList());
        // Only the last two entries count here: the upload itself and the listing that follows it.
        QCOMPARE(logLines(*w).mid(logLines(*w).size() - 2), QStringList({"Upload success", "CurrentDir success"}));
        QCOMPARE(m_console.file("E/Games/Blinx The Time Sweeper/round trip.xbe"), content);
        QVERIFY(rowIndex(*w, "round trip.xbe") >= 0);  // the upload lists again

        selectRow(*w, rowIndex(*w, "round trip.xbe"));
        const QString down = m_dir.filePath("back.xbe");
        dialogs.files.push_back(down);
        click(w->suiButton9);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(dialogs.saveRequests.last().proposedName, QString("round trip.xbe"));
        QFile back(down);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), content);
        QCOMPARE(logLines(*w).last(), QString("Download success"));
        // pyftpdlib names no size in its RETR reply: the listing's size is the bar's maximum.
        QCOMPARE(w->ProgressBar1->max(), int(content.size()));
        // The bar must end exactly at its maximum, 3145761 for this file.
        QCOMPARE(w->ProgressBar1->position(), int(content.size()));

        // Create, rename and remove a directory; delete the file.
        dialogs.texts = {QString("New Folder"), QString("Renamed Folder")};
        // The two queued texts are used in order: this click takes New Folder, the rename below
        // takes Renamed Folder.
        click(w->suiButton13);
        QVERIFY(names(*w).contains("New Folder"));
        selectRow(*w, rowIndex(*w, "New Folder"));
        click(w->suiButton15);
        QVERIFY(names(*w).contains("Renamed Folder"));
        // Looks at the simulator's disk as well, so a list that merely shows the new name isn't
        // enough.
        QVERIFY(QFileInfo(m_console.root() + "/E/Games/Blinx The Time Sweeper/Renamed Folder").isDir());
        selectRow(*w, rowIndex(*w, "Renamed Folder"));
        click(w->suiButton11);
        selectRow(*w, rowIndex(*w, "round trip.xbe"));
        click(w->suiButton16);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(names(*w), QStringList({"default.XBE", "media"}));
        QVERIFY(!QFileInfo::exists(m_console.root() + "/E/Games/Blinx The Time Sweeper/round trip.xbe"));
        // Starts after the download and keeps just the four file operations, dropping the entries
        // of the listings in between. The expected order is the order of the clicks above.
        const QStringList tail = logLines(*w).mid(logLines(*w).indexOf("Download success") + 1);
        QCOMPARE(tail.filter(" success").filter(QRegularExpression("^(MakeDir|Rename|RemoveDir|Delete) ")),
                 QStringList({"MakeDir success", "Rename success", "RemoveDir success", "Delete success"}));

        // The same button disconnects when the window is connected; the rows go and the caption
        // offers the connection again.
        click(w->suiButton4);
        QCOMPARE(rows(*w), QStringList());
        QCOMPARE(w->suiButton4->text(), QString("Connect to 127.0.0.1"));
        QCOMPARE(dialogs.reports, QStringList());
    }

    // This window holds two clients, XBOX and XBE, which is why makeWindow gets two ports. One
    // click must connect both, and the next must disconnect both.
    void evoxConnectsBothAndLists()
    {
        DialogAnswers dialogs;
        auto w = makeWindow(FileManagerKind::Evox, m_console.ftpPort(), m_console.ftpPort());
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());
        click(w->suiButton4);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(logLines(*w), QStringList({"Connected to 127.0.0.1", "DoCommand success", "CurrentDir success"}));
        QVERIFY(w->XBE->isConnected());
        QCOMPARE(names(*w), QStringList({"C", "E", "F", "X", "Y", "Z"}));
        doubleClickRow(*w, "C");
        QCOMPARE(names(*w), QStringList({"evoxdash.xbe", "fonts", "xboxdash.xbe"}));
        QCOMPARE(w->Path->text(), QString("/C"));

        click(w->suiButton4);
        QVERIFY(!w->XBOX->connected());
        QVERIFY(!w->XBE->isConnected());
        QCOMPARE(rows(*w), QStringList());
    }

    // The port typed after the address serves every client of both windows; the clients' own
    // port (here one nobody listens on) is only for an address without one.
    void addressWithPortConnectsEveryClient_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::newRow("Form5") << FileManagerKind::Nexgen;
        QTest::newRow("Form4") << FileManagerKind::Evox;
    }
    void addressWithPortConnectsEveryClient()
    {
        QFETCH(FileManagerKind, kind);
        DialogAnswers dialogs;
        // Both ports are 1, so a client that ignored the typed port would fail to connect. The
        // address then appears with its port in the log and in the button's caption.
        auto w = makeWindow(kind, 1, 1);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(m_console.ftpPort());
        w->Edit1->setText(address);
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());
        click(w->suiButton4);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(logLines(*w).value(0), "Connected to " + address);
        QVERIFY(w->client()->connected());
        // XBE may be null, depending on the window's kind, so it is checked only where it exists.
        if (w->XBE)
            QVERIFY(w->XBE->isConnected());
        QCOMPARE(names(*w), QStringList({"C", "E", "F", "X", "Y", "Z"}));
        QCOMPARE(w->suiButton4->text(), "Disconnect from " + address);
    }

    // After one window's active-mode download the other window's next one still goes through:
    // the second window's connection was opened between the first one's listing and download,
    // so the server gave it a descriptor number a finished data connection had held.
    void downloadsInBothWindowsOneAfterTheOther_data()
    {
        QTest::addColumn<bool>("evoxFirst");
        QTest::newRow("Form4 then Form5") << true;
        QTest::newRow("Form5 then Form4") << false;
    }
    void downloadsInBothWindowsOneAfterTheOther()
    {
        QFETCH(bool, evoxFirst);
        const QByteArray content(256 * 1024 + 3, 'x');
        {
            // Written before either window connects, so the listing made at connect already
            // contains the file to select.
            QFile f(m_console.root() + "/both.xbe");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        DialogAnswers dialogs;
        auto evox = makeWindow(FileManagerKind::Evox, m_console.ftpPort(), m_console.ftpPort());
        auto nexgen = makeWindow(FileManagerKind::Nexgen, m_console.ftpPort());
        // Plain pointers for the order only; evox and nexgen keep ownership and outlive the loops.
        FileManagerWindow* order[2] = {evox.get(), nexgen.get()};
        if (!evoxFirst)
            std::swap(order[0], order[1]);
        // Both windows connect, list and select before the first download starts. Merging this
        // loop with the next would lose the overlap of connections that the test is about.
        for (FileManagerWindow* w : order) {
            w->Edit2->setText(ConsoleSimulator::user());
            w->Edit3->setText(ConsoleSimulator::password());
            // A stalled command fails well before the test's own limit.
            w->client()->idleTimeoutMs = 20000;
            click(w->suiButton4);
            QCOMPARE(dialogs.reports, QStringList());
            selectRow(*w, rowIndex(*w, "both.xbe"));
        }
        for (int i = 0; i < 2; ++i) {
            FileManagerWindow* w = order[i];
            // The flag and the index keep the targets of both rows apart, for example both-1-0.xbe
            // and both-1-1.xbe.
            const QString down = m_dir.filePath(QStringLiteral("both-%1-%2.xbe").arg(evoxFirst).arg(i));
            dialogs.files.push_back(down);
            click(w->suiButton9);
            QCOMPARE(dialogs.reports, QStringList());
            QVERIFY2(logLines(*w).contains("Download success"), qPrintable(logLines(*w).join(" | ")));
            QFile back(down);
            QVERIFY(back.open(QIODevice::ReadOnly));
            QCOMPARE(back.readAll(), content);
        }
        // Disconnecting waits until both downloads are done, so the second one runs while the
        // first window is still connected.
        for (FileManagerWindow* w : order) {
            click(w->suiButton4);
            QCOMPARE(dialogs.reports, QStringList());
            QVERIFY(!w->client()->connected());
        }
        // The file lies in the root, where other tests compare the exact list of six drives; left
        // behind, it would add a seventh name.
        QFile::remove(m_console.root() + "/both.xbe");
    }

    void wrongPasswordIsRefused()
    {
        DialogAnswers dialogs;
        auto w = makeWindow(FileManagerKind::Nexgen, m_console.ftpPort());
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText("wrong");
        click(w->suiButton4);
        QCOMPARE(logLines(*w), QStringList({"Connection to 127.0.0.1 failed."}));
        QCOMPARE(dialogs.reports.size(), 1);
        // 530 is FTP's reply for a login that failed. The user sees the server's own text once,
        // and that text must not repeat the password typed.
        QVERIFY2(dialogs.reports[0].startsWith("530 "), qPrintable(dialogs.reports[0]));
        QVERIFY(!dialogs.reports[0].contains("wrong"));
        QCOMPARE(w->suiButton4->text(), QString("Connect to 127.0.0.1"));
    }

private:
    ConsoleSimulator m_console;
    // Holds the local copies of uploads and downloads and deletes them when the test object goes,
    // so the tests don't remove them one by one.
    QTemporaryDir m_dir;
};

QTEST_MAIN(FileManagerSimulatorTest)
#include "test_file_manager_simulator.moc"
