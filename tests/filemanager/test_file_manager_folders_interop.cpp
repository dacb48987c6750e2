// Folder copies of the neXgen FTP window against the console simulator (pyftpdlib).
#include "platform/guarded_task.h"
#include "filemanager/file_manager_test_support.h"
#include "filemanager/folder_transfers.h"
#include "platform/guard.h"
#include "fixtures/console_simulator.h"
#include "skin/popup_menu.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTimer>
#include <QMimeData>
#include <QTemporaryDir>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed + i / 257) & 0xFF);
    return bytes;
}

// Every folder and file below root: "folder/" for a folder, "file=" and its bytes' hash.
QStringList tree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            out << rel + QLatin1Char('/');
        } else {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                out << rel + QStringLiteral("=<unreadable>");
            else
                out << rel + QLatin1Char('=') + QString::number(f.size()) + QLatin1Char(':')
                        + QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
        }
    }
    out.sort();
    return out;
}

int rowIndex(const FileManagerWindow& w, const QString& name)
{
    SuiListView* list = w.listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name)
            return i;
    return -1;
}

} // namespace

class FileManagerFoldersInteropTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_console.start(), qPrintable(m_console.error())); }

    // A tree of nested folders with blanks in the names goes up (dropped on the list) and
    // comes back into another folder byte for byte.
    void roundTrip()
    {
        QTemporaryDir source;
        QTemporaryDir target;
        const QString top = source.filePath("Round Trip");
        writeFile(top + "/Game One/default.xbe", pattern(200 * 1024 + 7, 1));
        writeFile(top + "/Game One/media/intro movie.bik", pattern(1024 * 1024 + 3, 2));
        writeFile(top + "/Game One/media/two  blanks.bin", pattern(65536, 3));
        writeFile(top + "/Saves/zero.bin", QByteArray());
        writeFile(top + "/readme.txt", "line one\r\nline two\n");
        QVERIFY(QDir().mkpath(top + "/Empty Folder"));

        DialogAnswers dialogs;
        dialogs.folders.push_back(target.path());
        auto w = makeWindow(FileManagerKind::Nexgen, m_console.ftpPort());
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());
        w->suiRadioGroup1->setItemIndex(0);  // ASCII: folder copies go binary all the same
        click(w->suiButton4);
        awaitTask(w->command(w->client()->ChangeDir(QStringLiteral("E"))));  // lists /E
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(w->Path->text(), QString("/E"));

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(top)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->listView()->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->listView()->viewport(), &drop);
        QTRY_VERIFY_WITH_TIMEOUT(rowIndex(*w, "Round Trip") >= 0 && !w->client()->busy(), 30000);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(tree(m_console.root() + "/E/Round Trip"), tree(top));
        QVERIFY2(logLines(*w).indexOf(QRegularExpression("Copied 5 files, 1\\.32 MB in .*")) >= 0, qPrintable(logLines(*w).join('\n')));

        SuiListView* list = w->listView();
        const QPoint at = list->visualItemRect(list->topLevelItem(rowIndex(*w, "Round Trip"))).center();
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent menuRequest(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &menuRequest);
        SuiPopupMenu* menu = w->folders()->FolderMenu;
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(w->folders()->DownloadFolder).center());
        awaitHandlers();
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(tree(target.filePath("Round Trip")), tree(top));
        QCOMPARE(w->Path->text(), QString("/E"));
    }

    // A real server's doubled quote in PWD and a name with a leading blank: the right folder,
    // every file under its own name.
    void quotedFolderAndLeadingBlank()
    {
        QTemporaryDir target;
        const QString remote = m_console.root() + "/E/q\"d";
        writeFile(remote + "/T/ lead.txt", "lead");
        writeFile(remote + "/T/ok.bin", "ok");
        writeFile(m_console.root() + "/E/q/T/wrong.bin", "wrong folder");
        DialogAnswers dialogs;
        dialogs.folders.push_back(target.path());
        auto w = makeWindow(FileManagerKind::Nexgen, m_console.ftpPort());
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());
        click(w->suiButton4);
        awaitTask(w->command(w->client()->ChangeDir(QStringLiteral("/E/q\"d"))));  // lists it
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(w->Path->text(), QString("/E/q\"d"));
        const int row = rowIndex(*w, "T");
        QVERIFY(row >= 0);
        w->listView()->clearSelection();
        w->listView()->topLevelItem(row)->setSelected(true);
        GuardedTask::run([&] { return w->folders()->downloadFolderClick(); });
        awaitHandlers();
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(tree(target.filePath("T")), tree(remote + "/T"));
    }

    // A copy whose connection the console drops twice in the middle of a file reconnects, goes
    // on where the file stopped, and completes byte for byte, with one retry line per drop.
    void copyRidesOutTwoDrops_data() { directions(); }
    void copyRidesOutTwoDrops()
    {
        QFETCH(bool, upload);
        const QString name = upload ? "Drops Up" : "Drops Down";
        QTemporaryDir local;
        const QString source = upload ? local.filePath(name) : m_console.root() + "/E/" + name;
        writeFile(source + "/big.bin", pattern(3 << 20, 7));
        writeFile(source + "/small.bin", pattern(1000, 8));
        m_console.cutAt({1 << 20, 2 << 20}, "big.bin");
        DialogAnswers dialogs;
        auto w = windowInE();
        w->folders()->copy().retryDelayMs = 10;

        copy(*w, dialogs, upload, upload ? source : local.path(), name);
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(tree(upload ? m_console.root() + "/E/" + name : local.filePath(name)), tree(source));
        const QStringList log = logLines(*w);
        QCOMPARE(log.filter("Connection lost at E/" + name + "/big.bin: ").size(), 2);
        QCOMPARE(log.filter("Waiting for the console"),
                 (QStringList{"Waiting for the console: retry 1 in 0.01 s", "Waiting for the console: retry 2 in 0.02 s"}));
        QCOMPARE(log.filter("Resuming big.bin at ").size(), 2);
        QVERIFY2(log.filter(QRegularExpression("^Copied 2 files, 3.15 MB in ")).size() == 1, qPrintable(log.join('\n')));
    }

    // A console that restarts in the middle of a file (its FTP server gone for 20 s, connections
    // refused meanwhile) is waited for: the copy retries with growing waits, logs in again once
    // the server is back, goes on where the file stopped and completes byte for byte.
    void copyRidesOutAConsoleDown20s_data() { directions(); }
    void copyRidesOutAConsoleDown20s()
    {
        QFETCH(bool, upload);
        const QString name = upload ? "Restart Up" : "Restart Down";
        QTemporaryDir local;
        const QString source = upload ? local.filePath(name) : m_console.root() + "/E/" + name;
        writeFile(source + "/big.bin", pattern(3 << 20, 11));
        writeFile(source + "/small.bin", pattern(1000, 12));
        m_console.cutAt({1 << 20}, "big.bin", 20);
        DialogAnswers dialogs;
        auto w = windowInE();
        // The schedule of waits, a quarter as long: 0.25, 0.5, 1, 2, 4, 7.5, 7.5, 7.5 s.
        w->folders()->copy().retryDelayMs = 250;

        copy(*w, dialogs, upload, upload ? source : local.path(), name);
        QVERIFY2(dialogs.reports.isEmpty(), qPrintable(dialogs.reports.join('|') + '\n' + logLines(*w).join('\n')));
        QCOMPARE(tree(upload ? m_console.root() + "/E/" + name : local.filePath(name)), tree(source));
        const QStringList log = logLines(*w);
        const QStringList waits = log.filter("Waiting for the console");
        QVERIFY2(waits.size() >= 6, qPrintable(log.join('\n')));
        QCOMPARE(waits.mid(0, 6), (QStringList{"Waiting for the console: retry 1 in 0.25 s", "Waiting for the console: retry 2 in 0.5 s",
                                               "Waiting for the console: retry 3 in 1 s", "Waiting for the console: retry 4 in 2 s",
                                               "Waiting for the console: retry 5 in 4 s", "Waiting for the console: retry 6 in 7.5 s"}));
        QCOMPARE(log.filter("Resuming big.bin at ").size(), 1);
    }

    // A copy stopped in the middle (a drop beyond the retries) and started again with the same
    // source and target sends only what is missing: whole files are skipped by their size and
    // the cut one goes on, so the console moves at most the missing bytes and one block.
    void copyStartedAgainSendsOnlyWhatIsMissing_data() { directions(); }
    void copyStartedAgainSendsOnlyWhatIsMissing()
    {
        QFETCH(bool, upload);
        const QString name = upload ? "Again Up" : "Again Down";
        QTemporaryDir local;
        const QString source = upload ? local.filePath(name) : m_console.root() + "/E/" + name;
        const QString target = upload ? m_console.root() + "/E/" + name : local.filePath(name);
        const QStringList files{"a.bin", "big.bin", "z.bin"};
        const QList<qint64> sizes{100000, 3 << 20, 100000};
        for (int i = 0; i < files.size(); ++i)
            writeFile(source + "/" + files[i], pattern(sizes[i], 20 + i));
        m_console.cutAt({3 << 19}, "big.bin");
        DialogAnswers dialogs;
        dialogs.overwrites.push_back(Dialogs::OverwriteAnswer::SkipExisting);
        auto w = windowInE();
        w->folders()->copy().retries = 0;

        copy(*w, dialogs, upload, upload ? source : local.path(), name);
        QCOMPARE(dialogs.reports.size(), 1);
        QVERIFY2(dialogs.reports[0].startsWith("Cannot " + QString(upload ? "upload" : "download") + " E/" + name + "/big.bin: "),
                 qPrintable(dialogs.reports[0]));
        qint64 missing = 0;
        for (int i = 0; i < files.size(); ++i) {
            const QFileInfo whole(target + "/" + files[i]);
            const QFileInfo part(target + "/." + files[i] + ".part");
            missing += sizes[i] - (whole.exists() ? whole.size() : part.exists() ? part.size() : 0);
        }
        QVERIFY2(missing > 0 && missing < (3 << 20), qPrintable(QString::number(missing) + '\n' + tree(target).join('\n') + '\n' + logLines(*w).join('\n') + dialogs.reports.join('|')));

        dialogs.reports.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!w->client()->connected(), 30000);  // the console dropped it: the user connects again
        connectInE(*w);
        const qint64 before = upload ? m_console.dataBytesReceived() : m_console.dataBytesSent();
        copy(*w, dialogs, upload, upload ? source : local.path(), name);
        const qint64 moved = (upload ? m_console.dataBytesReceived() : m_console.dataBytesSent()) - before;
        QVERIFY2(dialogs.reports.isEmpty(), qPrintable(dialogs.reports.join('|') + '\n' + logLines(*w).join('\n')));
        QCOMPARE(tree(target), tree(source));
        QVERIFY2(moved <= missing + 65536, qPrintable(QStringLiteral("%1 moved for %2 missing").arg(moved).arg(missing)));
    }

    // "Abort" during the wait before a retry ends the copy at once; nothing is tried again.
    void abortEndsTheWaitBeforeARetry()
    {
        QTemporaryDir local;
        const QString source = m_console.root() + "/E/Abort Wait";
        writeFile(source + "/big.bin", pattern(2 << 20, 9));
        m_console.cutAt({1 << 20}, "big.bin");
        DialogAnswers dialogs;
        auto w = windowInE();
        w->folders()->copy().retryDelayMs = 600000;  // far beyond the wait below
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!logLines(*w).filter("Connection lost").isEmpty()) {
                poll.stop();
                click(w->suiButton18);
            }
        });
        poll.start(10);
        const qint64 commands = m_console.commands().size();
        QElapsedTimer clock;
        clock.start();
        copy(*w, dialogs, false, local.path(), "Abort Wait");
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(dialogs.reports, QStringList());
        const QStringList log = logLines(*w);
        QCOMPARE(log.filter("Waiting for the console"), QStringList{"Waiting for the console: retry 1 in 600 s"});
        QVERIFY2(log.contains("Aborted E/Abort Wait/big.bin") && log.contains("Copy aborted"), qPrintable(log.join('\n')));
        QVERIFY(!w->client()->connected());
        QVERIFY(!m_console.commands().mid(commands).contains("USER xbox"));  // no new connection
    }

