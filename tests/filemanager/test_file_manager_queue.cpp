// Copies over several sessions as the FTP windows show them: the "Connections" choice, several
// files from the Upload dialog, the queue panel.
#include "filemanager/copy_queue_panel.h"
#include "filemanager/file_manager_test_support.h"
#include "filemanager/folder_transfers.h"
#include "fixtures/console_simulator.h"
#include "fixtures/recording_ftp_server.h"
#include "skin/popup_menu.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTreeView>

// Tests the copy queue from its table model up to whole transfers started from a window. The first
// two tests fill a CopyQueue by hand and call refresh() themselves; the others work on a window
// and read what its panel shows. Where the exact commands matter, a RecordingFtpServer gets its
// whole script before start(); where files must be seen moving, a ConsoleSimulator sends at a
// limited rate. GuardedTask::run() starts a copy and lets the test look at it midway, and
// awaitHandlers() is called before the final state is checked.
Q_DECLARE_METATYPE(FileManagerKind)

namespace {

// A right-click on the list below its rows, and the menu that comes up.
SuiPopupMenu* openMenu(FileManagerWindow& w)
{
    // Gives null when the window, or later the menu, does not come up in time, so callers check
    // the result before using it.
    SuiListView* list = w.listView();
    if (!QTest::qWaitForWindowExposed(&w))
        return nullptr;
    // Five pixels above the lower edge of the viewport. This is below the rows only while the list
    // does not fill its height.
    const QPoint at(5, list->viewport()->height() - 5);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    // The context menu event is sent by hand after the click. It carries the position twice, in
    // the viewport and on the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    SuiPopupMenu* menu = w.folders()->FolderMenu;
    // Visible is not enough: callers click at positions inside the menu, so it must be exposed as
    // well.
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 30000) || !QTest::qWaitForWindowExposed(menu))
        return nullptr;
    return menu;
}

// The data port differs on each run, so a PORT line with the loopback address is reduced to its
// command word before it is compared.
QList<QByteArray> recorded(const RecordingFtpServer& s)
{
    QList<QByteArray> lines = s.lines();
    for (QByteArray& l : lines)
        if (l.startsWith("PORT 127,0,0,1,") && l.endsWith("\r\n"))
            l = "PORT";
    return lines;
}

// One command with its reply, returning the server so that calls can be chained. The command is
// given without CRLF, and the star in "PORT *" leaves the changing port open.
RecordingFtpServer& ok(RecordingFtpServer& s, const QByteArray& command, const QByteArray& reply = "250 ok")
{
    return s.expect(command).reply(reply);
}

// One LIST with its data connection. PWD is not part of it, because a copy asks for the folder at
// other points than a plain listing does; callers script it themselves.
RecordingFtpServer& listing(RecordingFtpServer& s, const QByteArray& lines)
{
    return ok(s, "PORT *", "200 ok").expect("LIST").reply("150 here").sendData(lines).reply("226 ok");
}

// After the 226 the client asks for SIZE to check the upload, so size must equal the bytes it
// sends: 2 for a file holding "aa".
RecordingFtpServer& stor(RecordingFtpServer& s, const QByteArray& name, qint64 size)
{
    return ok(s, "PORT *", "200 ok").expect("STOR " + name).reply("150 Ok to send data.").receiveData().reply("226 ok")
        .expect("SIZE " + name).reply("213 " + QByteArray::number(size));
}

QByteArray fileLine(const QByteArray& name, qint64 size)
{
    return "-rw-r--r-- 1 user group " + QByteArray::number(size) + " Jan 01 12:00 " + name + "\r\n";
}

// The file closes when the function returns, so its bytes are on disk before a copy reads them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Cuts the summary line before " in ", as the time after it varies: "Copied 2 files, 7 bytes" is
// left. Other log lines pass unchanged.
QStringList withoutTimes(QStringList lines)
{
    for (QString& l : lines)
        if (l.startsWith(QLatin1String("Copied ")) && l.contains(QLatin1String(" in ")))
            l = l.left(l.indexOf(QLatin1String(" in ")));
    return lines;
}

