// The EvoX window's command channel: its Connect button with both clients, "Execute XBE", the
// INI editor and the utilities window, against servers that record every line.

#include "filemanager/file_manager_test_support.h"
#include "fixtures/console_simulator.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/recording_ftp_server.h"
#include "platform/local_files.h"
#include "tools/evox_command_channel.h"
#include "tools/ini_editor_window.h"
#include "tools/utilities_window.h"
#include "tools/working_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using Lines = QList<QByteArray>;

namespace {

// The simulator's log-in; the recording servers accept whatever is sent.
const Lines LoginLines{"user xbox\r\n", "pass xbox\r\n", "type I\r\n", "syst\r\n"};

// Queues the greeting and one reply for each of the four lines in LoginLines, then hands the
// server back so a test can go on chaining what follows the login. The reply to "syst" is the one
// a test may change: "502 ..." makes the login fail at its last step, while "500 ..." still counts
// as a login.
RecordingFtpServer& scriptLogin(RecordingFtpServer& server, const QByteArray& systReply = "215 UNIX Type: L8")
{
    return server.reply("220 EvoX ready")
        .expect().reply("331 need password")
        .expect().reply("230 logged in")
        .expect().reply("200 type set")
        .expect().reply(systReply);
}

// Planted in the current directory by initTestCase and compared by cleanup after each test, so
// code that opens the working copy by its bare name instead of through WorkingCopy shows up as
// changed content.
const QByteArray usersOwn = "[the user's own evox.ini]";

// Wraps a message the way the failure dialog does, so expected reports follow the production
// wording and a test names just the inner message.
QString report(const QString& message)
{
    return Dialogs::failureReportText(message);
}

// Gives "<missing>" for a file that can't be opened, so an absent file and an empty one compare
// differently. Several INI tests depend on this: they expect an empty working copy, not a missing
// one.
QByteArray readFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A command client logged in to the server (whose script starts with a login).
void logIn(CommandFtpClient& client, quint16 port)
{
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setUser(QStringLiteral("xbox"));
    client.setPassword(QStringLiteral("xbox"));
    client.setPort(port);
    client.setIdleTimeout(30000);
    // Waits for the login to end, so the first four lines on the server are LoginLines and
    // everything after them comes from the action under test.
    awaitTask(client.connectAndLogin());
}

// Form4 with its browsing client on the simulator and its command client on `commandPort`.
std::unique_ptr<FileManagerWindow> evoxWindow(const ConsoleSimulator& console, quint16 commandPort)
{
    // The simulator checks the name and password typed into Edit2 and Edit3. The command server
    // takes any log-in, so only the browsing side would fail on wrong values here.
    auto w = makeWindow(FileManagerKind::Evox, console.ftpPort(), commandPort);
    w->Edit2->setText(ConsoleSimulator::user());
    w->Edit3->setText(ConsoleSimulator::password());
    attachEvoxCommands(w.get());
    return w;
}

} // namespace