private:
    static void directions()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }

    // The neXgen window logged in to the console and listing /E.
    std::unique_ptr<FileManagerWindow> windowInE()
    {
        auto w = makeWindow(FileManagerKind::Nexgen, m_console.ftpPort());
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());
        connectInE(*w);
        return w;
    }
    static void connectInE(FileManagerWindow& w)
    {
        click(w.suiButton4);
        awaitTask(w.command(w.client()->ChangeDir(QStringLiteral("/E"))));
        w.Memo1->clear();
    }

    // Download: the folder `name` of /E into `local`; upload: the folder `local` into /E.
    static void copy(FileManagerWindow& w, DialogAnswers& dialogs, bool upload, const QString& local, const QString& name)
    {
        dialogs.folders.push_back(local);
        if (upload) {
            GuardedTask::run([&] { return w.folders()->uploadFolderClick(); });
        } else {
            const int row = rowIndex(w, name);
            QVERIFY(row >= 0);
            selectRow(w, row);
            GuardedTask::run([&] { return w.folders()->downloadFolderClick(); });
        }
        awaitHandlers();
        QVERIFY(!w.client()->busy() && !w.folders()->running());
    }

    ConsoleSimulator m_console;
};

QTEST_MAIN(FileManagerFoldersInteropTest)
#include "test_file_manager_folders_interop.moc"
