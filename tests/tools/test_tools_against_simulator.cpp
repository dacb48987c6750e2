// The EvoX tools as a user drives them against the console simulator (a real FTP server).

#include "filemanager/file_manager_test_support.h"
#include "fixtures/console_simulator.h"
#include "tools/evox_command_channel.h"
#include "tools/ini_editor_window.h"
#include "tools/working_copy.h"
#include "tools/utilities_window.h"

#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>

// Runs one continuous user session through the EvoX window, the INI editor and the utilities
// window against a simulated console. Each step builds on the one before: the first click
// connects, browsing sets the folder used for the launch, and the commands pile up in the
// simulator until they are compared near the end. Success is judged from both sides, by an empty
// list of reports to the user and by the files and commands found on the console.
class TestToolsAgainstSimulator : public QObject
{
    Q_OBJECT

private slots:
    void evoxSession()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir::setCurrent(dir.path()));
        ConsoleSimulator console;
        QVERIFY2(console.start(), qPrintable(console.error()));
        // The hex escape stops at the space, so the literal holds the single byte E9, which
        // becomes one character. The list must later show that same one-character form; a name
        // split into two characters would not match.
        const QString latin1Name = QString::fromLatin1("Caf\xe9 Racer");
        QVERIFY(QDir(console.root()).mkpath(QStringLiteral("E/Games/") + latin1Name));
        DialogAnswers answers;

        auto w = makeWindow(FileManagerKind::Evox, console.ftpPort(), console.ftpPort());
        w->Edit2->setText(ConsoleSimulator::user());
        w->Edit3->setText(ConsoleSimulator::password());
        attachEvoxCommands(w.get());
        IniEditorWindow ini;
        UtilitiesWindow utilities;
        Form4 = w.get();
        Form7 = &ini;
        Form9 = &utilities;
        // A failed QVERIFY or QCOMPARE returns from the method at once, so the globals are reset
        // by a guard. Declared after the windows, it runs before they are destroyed.
        auto cleanup = qScopeGuard([] {
            Form4 = nullptr;
            Form7 = nullptr;
            Form9 = nullptr;
        });

        click(w->suiButton4);
        QCOMPARE(answers.reports, QStringList());
        QVERIFY(w->XBE->isConnected());

        // Into E, Games, Halo by double-clicks, then launch its default.xbe.
        for (const QString& name : {QStringLiteral("E"), QStringLiteral("Games"), QStringLiteral("Halo")}) {
            if (name == QStringLiteral("Halo"))  // the console's names come one byte per character
                QCOMPARE(w->suiListView1->findItems(latin1Name, Qt::MatchExactly).size(), 1);
            const QList<QTreeWidgetItem*> found = w->suiListView1->findItems(name, Qt::MatchExactly);
            QCOMPARE(found.size(), 1);
            w->suiListView1->setCurrentItem(found[0]);
            // The rectangle is in viewport coordinates, so the double-click goes to the viewport,
            // not to the list itself.
            const QRect rect = w->suiListView1->visualItemRect(found[0]);
            QTest::mouseDClick(w->suiListView1->viewport(), Qt::LeftButton, {}, rect.center());
            awaitHandlers();
            QCOMPARE(answers.reports, QStringList());
        }
        QCOMPARE(w->Path->text(), QStringLiteral("/E/Games/Halo"));
        const QList<QTreeWidgetItem*> xbe = w->suiListView1->findItems(QStringLiteral("default.xbe"), Qt::MatchExactly);
        QCOMPARE(xbe.size(), 1);
        w->suiListView1->setCurrentItem(xbe[0]);
        // Browsing left no final slash. The log line expected below is this text followed directly
        // by the selected name.
        w->Path->setText(QStringLiteral("/E/Games/Halo/"));
        click(w->suiButton1);
        QCOMPARE(answers.reports, QStringList());
        QVERIFY(logLines(*w).endsWith(QStringLiteral("Connection Lost. Loading /E/Games/Halo/default.xbe")));

        // Edit evox.ini through Form7, opened by "Edit INI".
        click(w->suiButton3);
        QVERIFY(ini.isVisible());
        ini.suiEdit1->setText(QStringLiteral("/C/"));
        click(ini.suiButton3);
        QCOMPARE(answers.reports, QStringList());
        // Without this check a missing setting would go unnoticed: the replacement would change
        // nothing, and the unedited text would still equal what is stored.
        QVERIFY(ini.suiMemo1->toPlainText().contains(QStringLiteral("AutoLaunchGames  = Yes")));
        ini.suiMemo1->setPlainText(
            ini.suiMemo1->toPlainText().replace(QStringLiteral("AutoLaunchGames  = Yes"), QStringLiteral("AutoLaunchGames  = No")));
        // The pane separates lines with LF alone, the stored file with CR LF, so "a\nb" is
        // expected as "a\r\nb".
        const QByteArray expected = ini.suiMemo1->toPlainText().toLatin1().replace("\n", "\r\n");
        click(ini.suiButton1);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(console.file(QStringLiteral("C/evox.ini")), expected);
        QVERIFY(!QFile::exists(WorkingCopy::path(QStringLiteral("evox.ini"))));
        // An empty pane stores an empty file.
        ini.suiMemo1->clear();
        ini.suiEdit1->setText(QStringLiteral("/F/"));
        click(ini.suiButton1);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(console.file(QStringLiteral("F/evox.ini")), QByteArray());
        QVERIFY(QFile::exists(console.root() + QStringLiteral("/F/evox.ini")));
        click(ini.suiButton2);

        // Format and flash through Form9, opened by "Format HDD/Flash Bios".
        click(w->suiButton5);
        QVERIFY(utilities.isVisible());
        click(utilities.suiRadioGroup1->item(1));
        click(utilities.suiButton3);
        // Queued before the click that asks for a file. Only a path is built here; no such file is
        // created.
        answers.files.push_back(dir.filePath(QStringLiteral("x2 5035.bin")));
        click(utilities.suiButton4);
        QCOMPARE(answers.reports, QStringList());

        // Comparing the whole list also checks the order and rules out extra commands. Launch and
        // flash carry the bare file name, without its folder.
        QCOMPARE(console.received(),
                 (QStringList{"execute default.xbe", "FORMAT E:", "FLASHBIOS x2 5035.bin"}));

        // Both connections close with one click.
        click(w->suiButton4);
        QVERIFY(!w->XBOX->connected());
        QVERIFY(!w->XBE->isConnected());
    }
};

QTEST_MAIN(TestToolsAgainstSimulator)
#include "test_tools_against_simulator.moc"