// Each test scripts its servers completely before start(), builds the windows or clients, clicks,
// and then compares the reports collected by DialogAnswers with the lines the server recorded.
// State shared between tests is the current directory, the working copy on disk and the global
// window pointers Form5, Form7 and Form9; a test that sets one of those pointers also clears it,
// since it points at a window local to that test.
class TestEvoxTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A file of the user's named like the working copy, in the current directory.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // The bare name resolves against the current directory set just above. The working copy
        // itself lives at WorkingCopy::path(), somewhere else, so the two can exist side by side.
        QFile users(IniEditorWindow::workingCopyName());
        QVERIFY(users.open(QIODevice::WriteOnly));
        // The bytes reach the disk when the QFile is destroyed at the end of this function, before
        // the first test runs.
        users.write(usersOwn);
    }

    // Qt Test runs this after every test function and every data row, failed ones included.
    void cleanup()
    {
        // A working copy left behind would make the next test's first load fail with "Destination
        // file already exists.", so it goes away even when a test stopped half-way.
        WorkingCopy::remove(IniEditorWindow::workingCopyName());
        // Loads (failed ones too), saves and hides never read, write or delete it.
        QCOMPARE(readFile(IniEditorWindow::workingCopyName()), usersOwn);
    }

    // --- Form4's Connect button with both clients ---

    void connectBothThenDisconnectBoth()
    {
        ConsoleSimulator console;
        QVERIFY2(console.start(), qPrintable(console.error()));
        RecordingFtpServer command;
        scriptLogin(command);
        command.start();
        DialogAnswers answers;
        auto w = evoxWindow(console, command.port());

        // The same button connects and disconnects. With neither client connected it logs in the
        // browsing client and the command client and then lists the drives; with both connected,
        // as on the second click below, it closes both and empties the list.
        click(w->suiButton4);
        QCOMPARE(answers.reports, QStringList());
        QVERIFY(w->XBOX->connected());
        QVERIFY(w->XBE->isConnected());
        QCOMPARE(rows(*w).size(), 6);  // C E F X Y Z

        click(w->suiButton4);
        QCOMPARE(answers.reports, QStringList());
        QVERIFY(!w->XBOX->connected());
        QVERIFY(!w->XBE->isConnected());
        QCOMPARE(rows(*w), QStringList());
        // The recorded lines are compared after the script has run to its end, so a line still on
        // its way can't be missed.
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        QCOMPARE(command.lines(), LoginLines);  // no QUIT on the command connection
    }

    // The browsing connection stays while the command login keeps failing; a later click logs
    // the command client in and lists again.
    void commandLoginFailsBrowsingStays()
    {
        ConsoleSimulator console;
        QVERIFY2(console.start(), qPrintable(console.error()));
        RecordingFtpServer command;
        // One script covers three control connections: a login refused at "syst", one whose "syst"
        // gets the accepted 500, and a plain one. acceptAgain() lets the server take the next
        // connection after each of the first two.
        scriptLogin(command, "502 SYST not here").acceptAgain();
        scriptLogin(command, "500 unknown").acceptAgain();
        scriptLogin(command);
        command.start();
        DialogAnswers answers;
        auto w = evoxWindow(console, command.port());

        click(w->suiButton4);
        QCOMPARE(answers.reports, QStringList{report(QStringLiteral("502 SYST not here"))});
        QVERIFY(w->XBOX->connected());
        QVERIFY(!w->XBE->isConnected());
        QCOMPARE(rows(*w), QStringList());  // no listing after the failed step

        click(w->suiButton4);  // syst 500 is accepted
        // Still the one report from the first click: this click added none.
        QCOMPARE(answers.reports.size(), 1);
        QVERIFY(w->XBOX->connected());
        QVERIFY(w->XBE->isConnected());
        QCOMPARE(rows(*w).size(), 6);

        // Found closed on its next read: the command client counts as not connected again.
        w->XBE->disconnect();
        // Emptied so that the six rows found below must come from a new listing and not from the
        // previous click.
        w->listView()->clear();
        click(w->suiButton4);
        QCOMPARE(answers.reports.size(), 1);
        QVERIFY(w->XBOX->connected());
        QVERIFY(w->XBE->isConnected());
        QCOMPARE(rows(*w).size(), 6);
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        // One connection for the refused login, one for the login with the 500 reply and one after
        // the disconnect.
        QCOMPARE(command.controlConnections(), 3);
    }

    // Command connected, browsing not: the browsing client connects, then "Already connected."
    // closes the command connection and nothing is listed; the next click recovers.
    void commandConnectedBrowsingNot()
    {
        ConsoleSimulator console;
        QVERIFY2(console.start(), qPrintable(console.error()));
        RecordingFtpServer command;
        scriptLogin(command).acceptAgain();
        scriptLogin(command);
        command.start();
        DialogAnswers answers;
        auto w = evoxWindow(console, command.port());

        click(w->suiButton4);
        QVERIFY(w->XBE->isConnected());
        // Closes the browsing client alone, which leaves the mixed state under test: the command
        // client is connected and the browsing client isn't.
        awaitTask(w->XBOX->Disconnect());
        // Cleared by hand, because the six rows of the first click would otherwise hide whether
        // the second click listed anything.
        w->listView()->clear();

        click(w->suiButton4);
        QCOMPARE(answers.reports, QStringList{report(QStringLiteral("Already connected."))});
        QVERIFY(w->XBOX->connected());
        QVERIFY(!w->XBE->isConnected());
        QCOMPARE(rows(*w), QStringList());

        click(w->suiButton4);
        QCOMPARE(answers.reports.size(), 1);
        QVERIFY(w->XBOX->connected());
        QVERIFY(w->XBE->isConnected());
        QCOMPARE(rows(*w).size(), 6);
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        // Two logins, from the first and the third click. The second click sent nothing on the
        // command connection before closing it.
        QCOMPARE(command.lines(), LoginLines + LoginLines);
    }

    // Connect to a console that accepts the command connection but never greets: the program
    // goes on meanwhile (a 100 ms timer keeps firing, a download in the neXgen window runs to its
    // end), Form4's commands wait, and Abort ends the attempt at once, long before any limit,
    // with no report, no listing and the command connection closed.
    void silentConsoleDuringConnect()
    {
        ConsoleSimulator console;
        QVERIFY2(console.start(), qPrintable(console.error()));
        RecordingFtpServer silent;
        // The connection is accepted, but the script starts with a minute of silence instead of a
        // greeting. That is longer than any single wait below, so the attempt can't end because
        // the server finally spoke.
        silent.delay(60000);
        silent.start();
        // The same number stands in the "213" and "150" replies and in the row added to the list
        // below; they have to change together.
        const qint64 size = 300000;
        RecordingFtpServer nexgen;
        scriptNexgenConnect(nexgen)
            .expect().reply("200 Type set")
            .expect().reply("213 300000")
            .expect().reply("213 20261226023800")
            .expect().reply("200 PORT ok")
            .expect().reply("150 Opening BINARY mode data connection for big.bin (300000 bytes).")
            .sendGeneratedData(size).reply("226 Transfer complete.");
        nexgen.start();
        DialogAnswers answers;
        auto w = evoxWindow(console, silent.port());
        // Puts the client's own default limits in force, so the attempt is tested under those and
        // not under values set for the tests.
        w->XBE->setConnectTimeout(CommandFtpClient::DefaultConnectTimeoutMs);
        w->XBE->setIdleTimeout(CommandFtpClient::DefaultIdleTimeoutMs);
        auto form5 = nexgenWindow(nexgen);
        // Declared after form5, so it runs before that window is destroyed, and it also runs when
        // a failed check returns early. The global pointer therefore never outlives the window.
        auto forget = qScopeGuard([] { Form5 = nullptr; });

        int ticks = 0;
        QTimer timer;
        timer.setInterval(100);
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start();
        // A plain mouseClick returns while the handler is still waiting for the greeting, which is
        // what lets the test look at the window and use another one in the meantime.
        QTest::mouseClick(w->suiButton4, Qt::LeftButton);
        QTRY_VERIFY(w->XBOX->connected());
        QTRY_VERIFY(w->XBE->connecting());
        // Connect stays disabled while the attempt runs, so a second one can't be started over it;
        // Abort is the control that remains usable.
        QVERIFY(!w->suiButton4->isEnabled());
        QVERIFY(w->suiButton18->isEnabled());  // Abort
        const int before = ticks;
        // Three more ticks of the 100 ms timer take about 300 ms if the event loop runs freely.
        // The 10 seconds are only room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 3, 10000);

        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("big.bin"));
        // The answer to the save dialog has to be queued before the click that opens it.
        answers.files.push_back(local);
        addRow(*form5, QStringLiteral("big.bin"), QStringLiteral("300000"), QStringLiteral("-rw-r--r--"));
        selectRow(*form5, 0);
        QTest::mouseClick(form5->suiButton9, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(logLines(*form5).contains(QStringLiteral("Download success")), 30000);
        QCOMPARE(readFile(local), RecordingFtpServer::generatedBytes(size));
        // Still connecting after the download has finished, so the two really ran side by side.
        QVERIFY(w->XBE->connecting());

        QTest::mouseClick(w->suiButton18, Qt::LeftButton);
        // Waits for the aborted handler to end. Only then does an empty list of reports prove that
        // Abort shows none.
        QTRY_VERIFY_WITH_TIMEOUT(GuardedTask::running() == 0, 10000);
        QCOMPARE(answers.reports, QStringList());
        QVERIFY(!w->XBE->isConnected());
        QVERIFY(w->XBOX->connected());
        QCOMPARE(rows(*w), QStringList());
        QVERIFY(w->suiButton4->isEnabled());
        // The client sends its first line only after the greeting, so an attempt that never got
        // one leaves no line at all.
        QCOMPARE(silent.lines(), Lines());
    }

    // A window that goes away while its command waits for the console: the handler is resumed
    // with a cancellation and touches nothing of it (the sanitizer tree checks that), no report
    // is shown, and the command connection, out of step now, is closed.
    void windowDestroyedWhileItsCommandWaits_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("Form4 during Execute XBE") << "Form4";
        QTest::newRow("Form7 during Load INI") << "Form7";
        QTest::newRow("Form9 during Format") << "Form9";
    }

    void windowDestroyedWhileItsCommandWaits()
    {
        QFETCH(QString, window);
        RecordingFtpServer command;
        // The first command after the login is read and then left unanswered for a minute, which
        // keeps the handler waiting while its window is destroyed.
        scriptLogin(command).expect().delay(60000);
        command.start();
        DialogAnswers answers;
        // Port 1 is a placeholder for the browsing client, which this test never connects.
        auto w = makeWindow(FileManagerKind::Evox, 1, command.port());
        attachEvoxCommands(w.get());
        logIn(*w->XBE, command.port());
        // Held by pointer so that one chosen window can be destroyed in the middle of the test.
        // Both tool windows borrow Form4's command client.
        auto ini = std::make_unique<IniEditorWindow>();
        ini->setCommandClient(w->XBE);
        ini->suiEdit1->setText(QStringLiteral("/C/"));
        auto utilities = std::make_unique<UtilitiesWindow>();
        utilities->setCommandClient(w->XBE);
        utilities->suiRadioGroup1->setItemIndex(0);

        if (window == "Form4") {
            addRow(*w, QStringLiteral("default.xbe"), QStringLiteral("1"), QStringLiteral("-rw-r--r--"));
            selectRow(*w, 0);
            w->Path->setText(QStringLiteral("/C/"));
            QTest::mouseClick(w->suiButton1, Qt::LeftButton);
        } else if (window == "Form7") {
            QTest::mouseClick(ini->suiButton3, Qt::LeftButton);
        } else {
            QTest::mouseClick(utilities->suiButton3, Qt::LeftButton);
        }
        // The window may be destroyed only once its command is under way; earlier, there would be
        // no waiting handler to cancel.
        QTRY_VERIFY(w->XBE->busy());
        QCOMPARE(GuardedTask::running(), 1);

        CommandFtpClient* client = w->XBE;
        if (window == "Form4")
            w.reset();
        else if (window == "Form7")
            ini.reset();
        else
            utilities.reset();
        // Checked straight after the reset without running the event loop, so the destructor
        // itself must have ended the handler.
        QCOMPARE(GuardedTask::running(), 0);
        QCOMPARE(answers.reports, QStringList());
        // The client is reached through Form4, so it is looked at only in the rows where Form4
        // still exists.
        if (w) {
            QVERIFY(!client->busy());
            QVERIFY(!client->isConnected());
        }
    }

    // --- Execute XBE ---

    void executeXbe_data()
    {
        // Row 0 is the folder "Blinx The Time Sweeper" and row 1 is "default.xbe", in the order
        // executeXbe adds them. Each reply answers one line, so a row with fewer replies than two
        // expects the handler to stop early.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("selectedRow");  // -1: none
        QTest::addColumn<QByteArrayList>("replies");  // to CWD, then to execute
        QTest::addColumn<Lines>("sent");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("failure");  // message; empty for none
        QTest::addColumn<bool>("connectedAfter");

        QTest::newRow("row selected")
            << "/E/Games/Halo/" << 1 << QByteArrayList{"250 ok", "200 Loading"}
            << Lines{"CWD /E/Games/Halo/\r\n", "execute default.xbe\r\n"}
            << QStringList{"Connection Lost. Loading /E/Games/Halo/default.xbe"} << QString() << true;
        // The path is used exactly as typed. CWD gets "/E/Games", and the log line joins path and
        // name with nothing between them, giving "/E/GamesBlinx The Time Sweeper". A folder is
        // passed to "execute" like a file.
        QTest::newRow("directory row, path without slash")
            << "/E/Games" << 0 << QByteArrayList{"250 ok", "200 Loading"}
            << Lines{"CWD /E/Games\r\n", "execute Blinx The Time Sweeper\r\n"}
            << QStringList{"Connection Lost. Loading /E/GamesBlinx The Time Sweeper"} << QString() << true;
        QTest::newRow("nothing selected") << "/E/" << -1 << QByteArrayList{} << Lines{} << QStringList{} << QString()
                                          << true;
        // An empty path is still sent, as "CWD " with nothing behind it. The refusal ends the
        // handler before "execute", so there is a report and no log line, and the connection stays
        // open.
        QTest::newRow("empty path refused")
            << "" << 1 << QByteArrayList{"550 No such directory."} << Lines{"CWD \r\n"} << QStringList{}
            << "550 No such directory." << true;
        // Only the CWD reply decides whether to go on. An error reply to "execute" raises no
        // report, and the log line is written as after a success.
        QTest::newRow("error reply logged all the same")
            << "/C/" << 1 << QByteArrayList{"250 ok", "502 execute unknown"}
            << Lines{"CWD /C/\r\n", "execute default.xbe\r\n"}
            << QStringList{"Connection Lost. Loading /C/default.xbe"} << QString() << true;
        // Here "execute" was sent but no reply came, so the wait fails: a report instead of a log
        // line, and the client counts as disconnected. Together with the row above it shows that
        // the log line is written after a reply of whatever code has been read.
        QTest::newRow("console closes instead of answering")
            << "/C/" << 1 << QByteArrayList{"250 ok", "<drop>"} << Lines{"CWD /C/\r\n", "execute default.xbe\r\n"}
            << QStringList{} << "Connection Closed Gracefully." << false;
    }

    void executeXbe()
    {
        QFETCH(QString, path);
        QFETCH(int, selectedRow);
        QFETCH(QByteArrayList, replies);
        QFETCH(Lines, sent);
        QFETCH(QStringList, log);
        QFETCH(QString, failure);
        QFETCH(bool, connectedAfter);

        RecordingFtpServer command;
        scriptLogin(command);
        // Turns the row's replies into script steps, each waiting for one line first. "<drop>"
        // closes the connection in place of an answer. With no replies the script ends after the
        // login, and the comparison of lines below shows that nothing more was sent.
        for (const QByteArray& reply : replies) {
            command.expect();
            if (reply == "<drop>")
                command.drop();
            else
                command.reply(reply);
        }
        command.start();
        DialogAnswers answers;
        auto w = makeWindow(FileManagerKind::Evox, 1, command.port());
        attachEvoxCommands(w.get());
        logIn(*w->XBE, command.port());
        addRow(*w, QStringLiteral("Blinx The Time Sweeper"), QStringLiteral("4096"), QStringLiteral("drwxr-xr-x"));
        addRow(*w, QStringLiteral("default.xbe"), QStringLiteral("1024"), QStringLiteral("-rw-r--r--"));
        selectRow(*w, selectedRow);
        w->Path->setText(path);

        click(w->suiButton1);
        QCOMPARE(answers.reports, failure.isEmpty() ? QStringList() : QStringList{report(failure)});
        QCOMPARE(logLines(*w), log);
        QCOMPARE(w->XBE->isConnected(), connectedAfter);
        w->XBE->disconnect();
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        QCOMPARE(command.lines(), LoginLines + sent);
    }

    // The command client never logged in, so the very first command fails with the same message as
    // a connection that was closed. Nothing listens on port 1, and nothing needs to, because no
    // connection is tried.
    void executeBeforeConnect()
    {
        DialogAnswers answers;
        auto w = makeWindow(FileManagerKind::Evox, 1, 1);
        attachEvoxCommands(w.get());
        addRow(*w, QStringLiteral("default.xbe"), QStringLiteral("1"), QStringLiteral("-rw-r--r--"));
        selectRow(*w, 0);
        click(w->suiButton1);
        QCOMPARE(answers.reports, QStringList{report(QStringLiteral("Connection Closed Gracefully."))});
        QCOMPARE(logLines(*w), QStringList());
    }

    void toolButtonsShowTheirWindows()
    {
        auto w = makeWindow(FileManagerKind::Evox, 1, 1);
        attachEvoxCommands(w.get());
        IniEditorWindow ini;
        UtilitiesWindow utilities;
        // The two tool buttons act on the windows behind the global pointers, so the pointers must
        // be set to these local windows before the clicks.
        Form7 = &ini;
        Form9 = &utilities;
        click(w->suiButton3);
        QVERIFY(ini.isVisible());
        QVERIFY(!utilities.isVisible());
        click(w->suiButton5);
        QVERIFY(utilities.isVisible());
        // The utilities window opens at this fixed position.
        QCOMPARE(utilities.pos(), QPoint(223, 162));
        Form7 = nullptr;
        Form9 = nullptr;
    }

    // --- Form7: the INI editor ---

    void iniLoadTwiceSaveAndHide()
    {
        // Mixes the line ends a console file may hold: CR LF, a lone LF and a lone CR, plus the
        // single byte E9, a Latin-1 letter. The run "\r\n\n\r" before "End" counts as three line
        // ends (CR LF, LF, CR), so the pane shows three "\n" there.
        const QByteArray console = "[Misc]\nAutoLaunchGames = Yes\r\nIGR = \xe9\r\n\n\rEnd";
        RecordingFtpServer command;
        scriptLogin(command);
        // Every transfer takes two lines from the client, the port command and then retr or STOR.
        // These three script lines are the first load, the save and the second load; the refused
        // load in between has no step here because it must send nothing.
        command.expect().reply("200 PORT ok").expect().reply("150 here").sendData(console).reply("226 done");
        command.expect().reply("200 PORT ok").expect().reply("150 send").receiveData().reply("226 stored");
        command.expect().reply("200 PORT ok").expect().reply("150 here").sendData("second").reply("226 done");
        command.start();
        DialogAnswers answers;
        CommandFtpClient client;
        logIn(client, command.port());
        IniEditorWindow ini;
        ini.setCommandClient(&client);
        ini.showWindow();
        ini.suiEdit1->setText(QStringLiteral("/C/"));

        click(ini.suiButton3);
        QCOMPARE(answers.reports, QStringList());
        const QString shown = QString::fromLatin1("[Misc]\nAutoLaunchGames = Yes\nIGR = \xe9\n\n\nEnd");
        QCOMPARE(ini.suiMemo1->toPlainText(), shown);
        QCOMPARE(readFile(WorkingCopy::path(QStringLiteral("evox.ini"))), console);  // the working copy stays

        // A second load is refused before anything is sent, and the pane keeps its text.
        click(ini.suiButton3);
        QCOMPARE(answers.reports, QStringList{report(QStringLiteral("Destination file already exists."))});
        QCOMPARE(ini.suiMemo1->toPlainText(), shown);

        ini.suiMemo1->setPlainText(shown + QStringLiteral("\nAdded=1"));
        click(ini.suiButton1);
        // Still only the report of the refused load: the save succeeded, and it removed the
        // working copy that had blocked loading.
        QCOMPARE(answers.reports.size(), 1);
        QVERIFY(!QFile::exists(WorkingCopy::path(QStringLiteral("evox.ini"))));

        // After a save the next load works at once.
        click(ini.suiButton3);
        QCOMPARE(answers.reports.size(), 1);
        QCOMPARE(ini.suiMemo1->toPlainText(), QStringLiteral("second"));
        QVERIFY(QFile::exists(WorkingCopy::path(QStringLiteral("evox.ini"))));

        // Hiding removes the working copy and keeps the text.
        click(ini.suiButton2);
        QVERIFY(!ini.isVisible());
        QVERIFY(!QFile::exists(WorkingCopy::path(QStringLiteral("evox.ini"))));
        ini.showWindow();
        QCOMPARE(ini.suiMemo1->toPlainText(), QStringLiteral("second"));

        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        const Lines lines = command.lines();
        // Four login lines, then two for each of the three transfers, so the retr and STOR lines
        // sit at the odd indexes 5, 7 and 9.
        QCOMPARE(lines.size(), 4 + 6);
        QCOMPARE(lines[5], QByteArray("retr /C/evox.ini\r\n"));
        QCOMPARE(lines[7], QByteArray("STOR /C/evox.ini\r\n"));
        QCOMPARE(lines[9], QByteArray("retr /C/evox.ini\r\n"));
        // A save writes each line end as CR LF, whatever the loaded file used, keeps the letter as
        // the one byte E9 and adds no line end after the last line.
        QCOMPARE(command.receivedData(),
                 Lines{"[Misc]\r\nAutoLaunchGames = Yes\r\nIGR = \xe9\r\n\r\n\r\nEnd\r\nAdded=1"});
    }

    // A console that stalls the data connection holds nothing but that transfer: timers and
    // every window go on, Form4's Abort ends the load or the save at once, a save's data
    // connection is reset (the console keeps no cut file as whole), and the next command logs
    // in again by itself.
    void stalledDataConnectionFreezesNothing_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("Load INI") << false;
        QTest::newRow("Save") << true;
    }
    void stalledDataConnectionFreezesNothing()
    {
        QFETCH(bool, save);
        // Must stay well above the 30 ticks, about 3 seconds, allowed below. Abort comes about
        // half a second after the start, when some 4.5 seconds of the stall remain, so a quick end
        // can't be the server going on.
        const int stallMs = 5000;
        RecordingFtpServer command;
        scriptLogin(command).expect().reply("200 PORT ok").expect().reply("150 here");
        if (save)
            command.receiveDataAfterStall(stallMs);
        else
            command.sendDataInPieces({"[Misc]\r\n", "IGR = Yes\r\n"}, stallMs);
        // The second connection is for the client's own new login after the aborted transfer.
        command.acceptAgain();
        scriptLogin(command).expect().reply("200 still here");
        command.start();
        DialogAnswers answers;
        auto w = makeWindow(FileManagerKind::Evox, 1, command.port());
        attachEvoxCommands(w.get());
        logIn(*w->XBE, command.port());
        // Longer than the stall, so the idle limit can't be what ends the transfer.
        w->XBE->setIdleTimeout(60000);
        IniEditorWindow ini;
        ini.setCommandClient(w->XBE);
        ini.showWindow();
        ini.suiEdit1->setText(QStringLiteral("/C/"));
        // A save of more than the sockets' buffers hold, so the sends must wait.
        const QString big = m_dir.filePath(QStringLiteral("big.ini"));
        if (save) {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray(24 << 20, 'x')) == 24 << 20);
        }

        int ticks = 0;
        int ticksAtAbort = -1;
        bool busyAtAbort = false;
        QTimer timer;
        timer.setInterval(100);
        // Abort is clicked from the timer itself at the fifth tick, about 500 ms in. That the tick
        // arrives at all already shows the event loop isn't blocked. The busy state is stored and
        // checked later, because a failing QVERIFY in here would leave only the lambda and not the
        // test.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (++ticks == 5) {
                busyAtAbort = w->XBE->busy();
                ticksAtAbort = ticks;
                QTest::mouseClick(w->suiButton18, Qt::LeftButton);
            }
        });
        timer.start();
        // The save sends the 24 MiB file through the client directly instead of through the
        // editor's button, but as a guarded task, so it runs in the background while the timer
        // ticks. The load uses the window's own button.
        if (save)
            GuardedTask::run([client = w->XBE, big]() -> QCoro::Task<void> {
                const LocalFolder folder = LocalFolder::open(QFileInfo(big).path());
                co_await client->putFile(folder, QFile::encodeName(QFileInfo(big).fileName()), QStringLiteral("/C/evox.ini"));
            });
        else
            QTest::mouseClick(ini.suiButton3, Qt::LeftButton);
        // Both conditions are needed: before the fifth tick the client might not be busy yet, and
        // that must not pass for the end of the transfer.
        QTRY_VERIFY_WITH_TIMEOUT(ticksAtAbort > 0 && !w->XBE->busy(), 60000);
        const int ticksToEnd = ticks - ticksAtAbort;
        timer.stop();
        QVERIFY(busyAtAbort);
        QVERIFY2(ticksToEnd < 30, qPrintable(QString::number(ticksToEnd)));
        // Lets handlers that are still finishing run out, so a late report would be caught by the
        // next check.
        awaitHandlers();
        QCOMPARE(answers.reports, QStringList());
        QVERIFY(!w->XBE->isConnected());
        // The first piece of the file may have arrived before Abort, yet nothing of it reaches the
        // pane.
        QCOMPARE(ini.suiMemo1->toPlainText(), QString());

        // The connection is closed at this point, so the client logs in again with its stored
        // settings before sending the line, and the result is the reply code. A client that never
        // logged in fails instead, as executeBeforeConnect shows.
        QCOMPARE(awaitTask(w->XBE->sendCommand(QStringLiteral("noop"))), 200);
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        QCOMPARE(command.controlConnections(), 2);
        // Skips the first connection's six lines: four for the login, one for the port command and
        // one for retr or STOR.
        QCOMPARE(command.lines().mid(6), (Lines{"user xbox\r\n", "pass xbox\r\n", "type I\r\n", "syst\r\n", "noop\r\n"}));
        if (save)
            QCOMPARE(command.dataConnectionsReset(), 1);
    }

    void iniFailures()
    {
        RecordingFtpServer command;
        scriptLogin(command);
        command.expect().reply("200 PORT ok").expect().reply("550 You MUST put a forward slash after the last word....evox.ini: not found");
        command.expect().reply("200 PORT ok").expect().reply("553 not allowed");
        command.start();
        DialogAnswers answers;
        CommandFtpClient client;
        logIn(client, command.port());
        IniEditorWindow ini;
        ini.setCommandClient(&client);
        ini.showWindow();
        ini.suiMemo1->setPlainText(QStringLiteral("kept"));

        // The instruction text left in the field: refused, an empty working copy blocks the next load.
        click(ini.suiButton3);
        QCOMPARE(answers.reports.size(), 1);
        QVERIFY(answers.reports[0].startsWith(QStringLiteral("550 ")));
        QCOMPARE(ini.suiMemo1->toPlainText(), QStringLiteral("kept"));
        // The working copy is created before the console's answer is known, so a refused load
        // leaves an empty file and not a missing one.
        QCOMPARE(readFile(WorkingCopy::path(QStringLiteral("evox.ini"))), QByteArray());
        click(ini.suiButton3);
        QCOMPARE(answers.reports.last(), report(QStringLiteral("Destination file already exists.")));

        // A refused save leaves the working copy until the window is hidden.
        ini.suiEdit1->setText(QStringLiteral("/C/"));
        // Unlike a load, a save isn't stopped by an existing working copy: it replaces the empty
        // one with the pane's text and then sends that.
        click(ini.suiButton1);
        QCOMPARE(answers.reports.last(), report(QStringLiteral("553 not allowed")));
        QCOMPARE(readFile(WorkingCopy::path(QStringLiteral("evox.ini"))), QByteArray("kept"));

        // The title bar's close button hides too.
        ini.titleBar()->closeButton()->click();
        QVERIFY(!ini.isVisible());
        QVERIFY(!QFile::exists(WorkingCopy::path(QStringLiteral("evox.ini"))));
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        // Four login lines and two for each of the two transfers that reached the console. The
        // load refused because of the working copy sent none.
        QCOMPARE(command.lines().size(), 4 + 4);
    }

    // A load that did not bring the whole file shows nothing of it: the pane keeps its text,
    // and a save afterwards stores that text, never the partial working copy.
    void iniFailedLoadIsNeverWrittenBack_data()
    {
        // The kind picks the server's script and, for "disk full", the local limit. The failure is
        // the message the first load must report.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("failure");
        QTest::newRow("file missing") << QByteArray("missing") << "550 /C/evox.ini: not found";
        // The final 226 claims success, but only 100 bytes came. The expected 1000 is known from
        // the "(1000 bytes)" in the 150 reply.
        QTest::newRow("cut off, then 226") << QByteArray("short") << "Connection closed before the whole file arrived: 100 of 1000 bytes";
        // Two replies follow the data. Both have to be read, or the left-over 226 would be taken
        // as the answer to the save that comes next.
        QTest::newRow("cut off, then 426 and 226") << QByteArray("aborted") << "426 aborted";
        QTest::newRow("local disk full") << QByteArray("disk full") << "Stream write error";
    }

    void iniFailedLoadIsNeverWrittenBack()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, failure);
        // Padded with ";" to exactly 1000 bytes, to agree with the size in the 150 reply below.
        const QByteArray console = QByteArray("[Misc]\r\nAutoLaunchGames = Yes\r\n").leftJustified(1000, ';');
        RecordingFtpServer command;
        scriptLogin(command);
        command.expect().reply("200 PORT ok").expect();
        if (kind == "missing") {
            command.reply("550 /C/evox.ini: not found");
        } else {
            command.reply("150 Opening BINARY mode data connection for evox.ini (1000 bytes).");
            // For "disk full" the console sends all 1000 bytes and the local write is what fails;
            // in the other two kinds the data stops after 100.
            command.sendData(kind == "disk full" ? console : console.left(100));
            if (kind == "aborted")
                command.reply("426 aborted");
            command.reply("226 done");
        }
        // The only further transfer in the script is the save. A second load that sent anything
        // would take these steps and break the comparisons at the end.
        command.expect().reply("200 PORT ok").expect().reply("150 send").receiveData().reply("226 stored");
        command.start();
        DialogAnswers answers;
        CommandFtpClient client;
        logIn(client, command.port());
        IniEditorWindow ini;
        ini.setCommandClient(&client);
        ini.showWindow();
        ini.suiEdit1->setText(QStringLiteral("/C/"));
        ini.suiMemo1->setPlainText(QStringLiteral("kept"));

        {
            // The limit on file size applies to the whole process, so it is confined to this block
            // and covers just the one load. The other kinds run without a limit.
            FileSizeLimit limit{kind == "disk full" ? 100 : RLIM_INFINITY};
            // Without this check, a limit that could not be set would let the "disk full" row run
            // as an ordinary load.
            QVERIFY(limit.active());
            click(ini.suiButton3);
        }
        QCOMPARE(answers.reports, QStringList{report(failure)});
        QCOMPARE(ini.suiMemo1->toPlainText(), QStringLiteral("kept"));
        // What the failed load left behind blocks the next one, as any failed load's copy does.
        QVERIFY(QFile::exists(WorkingCopy::path(QStringLiteral("evox.ini"))));
        click(ini.suiButton3);
        QCOMPARE(answers.reports.last(), report(QStringLiteral("Destination file already exists.")));

        click(ini.suiButton1);
        // Two reports, both from the loads: the save added none although a partial working copy
        // was lying there.
        QCOMPARE(answers.reports.size(), 2);
        QVERIFY(!QFile::exists(WorkingCopy::path(QStringLiteral("evox.ini"))));
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        QCOMPARE(command.receivedData(), Lines{"kept"});
        QCOMPARE(command.lines().last(), QByteArray("STOR /C/evox.ini\r\n"));
    }

    void iniWithoutConnection()
    {
        DialogAnswers answers;
        CommandFtpClient client;
        IniEditorWindow ini;
        ini.setCommandClient(&client);
        ini.showWindow();
        ini.suiEdit1->setText(QStringLiteral("/C/"));
        click(ini.suiButton3);
        QCOMPARE(answers.reports, QStringList{report(QStringLiteral("Connection Closed Gracefully."))});
        QCOMPARE(readFile(WorkingCopy::path(QStringLiteral("evox.ini"))), QByteArray());  // an empty working copy
        // Removes the empty copy left by the failed load, so the content found after the save can
        // only have been written by that save.
        WorkingCopy::remove(QStringLiteral("evox.ini"));
        ini.suiMemo1->setPlainText(QStringLiteral("x"));
        click(ini.suiButton1);
        QCOMPARE(answers.reports.size(), 2);
        QCOMPARE(answers.reports[1], report(QStringLiteral("Connection Closed Gracefully.")));
        // The text is written locally before anything is sent, so it survives a save that never
        // reached a console.
        QCOMPARE(readFile(WorkingCopy::path(QStringLiteral("evox.ini"))), QByteArray("x"));
    }

    // --- Form9: the utilities ---

    void formatLines()
    {
        // -1 is the radio group's index with nothing chosen; it gives an empty line and not a
        // command.
        QCOMPARE(UtilitiesWindow::formatLine(-1), QString());
        const QStringList expected{"FORMAT C:", "FORMAT E:", "FORMAT F:", "FORMAT X:", "FORMAT Y:", "FORMAT Z:"};
        RecordingFtpServer command;
        scriptLogin(command);
        // The third drive, F, gets an error reply. The loop below goes on past it, and no report
        // may appear.
        for (int i = 0; i < expected.size(); ++i)
            command.expect().reply(i == 2 ? "500 unknown" : "200 ok");
        command.start();
        DialogAnswers answers;
        CommandFtpClient client;
        logIn(client, command.port());
        UtilitiesWindow utilities;
        utilities.setCommandClient(&client);
        utilities.showWindow();

        click(utilities.suiButton3);  // no drive chosen: said, nothing sent
        QCOMPARE(answers.reports, QStringList{"message: Choose the drive to format first."});
        QCOMPARE(answers.questions.size(), 0);
        // Cleared so that the check after the loop sees only what the six formats reported.
        answers.reports.clear();
        for (int i = 0; i < expected.size(); ++i) {
            // Ties the order of the radio buttons to the order of the lines: character 7 of
            // "FORMAT C:" is the "C" that button 0 must show. If the two orders drifted apart, a
            // click would format another drive than the one named.
            QCOMPARE(utilities.suiRadioGroup1->item(i)->text(), expected[i].mid(7, 1));
            // No answer to the confirmation is queued here, and the lines still go out:
            // DialogAnswers agrees when nothing else is scripted.
            click(utilities.suiRadioGroup1->item(i));
            click(utilities.suiButton3);
        }
        QCOMPARE(answers.reports, QStringList());  // an error reply passes without notice
        client.disconnect();
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        Lines sent = LoginLines;
        for (const QString& line : expected)
            sent << line.toLatin1() + "\r\n";
        QCOMPARE(command.lines(), sent);
    }

    // Each format and flash asks first, naming the drive or the file and the console; only
    // "Yes" sends the line.
    void formatAndFlashAskFirst_data()
    {
        // The first column is the object name by which the test finds the button, then come the
        // exact question and the one line that may follow it.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("Format") << "suiButton3"
                                << "Format drive C: of the console at 127.0.0.1? Everything on it is erased."
                                << QByteArray("FORMAT C:\r\n");
        QTest::newRow("Flash") << "suiButton4"
                               << "Flash the console's BIOS with my bios.bin? The console flashes the file of that "
                                  "name on its own drive; a wrong or damaged file can leave the console unable to start."
                               << QByteArray("FLASHBIOS my bios.bin\r\n");
    }
    void formatAndFlashAskFirst()
    {
        QFETCH(QString, button);
        QFETCH(QString, question);
        QFETCH(QByteArray, line);
        RecordingFtpServer command;
        scriptLogin(command);
        command.expect().reply("200 ok");
        command.start();
        DialogAnswers answers;
        // The first question is declined and the second accepted. The script has room for one
        // command, so the declined click must send nothing.
        answers.answers = {false, true};
        // Flash opens a file dialog before each question, hence one entry per click. Format opens
        // none and leaves both unused.
        answers.files = {m_dir.filePath(QStringLiteral("my bios.bin")), m_dir.filePath(QStringLiteral("my bios.bin"))};
        CommandFtpClient client;
        logIn(client, command.port());
        UtilitiesWindow utilities;
        utilities.setCommandClient(&client);
        utilities.showWindow();
        utilities.suiRadioGroup1->setItemIndex(0);
        auto* b = utilities.findChild<SuiButton*>(button);

        click(b);  // "No"
        // Gives a line sent by mistake time to arrive; without the pause, the comparison could
        // pass simply because the server had not read it yet.
        QTest::qWait(50);
        QCOMPARE(command.lines(), LoginLines);
        click(b);  // "Yes"
        QCOMPARE(answers.questions.size(), 2);
        // Both clicks must ask the same question in full, the declined one as well.
        for (const Dialogs::QuestionRequest& asked : std::as_const(answers.questions)) {
            QCOMPARE(asked.text, question);
            QCOMPARE(asked.confirm, QString("Yes"));
            QCOMPARE(asked.decline, QString("No"));
        }
        QCOMPARE(answers.reports, QStringList());
        client.disconnect();
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        QCOMPARE(command.lines(), LoginLines + Lines{line});
    }

    // The name is whatever follows the last "/", "\" or ":" in the chosen path, and blanks in it
    // are passed on without quotes.
    void flashLine_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("line");
        QTest::newRow("folders") << "/home/me/bios/x2_4983.bin" << "FLASHBIOS x2_4983.bin";
        QTest::newRow("blanks") << "/home/me/my bios/evox m8 plus.bin" << "FLASHBIOS evox m8 plus.bin";
        QTest::newRow("backslash") << "C:\\Bios Files\\cromwell.bin" << "FLASHBIOS cromwell.bin";
        QTest::newRow("drive only") << "D:bios.bin" << "FLASHBIOS bios.bin";
        // The separators are "/", "\", ":" and "/" again. The last one stands before "e f.bin", so
        // that is the name, whichever kind of separator came earlier.
        QTest::newRow("last separator wins") << "a/b\\c:d/e f.bin" << "FLASHBIOS e f.bin";
        QTest::newRow("bare name") << "bios.bin" << "FLASHBIOS bios.bin";
    }

    void flashLine()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, line);
        QCOMPARE(UtilitiesWindow::flashLine(chosen), line);
    }

    void flashBios()
    {
        RecordingFtpServer command;
        scriptLogin(command);
        // An error reply to the flash command passes without a report, as it does for a format.
        command.expect().reply("502 no");
        command.start();
        DialogAnswers answers;
        CommandFtpClient client;
        logIn(client, command.port());
        UtilitiesWindow utilities;
        utilities.setCommandClient(&client);
        utilities.showWindow();

        answers.files.push_back(std::nullopt);  // cancelled: nothing
        click(utilities.suiButton4);
        answers.files.push_back(m_dir.filePath(QStringLiteral("my bios.bin")));
        click(utilities.suiButton4);
        QCOMPARE(answers.reports, QStringList());
        // Both clicks opened the dialog, but the cancelled one went no further: the server records
        // a single line.
        QCOMPARE(answers.fileRequests.size(), 2);
        QCOMPARE(answers.fileRequests[0].filter, QStringLiteral("BIN Files (*.bin)|*.bin"));
        client.disconnect();
        QVERIFY2(command.waitFinished(), qPrintable(command.error()));
        QCOMPARE(command.lines(), LoginLines + Lines{"FLASHBIOS my bios.bin\r\n"});
    }

    // Both buttons fail on the client that never logged in, and each failure is reported on its
    // own. The chosen file need not exist, since only its name goes into the command.
    void utilitiesNeverConnected()
    {
        DialogAnswers answers;
        CommandFtpClient client;
        UtilitiesWindow utilities;
        utilities.setCommandClient(&client);
        utilities.showWindow();
        utilities.suiRadioGroup1->setItemIndex(0);
        click(utilities.suiButton3);
        answers.files.push_back(QStringLiteral("/tmp/a.bin"));
        click(utilities.suiButton4);
        const QString closed = report(QStringLiteral("Connection Closed Gracefully."));
        QCOMPARE(answers.reports, (QStringList{closed, closed}));
    }

    void utilitiesLayout()
    {
        UtilitiesWindow utilities;
        QCOMPARE(utilities.suiButton3->toolTip(), QStringLiteral("Choose your drive from the right and click me..."));
        QCOMPARE(utilities.suiButton4->toolTip(),
                 QStringLiteral("Soon as you click 'Open' in the dialog it will Flash he BIOS. So make sure you get it RIGHT!!"));
        // No drive is chosen to begin with, so a format needs a deliberate choice first;
        // formatLines checks what happens without one.
        QCOMPARE(utilities.suiRadioGroup1->itemIndex(), -1);
        QCOMPARE(utilities.suiRadioGroup1->count(), 6);
        // The Tab key goes from suiButton2 to suiButton3 and then to suiButton4.
        QCOMPARE(utilities.suiButton2->nextInFocusChain(), utilities.suiButton3);
        QCOMPARE(utilities.suiButton3->nextInFocusChain(), utilities.suiButton4);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestEvoxTools)
#include "test_evox_tools.moc"