// The copy queue's rows as the panel shows them: "path|state".
QStringList queueRows(FileManagerWindow& w)
{
    QStringList out;
    // Goes through the view's model, so the number of rows is the one from the panel's last
    // refresh and not the queue's own.
    const QAbstractItemModel* model = w.QueuePanel->view()->model();
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, CopyQueueModel::File).data().toString() + '|' + model->index(r, CopyQueueModel::State).data().toString();
    return out;
}

// A window whose browsing client is logged in (USER only), the log empty.
std::unique_ptr<FileManagerWindow> loggedIn(FileManagerKind kind, RecordingFtpServer& server)
{
    // Logs in through the client itself and not with a button, so no listing comes before the copy
    // and the LIST in uploadStart() is the first one the server sees.
    auto w = makeWindow(kind, server.port());
    BrowsingFtpClient* client = w->client();
    // Connect() takes no arguments; host, user and password have to be in the client's fields
    // before the call.
    client->Host = w->Edit1->text();
    client->UserID = w->Edit2->text();
    client->Password = w->Edit3->text();
    awaitTask(client->Connect());
    // Cleared last, so the log holds only what comes after the log-in.
    w->Memo1->clear();
    return w;
}

// The start of an upload into /E over one session, the first listing included.
RecordingFtpServer& uploadStart(RecordingFtpServer& server)
{
    // USER belongs to loggedIn(); what follows is sent by the copy itself.
    ok(server.reply("220 ready"), "USER xbox", "230 in");
    ok(server, "PWD", "257 \"/E\" is current");
    ok(server, "CWD /E");
    ok(server, "TYPE I", "200 Type set to I");
    ok(server, "SYST", "215 UNIX");
    // other.xbe shares no name with the files the tests upload, so the copy meets nothing that
    // already exists.
    return listing(server, fileLine("other.xbe", 1));
}

} // namespace

class FileManagerQueueTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Quorvane Remote")); }

    // The table's words and numbers for each state, a failed or skipped file's reason as its
    // tooltip; rows follow the queue only when refreshed.
    void queueTable()
    {
        CopyQueue queue;
        const QStringList names{"E/a.xbe", "E/Sub/b.bin", "E/c.bin", "E/d.bin", "E/e.bin", "E/f.bin"};
        // The queue asks this function for a row's name when it needs one. It holds a reference to
        // names, which must therefore live until the next reset() replaces the function.
        queue.reset([&names](CopyQueue::Place p) { return names.value(int(p.file)); });
        // File i has i million and 512 bytes. The 512 is the whole size of file 0, shown as "512
        // bytes", and vanishes in the rounding of file 1, shown as "1.00 MB".
        for (quint32 i = 0; i < 6; ++i)
            queue.add({0, i}, qint64(i) * 1000000 + 512);
        CopyQueueModel model(queue);
        // Watches the model for the rest of the test and turns a breach of the item model rules,
        // such as rows changing without their signals, into a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        // The arguments give the range of rows in view; it may reach past the six rows there are.
        model.refresh(0, 100);
        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(model.columnCount(), 5);
        QStringList headers;
        for (int c = 0; c < model.columnCount(); ++c)
            headers << model.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, QStringList({"File", "Size", "State", "Done", "Rate"}));

        // No refresh() follows these changes, yet the cells below show them: data() reads the
        // queue itself, while refresh() brings in new rows and announces changes.
        queue.setState(1, CopyQueue::State::Moving);
        queue.moved(1, 400000);
        queue.setState(2, CopyQueue::State::Moving);
        queue.moved(2, 2000512);
        queue.setState(2, CopyQueue::State::Done);
        queue.setState(3, CopyQueue::State::Skipped, "Skipping E/d.bin: it exists");
        queue.setState(4, CopyQueue::State::Failed, "Download of E/e.bin failed: 550 No such file");
        queue.setState(5, CopyQueue::State::Stopped);
        auto row = [&model](int r) {
            QStringList cells;
            for (int c = 0; c < model.columnCount(); ++c)
                cells << model.index(r, c).data().toString();
            return cells.join('|');
        };
        // The bar at the end comes from the empty Rate cell. Units are decimal, so the 400000
        // bytes moved in the next row read "400 KB".
        QCOMPARE(row(0), QString("E/a.xbe|512 bytes|Waiting|0 bytes|"));
        QCOMPARE(row(1), QString("E/Sub/b.bin|1.00 MB|Moving|400 KB|"));
        QCOMPARE(row(2), QString("E/c.bin|2.00 MB|Done|2.00 MB|"));
        QCOMPARE(row(3), QString("E/d.bin|3.00 MB|Skipped|0 bytes|"));
        QCOMPARE(row(4), QString("E/e.bin|4.00 MB|Failed|0 bytes|"));
        QCOMPARE(row(5), QString("E/f.bin|5.00 MB|Stopped|0 bytes|"));
        // The reason hangs on the State cell here and on the File cell in the next check, so it
        // does not matter which of the two the pointer is over. A waiting file has none.
        QCOMPARE(model.index(3, 2).data(Qt::ToolTipRole).toString(), QString("Skipping E/d.bin: it exists"));
        QCOMPARE(model.index(4, 0).data(Qt::ToolTipRole).toString(), QString("Download of E/e.bin failed: 550 No such file"));
        QCOMPARE(model.index(0, 2).data(Qt::ToolTipRole).toString(), QString());
        QCOMPARE(CopyQueueModel::rateText(1200000), QString("1.20 MB/s"));
        QCOMPARE(CopyQueueModel::rateText(0), QString());

        // A new copy's smaller queue: the table starts over; until then its old rows read empty.
        queue.reset([](CopyQueue::Place) { return QStringLiteral("E/z.bin"); });
        queue.add({0, 0}, 7);
        // The model still counts six rows while the queue holds one, so a read of row 5 must yield
        // an empty value and not reach past the end.
        QCOMPARE(model.index(5, 0).data().toString(), QString());
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.refresh(0, 100);
        // Going from six rows to one is announced as a reset, after which the row count is read
        // anew.
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(row(0), QString("E/z.bin|7 bytes|Waiting|0 bytes|"));
    }

    // A queue of 100,000 files: a refresh adds the rows it gained without a reset and reads
    // again only the rows in view.
    void bigQueueRefreshesTheRowsInView()
    {
        CopyQueue queue;
        // Counts the calls of the naming function, and so how many names the model has asked for.
        qint64 named = 0;
        queue.reset([&named](CopyQueue::Place p) {
            ++named;
            return QStringLiteral("E/f%1.bin").arg(p.file);
        });
        for (quint32 i = 0; i < 1000; ++i)
            queue.add({0, i}, 10);
        CopyQueuePanel panel(queue, nullptr);
        // Low enough to show only a few rows, which is what the limit of 20 further down relies
        // on.
        panel.resize(560, 128);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.view()->accessibleName(), QString("Copy queue"));
        panel.refresh();
        QCOMPARE(panel.model().rowCount(), 1000);
        for (quint32 i = 1000; i < 100000; ++i)
            queue.add({0, i}, 10);
        // The spies are made after the first refresh, so they count only what the second one
        // announces.
        QSignalSpy resets(&panel.model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&panel.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&panel.model(), &QAbstractItemModel::dataChanged);
        panel.refresh();
        QCOMPARE(panel.model().rowCount(), 100000);
        QCOMPARE(resets.size(), 0);
        // The 99,000 new rows must arrive as a single insertion.
        QCOMPARE(inserted.size(), 1);
        // One change signal covers the whole range in view, here from row 0 to a row below 20.
        QCOMPARE(changed.size(), 1);
        const int first = changed[0][0].toModelIndex().row();
        const int last = changed[0][1].toModelIndex().row();
        QCOMPARE(first, 0);
        QVERIFY2(last < 20, qPrintable(QString::number(last)));
        // Scrolled to the end: the rows there, and the paint reads no more than it shows.
        panel.view()->scrollToBottom();
        // Lets the scrolling and its painting finish before the counter goes back to zero.
        QTest::qWait(50);
        named = 0;
        changed.clear();
        panel.refresh();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][1].toModelIndex().row(), 99999);
        QVERIFY(changed[0][0].toModelIndex().row() > 99980);
        QCoreApplication::processEvents();
        // The refresh and the repaint together may ask for fewer than 500 of the 100,000 names;
        // reading the whole table would go far past that.
        QVERIFY2(named < 500, qPrintable(QString::number(named)));
    }

    // The window grows to show the queue while a copy runs, each file in its state, and shrinks
    // again after a copy that moved every file. A copy that failed leaves it in view, the
    // failure as its row's tooltip, until "Close".
    void panelDuringACopy_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::addColumn<bool>("fails");
        QTest::newRow("Form4, whole") << FileManagerKind::Evox << false;
        QTest::newRow("Form5, whole") << FileManagerKind::Nexgen << false;
        QTest::newRow("Form5, failing") << FileManagerKind::Nexgen << true;
    }
    void panelDuringACopy()
    {
        QFETCH(FileManagerKind, kind);
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString tree = dir.filePath("Tree");
        QVERIFY(QDir().mkpath(tree));
        writeFile(tree + "/a.bin", "aa");
        writeFile(tree + "/b.bin", "bbbb");
        writeFile(tree + "/c.bin", "c");
        DialogAnswers dialogs;
        RecordingFtpServer server;
        // Holds the server at b.bin until the test has looked at the window, with a.bin done,
        // b.bin moving and c.bin waiting. The guard below releases it once more at the end, which
        // does no harm after a normal release.
        QSemaphore gate;
        // Whatever fails below, the server's thread goes on to its end.
        const auto open = qScopeGuard([&gate] { gate.release(1); });
        uploadStart(server);
        ok(server, "MKD Tree", "257 created");
        ok(server, "CWD /E/Tree");
        stor(server, "a.bin", 2);
        ok(server, "PORT *", "200 ok").expect("STOR b.bin");
        // The failing script has no STOR for c.bin: the copy ends at the 553 and goes straight
        // back to /E. In the other script the gate sits between the 150 and the data, so b.bin is
        // held while its transfer is open.
        if (fails) {
            server.hook([&gate] { gate.acquire(); }).reply("553 Could not create file.");
        } else {
            server.reply("150 Ok to send data.").hook([&gate] { gate.acquire(); }).receiveData().reply("226 ok");
            ok(server, "SIZE b.bin", "213 4");
            stor(server, "c.bin", 1);
        }
        // Both cases end alike, with one return to /E and one listing.
        ok(server, "CWD /E");
        listing(server, fileLine("new.xbe", 5));
        ok(server, "PWD", "257 \"/E\"");
        server.start();
        auto w = loggedIn(kind, server);
        // Taken before the queue first shows, as the size to which the window must return.
        const QSize designed = w->size();
        QVERIFY(!w->QueuePanel->isVisible());

        // run() returns while the copy is still going on, so the lambda takes tree by value.
        GuardedTask::run([&w, tree] { return w->folders()->uploadPaths({tree}); });
        QTRY_COMPARE_WITH_TIMEOUT(queueRows(*w), (QStringList{"E/Tree/a.bin|Done", "E/Tree/b.bin|Moving", "E/Tree/c.bin|Waiting"}), 30000);
        QVERIFY(w->QueuePanel->isVisible());
        // Only the height grows, by QueueRoom; the width stays.
        QCOMPARE(w->size(), designed + QSize(0, FileManagerWindow::QueueRoom));
        const QRect list = w->listView()->geometry();
        const QRect panel = w->QueuePanel->geometry();
        QVERIFY(panel.top() > list.bottom());
        QCOMPARE(panel.left(), list.left());
        QCOMPARE(panel.width(), list.width());
        // bottom() is the last pixel row inside a rectangle, so each side gives the free pixels
        // below. The panel must leave as much room under it as the list does in the window as
        // designed.
        QCOMPARE(w->height() - 1 - panel.bottom(), designed.height() - 1 - list.bottom());
        QVERIFY(w->QueuePanel->CloseButton->isEnabled());
        gate.release();
        awaitHandlers();
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        // A copy that moved every file closes the panel by itself, without a click on Close.
        if (!fails) {
            QCOMPARE(dialogs.reports, QStringList());
            QVERIFY(!w->QueuePanel->isVisible());
            QCOMPARE(w->size(), designed);
            return;
        }
        QCOMPARE(dialogs.reports.size(), 1);
        QVERIFY2(dialogs.reports[0].contains("553 Could not create file"), qPrintable(dialogs.reports[0]));
        QVERIFY(w->QueuePanel->isVisible());
        // c.bin stays Waiting, since the copy stopped at the failure before reaching it.
        QCOMPARE(queueRows(*w), (QStringList{"E/Tree/a.bin|Done", "E/Tree/b.bin|Failed", "E/Tree/c.bin|Waiting"}));
        const QString why = w->QueuePanel->view()->model()->index(1, CopyQueueModel::State).data(Qt::ToolTipRole).toString();
        QVERIFY2(why.contains("553 Could not create file"), qPrintable(why));
        click(w->QueuePanel->CloseButton);
        QVERIFY(!w->QueuePanel->isVisible());
        QCOMPARE(w->size(), designed);
    }

    // A folder download over two sessions of a slow console: two files move at once, the queue
    // shows both, and the bar and its tooltip cover the whole copy's bytes, rate and time left.
    void twoSessionsOneBar()
    {
        ConsoleSimulator console;
        // The limit keeps the files under way long enough for the polling below to catch two of
        // them moving.
        console.setRate(400000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        const qint64 size = 300000;
        QVERIFY(QDir().mkpath(console.root() + "/E/Pack"));
        for (int i = 1; i <= 4; ++i)
            console.writeFile(QStringLiteral("E/Pack/f%1.bin").arg(i), RecordingFtpServer::generatedBytes(size + i));
        // The files have 300001 to 300004 bytes: four times 300000 plus 1 + 2 + 3 + 4, in all
        // 1200010.
        const qint64 total = 4 * size + 10;
        QTemporaryDir target;
        DialogAnswers dialogs;
        dialogs.folders.push_back(target.path());
        auto w = makeWindow(FileManagerKind::Nexgen, console.ftpPort());
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());
        w->setConnections(2);
        click(w->suiButton4);
        // The download below names Pack relative to the current folder, so the client has to be in
        // E first.
        awaitTask(w->command(w->client()->ChangeDir(QStringLiteral("E"))));
        QCOMPARE(dialogs.reports, QStringList());

        GuardedTask::run([&w] { return w->folders()->downloadFolder(QStringLiteral("Pack")); });
        QStringList tips;
        qint32 lastPosition = 0;
        bool monotonic = true;
        bool wholeCopy = true;  // the bar's range: every byte of the copy
        bool bothMoving = false;
        // The condition is also the sampler: each poll while the copy runs records the tooltip,
        // the position, the range and the moving rows. It comes true when no guarded task is left.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            if (w->folders()->running()) {
                tips << w->ProgressBar1->toolTip();
                monotonic = monotonic && w->ProgressBar1->position() >= lastPosition;
                lastPosition = w->ProgressBar1->position();
                // At position 0 the range may not be set yet, so it is checked from the first
                // progress on.
                wholeCopy = wholeCopy && (w->ProgressBar1->position() == 0 || w->ProgressBar1->max() == qint32(total));
                // Seeing two files in motion in a single poll is enough.
                bothMoving = bothMoving || queueRows(*w).filter("|Moving").size() == 2;
            }
            return GuardedTask::running() == 0;
        }()), 60000);
        QVERIFY2(dialogs.reports.isEmpty(), qPrintable(dialogs.reports.join('\n') + '\n' + logLines(*w).join('\n')));
        QVERIFY(bothMoving);
        // The server's own count: two transfers at the same time, and never a third.
        QCOMPARE(console.mostFileTransfers(), 2);
        QVERIFY(monotonic);
        QVERIFY(wholeCopy);
        const QRegularExpression rate("^[0-9.]+ (bytes|KB|MB)/s, [0-9]+ s left$");
        // One matching tooltip is enough, because a poll may come before there is a rate to show.
        QVERIFY2(!tips.filter(rate).isEmpty(), qPrintable(tips.join('\n')));
        for (int i = 1; i <= 4; ++i) {
            QFile f(target.filePath(QStringLiteral("Pack/f%1.bin").arg(i)));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), RecordingFtpServer::generatedBytes(size + i));
        }
        // The 1200010 bytes round to 1.20 MB. The time after "in" varies and is left out of the
        // pattern.
        QVERIFY2(logLines(*w).filter(QRegularExpression("^Copied 4 files, 1\\.20 MB in ")).size() == 1, qPrintable(logLines(*w).join('\n')));
        QVERIFY(!w->QueuePanel->isVisible());
    }

    // "Stop" in a row's menu stops that file and the copy goes on; "Retry Failed" then copies
    // only what was left, and the queue goes once every file is there.
    void stopThenRetry()
    {
        ConsoleSimulator console;
        // Slow enough that f1, with 200001 bytes, is still moving while the menu is opened on f3.
        // The window keeps its single connection, so the files go one after the other.
        console.setRate(100000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        QVERIFY(QDir().mkpath(console.root() + "/E/Pack"));
        for (int i = 1; i <= 3; ++i)
            console.writeFile(QStringLiteral("E/Pack/f%1.bin").arg(i), RecordingFtpServer::generatedBytes(200000 + i));
        QTemporaryDir target;
        DialogAnswers dialogs;
        dialogs.folders.push_back(target.path());
        auto w = makeWindow(FileManagerKind::Nexgen, console.ftpPort());
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());
        click(w->suiButton4);
        awaitTask(w->command(w->client()->ChangeDir(QStringLiteral("E"))));
        CopyQueuePanel* panel = w->QueuePanel;

        GuardedTask::run([&w] { return w->folders()->downloadFolder(QStringLiteral("Pack")); });
        QTRY_COMPARE_WITH_TIMEOUT(queueRows(*w), (QStringList{"E/Pack/f1.bin|Moving", "E/Pack/f2.bin|Waiting", "E/Pack/f3.bin|Waiting"}), 30000);
        QVERIFY(!panel->StopButton->isEnabled());  // nothing selected
        QVERIFY(!panel->RetryButton->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Row 2 is f3, which is still waiting at this point.
        const QPoint at = panel->view()->visualRect(panel->view()->model()->index(2, 0)).center();
        QTest::mouseClick(panel->view()->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, panel->view()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(panel->view()->viewport(), &request);
        QTRY_VERIFY_WITH_TIMEOUT(panel->RowMenu->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(panel->RowMenu));
        // The right-click has to select the row under it, because the Stop entry acts on the
        // selected files.
        QCOMPARE(panel->selectedFiles(), QList<qsizetype>{2});
        QVERIFY(panel->StopItem->isEnabled());
        QTest::mouseClick(panel->RowMenu, Qt::LeftButton, {}, panel->RowMenu->actionGeometry(panel->StopItem).center());
        // Waits for the whole copy, so f1 and f2 must be Done although f3 was stopped.
        awaitHandlers();
        QCOMPARE(queueRows(*w), (QStringList{"E/Pack/f1.bin|Done", "E/Pack/f2.bin|Done", "E/Pack/f3.bin|Stopped"}));
        // f3 was stopped before its turn came, so not even an empty file may be left for it.
        QVERIFY(!QFile::exists(target.filePath("Pack/f3.bin")));
        QVERIFY(panel->isVisible());
        QVERIFY(panel->RetryButton->isVisible());
        QVERIFY(panel->RetryButton->isEnabled());
        QVERIFY(!panel->StopButton->isEnabled());
        // What the first copy reported does not count; the check after the retry is about the
        // retry alone.
        dialogs.reports.clear();

        // The test must look at the window while the retry runs, so the button gets a bare mouse
        // click and the wait for the handlers comes later.
        QTest::mouseClick(panel->RetryButton, Qt::LeftButton);
        // Gone while the files go again: it is for what a copy left.
        QTRY_VERIFY_WITH_TIMEOUT(queueRows(*w).contains("E/Pack/f3.bin|Moving"), 30000);
        QVERIFY(!panel->RetryButton->isVisible());
        awaitHandlers();
        QCOMPARE(dialogs.reports, QStringList());
        for (int i = 1; i <= 3; ++i) {
            QFile f(target.filePath(QStringLiteral("Pack/f%1.bin").arg(i)));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), RecordingFtpServer::generatedBytes(200000 + i));
        }
        // Only the stopped file went again.
        const QStringList commands = console.commands();
        // The commands of both copies are counted together. One RETR for f1 and f2 shows that the
        // retry left them alone, and one for f3 that the stop came before its transfer began.
        QCOMPARE(commands.filter(QRegularExpression("^RETR f1\\.bin$")).size(), 1);
        QCOMPARE(commands.filter(QRegularExpression("^RETR f2\\.bin$")).size(), 1);
        QCOMPARE(commands.filter(QRegularExpression("^RETR f3\\.bin$")).size(), 1);
        QVERIFY(!panel->isVisible());
        QVERIFY(!panel->RetryButton->isVisible());
    }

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
        // The server is never started: the choice works without a connection, and only a port
        // number is needed here.
        auto w = makeWindow(kind, server.port());
        QCOMPARE(w->connections(), 1);
        SuiPopupMenu* menu = openMenu(*w);
        QVERIFY(menu);
        // The entry that opens the submenu is the submenu's own menuAction(), so its place is
        // looked up in the parent menu.
        QAction* entry = w->ConnectionsMenu->menuAction();
        QTest::mouseMove(menu, menu->actionGeometry(entry).center());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        QTRY_VERIFY_WITH_TIMEOUT(w->ConnectionsMenu->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(w->ConnectionsMenu));
        // A star marks the checked choice, so one comparison covers the captions, their order and
        // the default of 1.
        QStringList captions;
        for (const QAction* choice : w->connectionChoices())
            captions << choice->text() + (choice->isChecked() ? "*" : "");
        QCOMPARE(captions, QStringList({"1*", "2", "3", "4"}));
        QAction* three = w->connectionChoices()[2];
        QTest::mouseClick(w->ConnectionsMenu, Qt::LeftButton, {}, w->ConnectionsMenu->actionGeometry(three).center());
        // Choosing in the submenu must close the parent menu too.
        QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 30000);
        // Index 2 is the choice with the caption "3", and the window must take the caption's
        // number, not the index.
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
        // One list answers one dialog, so both files come from a single question.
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
        // The refresh after the copy: both files are listed with the sizes just sent.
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
        // One LIST comes before the files and one after the last of them, with none in between.
        // The blank in "b c.bin" goes into STOR and SIZE as it is.
        QCOMPARE(recorded(server), (QList<QByteArray>{"USER xbox\r\n", "PWD\r\n", "CWD /E\r\n", "TYPE I\r\n", "SYST\r\n",
                                                     "PORT", "LIST\r\n", "PORT", "STOR a.xbe\r\n", "SIZE a.xbe\r\n", "PORT",
                                                     "STOR b c.bin\r\n", "SIZE b c.bin\r\n", "PORT", "LIST\r\n", "PWD\r\n"}));
        QCOMPARE(server.receivedData(), (QList<QByteArray>{"aaaaa", "bc"}));
        // The sizes 5 and 2 add up to the 7 bytes of the summary.
        QCOMPARE(withoutTimes(logLines(*w)), (QStringList{"Uploading into E", "Binary mode (TYPE I) for the folder copy",
                                                          "Uploading E/a.xbe (5 bytes)", "Uploading E/b c.bin (2 bytes)",
                                                          "Copied 2 files, 7 bytes", "CurrentDir success"}));
        QCOMPARE(rows(*w), (QStringList{"a.xbe|5|-rw-r--r--"}));
        // The next Upload dialog proposes the first of them, in their folder.
        QCOMPARE(w->O.fileName, dir.filePath("a.xbe"));
        // The expected path goes through QFileInfo, so that both sides are compared as absolute
        // paths.
        QCOMPARE(w->uploadFolder(), QFileInfo(dir.path()).absoluteFilePath());
    }
};

QTEST_MAIN(FileManagerQueueTest)
#include "test_file_manager_queue.moc"
