// The windows that share a client: the XML editor transferring through the neXgen window's
// browsing client, the INI editor and the utilities through the EvoX window's command client.

#include "platform/guarded_task.h"
#include "app/application.h"
#include "app/window_set.h"
#include "remote/main_remote_window.h"
#include "filemanager/file_manager_test_support.h"
#include "fixtures/recording_ftp_server.h"
#include "tools/evox_command_channel.h"
#include "tools/ini_editor_window.h"
#include "tools/utilities_window.h"
#include "tools/xml_editor_window.h"
#include "tools/working_copy.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using Lines = QList<QByteArray>;

namespace {

QString report(const QString& message)
{
    return Dialogs::failureReportText(message);
}

const Lines NexgenLoginLines{"USER xbox\r\n", "PASS secret\r\n"};

} // namespace

class TestWindowsTogether : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    void cleanup()
    {
        Form4 = nullptr;
        Form5 = nullptr;
        WorkingCopy::remove(XmlEditorWindow::workingCopyName());
        WorkingCopy::remove(IniEditorWindow::workingCopyName());
    }

    // Closing the main window while the neXgen FTP window downloads asks; "No" keeps both,
    // "Yes" stops the download and the program ends once it has stopped, its part file kept.
    void mainWindowCloseDuringDownloadAsks()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath("big.iso");
        RecordingFtpServer server;
        QList<QByteArray> pieces;
        for (int i = 0; i < 1200; ++i)  // far longer than the test waits
            pieces << QByteArray(10000, 'a');
        scriptNexgenConnect(server)
            .expect().reply("200 Type set")
            .expect().reply("213 12000000")
            .expect().reply("213 20261226023800")
            .expect().reply("200 PORT ok")
            .expect().reply("150 Opening (12000000 bytes)")
            .sendDataInPieces(pieces, 50);
        server.start();
        DialogAnswers answers;
        answers.files.push_back(local);
        answers.answers = {false, true};
        auto w = nexgenWindow(server);
        addRow(*w, "big.iso", "12000000", "-rw-r--r--");
        selectRow(*w, 0);
        MainRemoteWindow main;
        int ends = 0;
        main.setCloseAction([&] { ++ends; });

        bool stillRunningAfterNo = false;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, &main, [&] {
            if (w->ProgressBar1->position() == 0)
                return;
            watch.stop();
            main.requestClose();
            stillRunningAfterNo = ends == 0 && w->client()->busy();
            main.requestClose();
        });
        watch.start();
        click(w->suiButton9);
        QVERIFY(stillRunningAfterNo);
        QTRY_COMPARE_WITH_TIMEOUT(ends, 1, 30000);
        QCOMPARE(answers.questions.size(), 2);
        QCOMPARE(answers.questions[1].text, QStringLiteral("A download is running in the neXgen FTP window. Stop it and close?"));
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(logLines(*w).last(), QStringLiteral("Download aborted"));
        const qint64 kept = QFileInfo(dir.filePath(".big.iso.part")).size();
        QVERIFY2(kept > 0 && kept < 12000000, qPrintable(QString::number(kept)));

        // Nothing running: it ends at once, without a question.
        main.requestClose();
        QCOMPARE(ends, 2);
        QCOMPARE(answers.questions.size(), 2);
    }

    // --- Form7 and Form9 over Form4's command client ---

    // The console closed the command connection while nobody used it (as it does when it
    // starts a program): the editors and utilities report the closed connection, send
    // nothing, and leave the client closed so Form4 offers to connect again.
    void commandWindowsAfterTheConsoleClosedTheConnection_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("load INI") << "load";
        QTest::newRow("save INI") << "save";
        QTest::newRow("format drive") << "format";
    }

    void commandWindowsAfterTheConsoleClosedTheConnection()
    {
        QFETCH(QString, action);
        RecordingFtpServer command;
        command.reply("220 EvoX ready")
            .expect().reply("331 need password")
            .expect().reply("230 logged in")
            .expect().reply("200 type set")
            .expect().reply("215 UNIX")
            .drop();
        command.start();
        DialogAnswers answers;
        auto w = makeWindow(FileManagerKind::Evox, 1, command.port());
        attachEvoxCommands(w.get());
        w->XBE->setHost(QStringLiteral("127.0.0.1"));
        w->XBE->setUser(QStringLiteral("xbox"));
        w->XBE->setPassword(QStringLiteral("xbox"));
        awaitTask(w->XBE->connectAndLogin());
        Form4 = w.get();
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        // Window events run between clicks: the socket sees the close meanwhile.
        QTest::qWait(100);

        IniEditorWindow ini;
        UtilitiesWindow utilities;
        ini.showWindow();
        ini.suiEdit1->setText(QStringLiteral("/C/"));
        ini.suiMemo1->setPlainText(QStringLiteral("kept"));
        utilities.showWindow();
        utilities.suiRadioGroup1->setItemIndex(0);
        if (action == "load")
            click(ini.suiButton3);
        else if (action == "save")
            click(ini.suiButton1);
        else
            click(utilities.suiButton3);

        QCOMPARE(answers.reports, QStringList{report(QStringLiteral("Connection Closed Gracefully."))});
        QVERIFY(!w->XBE->isConnected());
        QCOMPARE(ini.suiMemo1->toPlainText(), QStringLiteral("kept"));
        QCOMPARE(command.lines(), (Lines{"user xbox\r\n", "pass xbox\r\n", "type I\r\n", "syst\r\n"}));
    }

    // --- Form8 over Form5's browsing client ---

    // A double-click in Form5's list (not a button, so not disabled) while Form8's load waits:
    // ignored as a disabled button is (no report, so no modal box inside the wait), nothing
    // interleaved, and the load completes.
    void form5ListDuringForm8Load()
    {
        RecordingFtpServer server;
        scriptNexgenConnect(server)
            .expect().reply("200 Type set to I")
            .expect().reply("200 PORT ok")
            .expect().reply("150 here")
            .delay(3000)
            .sendData("<nexgen/>\n")
            .reply("226 done");
        server.start();
        DialogAnswers answers;
        auto w = nexgenWindow(server);
        QVERIFY(w->XBOX2->connected());
        addRow(*w, QStringLiteral("Apps"), QStringLiteral("0"), QStringLiteral("drwxr-xr-x"));
        selectRow(*w, 0);
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiEdit1->setText(QStringLiteral("/C/"));

        QStringList reportsInside;
        QTimer::singleShot(150, this, [&] {
            QWidget* viewport = w->listView()->viewport();
            const QPoint row = w->listView()->visualItemRect(w->listView()->topLevelItem(0)).center();
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, row);
            reportsInside = answers.reports;
        });
        click(editor.suiButton1);

        QCOMPARE(reportsInside, QStringList());
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("<nexgen/>\n"));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.lines().mid(6), (Lines{"TYPE I\r\n", server.lines()[7], "RETR /C/nexgen.xml\r\n"}));
        QVERIFY(server.lines()[7].startsWith("PORT "));
    }

    // Form5's Abort during Form8's load: the load ends as an abort, without a failure box, the editor keeps its text
    // and its buttons come back, and Form5's next Refresh talks in step with the server.
    void form5AbortDuringForm8Load()
    {
        RecordingFtpServer server;
        QList<QByteArray> pieces;
        for (int i = 0; i < 1200; ++i)  // far longer than the test waits
            pieces << QByteArray(10000, 'a');
        scriptNexgenConnect(server)
            .expect().reply("200 Type set to I")
            .expect().reply("200 PORT ok")
            .expect().reply("150 Opening (12000000 bytes)")
            .sendDataInPieces(pieces, 50)
            .reply("226 done")
            .expect().reply("200 PORT ok")
            .expect().reply("150 list")
            .sendData("drwxr-xr-x 1 u g 0 Jan 01 12:00 Apps\r\n")
            .reply("226 listed")
            .expect().reply("257 \"/C\"");
        server.start();
        DialogAnswers answers;
        auto w = nexgenWindow(server);
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiEdit1->setText(QStringLiteral("/C/"));
        editor.suiMemo1->setPlainText(QStringLiteral("kept"));

        QTimer::singleShot(300, this, [&] { click(w->suiButton18); });
        click(editor.suiButton1);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("kept"));
        QVERIFY(editor.suiButton1->isEnabled() && editor.suiButton2->isEnabled());
        QCOMPARE(logLines(*w).last(), QStringLiteral("Download aborted"));
        QCOMPARE(w->ProgressBar1->position(), 0);

        click(w->suiButton14);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(rows(*w), QStringList{QStringLiteral("Apps|0|drwxr-xr-x")});
        QCOMPARE(w->Path->text(), QStringLiteral("/C"));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        const Lines lines = server.lines();
        // The log-in and Connect's listing, the load, the Refresh (no SYST a second time).
        QCOMPARE(lines.size(), 2 + 4 + 3 + 3);
        QCOMPARE(lines[8], QByteArray("RETR /C/nexgen.xml\r\n"));
        QVERIFY(lines[9].startsWith("PORT "));
        QCOMPARE(lines[10], QByteArray("LIST\r\n"));
        QCOMPARE(lines[11], QByteArray("PWD\r\n"));
    }

    // When a load or save of Form8 returns, Form5's pane already holds every block's line and
    // the outcome, without waiting for the pane's timer.
    void form5LogIsCompleteWhenForm8TransferReturns()
    {
        RecordingFtpServer server;
        scriptNexgenConnect(server)
            .expect().reply("200 Type set to I")
            .expect().reply("200 PORT ok")
            .expect().reply("150 here")
            .sendDataInPieces({"<nexgen>\n", "</nexgen>\n"}, 120)
            .reply("226 done")
            .expect().reply("200 Type set to I")
            .expect().reply("200 PORT ok")
            .expect().reply("150 send")
            .receiveData()
            .reply("226 stored")
            .expect().reply("213 21");
        server.start();
        DialogAnswers answers;
        auto w = nexgenWindow(server);
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiEdit1->setText(QStringLiteral("/C/"));

        const qsizetype before = logLines(*w).size();
        click(editor.suiButton1);
        QStringList load = logLines(*w).mid(before);
        QCOMPARE(answers.reports, QStringList());
        QVERIFY2(load.size() >= 3, qPrintable(load.join(u'|')));
        QCOMPARE(load.takeFirst(), QStringLiteral("DoCommand success"));  // TYPE I
        QCOMPARE(load.takeLast(), QStringLiteral("Download success"));
        QCOMPARE(load.count(QStringLiteral("Downloading from 127.0.0.1")), load.size());
        QCOMPARE(w->ProgressBar1->position(), w->ProgressBar1->max());

        const qsizetype afterLoad = logLines(*w).size();
        click(editor.suiButton2);
        QStringList save = logLines(*w).mid(afterLoad);
        QCOMPARE(answers.reports, QStringList());
        QVERIFY2(save.size() >= 2, qPrintable(save.join(u'|')));
        QCOMPARE(save.takeFirst(), QStringLiteral("DoCommand success"));
        QCOMPARE(save.takeLast(), QStringLiteral("Upload success"));
        for (const QString& line : std::as_const(save))
            QVERIFY2(line.startsWith(QStringLiteral("Uploading from ")) && line.endsWith(QStringLiteral(" (Your PC")),
                     qPrintable(line));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.receivedData(), Lines{"<nexgen>\r\n</nexgen>\r\n"});
    }

    // The main window minimised while Form8 loads: Form5 and Form8 go down with it without
    // their hide handlers, the load completes, and both come back on restore.
    void minimiseTogetherDuringForm8Load()
    {
        RecordingFtpServer server;
        scriptNexgenConnect(server)
            .expect().reply("200 Type set to I")
            .expect().reply("200 PORT ok")
            .expect().reply("150 here")
            .delay(3000)
            .sendData("<nexgen/>\n")
            .reply("226 done");
        server.start();
        DialogAnswers answers;
        WindowSet::create();
        wireMainWindow();
        Form1->showWindow();
        Form5->XBOX2->Port = server.port();
        Form5->Edit1->setText(QStringLiteral("127.0.0.1"));
        Form5->Edit2->setText(QStringLiteral("xbox"));
        Form5->Edit3->setText(QStringLiteral("secret"));
        Form5->showWindow();
        click(Form5->suiButton4);
        QVERIFY(Form5->XBOX2->connected());
        click(Form5->suiButton2);  // Edit XML
        QVERIFY(Form8->isVisible());
        Form8->suiEdit1->setText(QStringLiteral("/C/"));

        bool downWhileLoading = false;
        QTimer::singleShot(150, this, [&] {
            QTest::mouseClick(Form1->titleBar()->minimiseButton(), Qt::LeftButton);
            downWhileLoading = Form1->isMinimized() && !Form5->isVisible() && !Form8->isVisible()
                && Form8->transferRunning();
        });
        click(Form8->suiButton1);
        QVERIFY(downWhileLoading);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(Form8->suiMemo1->toPlainText(), QStringLiteral("<nexgen/>\n"));
        QVERIFY(QFile::exists(WorkingCopy::path(XmlEditorWindow::workingCopyName())));  // minimising is no hide
        QCOMPARE(logLines(*Form5).last(), QStringLiteral("Download success"));

        Form1->showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(Form8->isVisible(), 30000);
        QVERIFY(Form5->isVisible());
        QVERIFY(Form8->suiButton1->isEnabled() && Form5->suiButton14->isEnabled());
        WindowSet::destroy();
        QVERIFY(!QFile::exists(WorkingCopy::path(XmlEditorWindow::workingCopyName())));
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    // A failure report open in one window (a modal box, here a nested loop) does not stop a
    // download in the other: its blocks keep arriving and it ends while the box is open.
    void failureReportInOneWindowDoesNotStopATransferInTheOther()
    {
        QTemporaryDir dir;
        RecordingFtpServer downloading;
        scriptNexgenConnect(downloading)
            .expect().reply("200 Type set")
            .expect().reply("213 400000")
            .expect().reply("213 20261226023800")
            .expect().reply("200 PORT ok")
            .expect().reply("150 Opening (400000 bytes)")
            .sendDataInPieces(QList<QByteArray>(20, QByteArray(20000, 'd')), 50)
            .reply("226 done");
        downloading.start();
        RecordingFtpServer refusing;
        scriptNexgenConnect(refusing).expect().reply("215 UNIX").expect().delay(300).reply("500 PORT refused");
        refusing.start();
        DialogAnswers answers;
        answers.files.push_back(dir.filePath("f.bin"));
        auto a = nexgenWindow(downloading);
        auto b = nexgenWindow(refusing);
        addRow(*a, "f.bin", "400000", "-rw-r--r--");
        selectRow(*a, 0);

        const auto blockLines = [&] { return int(logLines(*a).count(QStringLiteral("Downloading from 127.0.0.1"))); };
        int blocksWhenOpened = -1;
        int blocksWhenClosed = -1;
        bool endedUnderTheBox = false;
        answers.handler.failureReport = [&](const QString& text) {
            answers.reports << text;
            a->Memo1->flush();
            blocksWhenOpened = blockLines();
            // Open until the other window's download has ended, or a limit far beyond it.
            QEventLoop modal;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &modal, [&] {
                a->Memo1->flush();
                if (logLines(*a).contains(QStringLiteral("Download success")))
                    modal.quit();
            });
            poll.start(10);
            QTimer::singleShot(60000, &modal, &QEventLoop::quit);
            modal.exec();
            a->Memo1->flush();
            blocksWhenClosed = blockLines();
            endedUnderTheBox = logLines(*a).contains(QStringLiteral("Download success"));
        };
        QTest::mouseClick(a->suiButton9, Qt::LeftButton);
        QTest::mouseClick(b->suiButton14, Qt::LeftButton);
        awaitHandlers();
        QCOMPARE(answers.reports, QStringList{report(QStringLiteral("500 PORT refused\r\n"))});
        QVERIFY2(blocksWhenClosed - blocksWhenOpened >= 5, qPrintable(QStringLiteral("%1 %2").arg(blocksWhenOpened).arg(blocksWhenClosed)));
        QVERIFY(endedUnderTheBox);
        QCOMPARE(QFileInfo(dir.filePath("f.bin")).size(), 400000);
        Form5 = nullptr;
    }

    // Last: it ends the event loop. The program ends while Form8's load waits on Form5's
    // client: the load does not hold the end, and when the windows go it ends at once with a
    // cancellation (no report), the connection is closed without QUIT, and what arrived stays in
    // the part file, never in the working copy.
    void endProgramDuringForm8Load()
    {
        RecordingFtpServer server;
        QList<QByteArray> pieces;
        for (int i = 0; i < 1200; ++i)  // far longer than the test waits
            pieces << QByteArray(10000, 'a');
        scriptNexgenConnect(server)
            .expect().reply("200 Type set to I")
            .expect().reply("200 PORT ok")
            .expect().reply("150 Opening (12000000 bytes)")
            .sendDataInPieces(pieces, 100);
        server.start();
        DialogAnswers answers;
        auto w = nexgenWindow(server);
        auto editor = std::make_unique<XmlEditorWindow>();
        editor->showWindow();
        editor->suiEdit1->setText(QStringLiteral("/C/"));
        editor->suiMemo1->setPlainText(QStringLiteral("kept"));

        QTimer::singleShot(0, this, [&] { QTest::mouseClick(editor->suiButton1, Qt::LeftButton); });
        QTimer::singleShot(300, this, [] { endProgram(); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        // Suspended on the network, costing nothing, until the windows go.
        QVERIFY(editor->transferRunning());
        QVERIFY(w->XBOX2->busy());
        editor->hideWindow();  // as the end of the program does
        editor.reset();
        QCOMPARE(GuardedTask::running(), 0);
        QCOMPARE(answers.reports, QStringList());
        QVERIFY(!w->XBOX2->connected());
        QVERIFY(!w->XBOX2->busy());
        QVERIFY(!QFile::exists(WorkingCopy::path(XmlEditorWindow::workingCopyName())));
        QVERIFY(QFileInfo(WorkingCopy::path(QStringLiteral(".nexgen.xml.part"))).size() > 0);
        QVERIFY(!server.lines().contains("QUIT\r\n"));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestWindowsTogether)
#include "test_windows_together.moc"
