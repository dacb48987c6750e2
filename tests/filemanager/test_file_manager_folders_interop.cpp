// Folder copies of the neXgen FTP window against the console simulator (pyftpdlib).
#include "platform/guarded_task.h"
#include "filemanager/file_manager_test_support.h"
#include "filemanager/folder_transfers.h"
#include "fixtures/console_simulator.h"
#include "skin/popup_menu.h"

#include <QDirIterator>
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
        awaitTask(w->client()->ChangeDir(QStringLiteral("E")));  // lists /E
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
        awaitTask(w->client()->ChangeDir(QStringLiteral("/E/q\"d")));  // lists it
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

private:
    ConsoleSimulator m_console;
};

QTEST_MAIN(FileManagerFoldersInteropTest)
#include "test_file_manager_folders_interop.moc"
