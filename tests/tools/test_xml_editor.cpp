// The neXgen XML editor over Form5's browsing client, and the working copies' line breaks.

#include "filemanager/file_manager_test_support.h"
#include "fixtures/console_simulator.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/recording_ftp_server.h"
#include "tools/ini_editor_window.h"
#include "tools/working_copy.h"
#include "tools/xml_editor_window.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

namespace {

QString report(const QString& message)
{
    return Dialogs::failureReportText(message);
}

bool workingCopyExists()
{
    return QFile::exists(WorkingCopy::path(XmlEditorWindow::workingCopyName()));
}

// A file of the user's of the same name in the current directory, which no test may touch.
const QByteArray usersOwn = "<the user's own nexgen.xml>";

// A log-in, then a download whose data takes 3 s to start: far longer than the clicks made
// during the wait take to come.
RecordingFtpServer& scriptSlowLoad(RecordingFtpServer& server)
{
    return scriptNexgenConnect(server)
        .expect().reply("200 Type set to I")
        .expect().reply("200 PORT ok")
        .expect().reply("150 here")
        .delay(3000)
        .sendData("<nexgen/>\n")
        .reply("226 done");
}

// Form5 connected to the simulator in IMAGE mode, set as the global the editor uses.
struct NexgenSession {
    ConsoleSimulator console;
    std::unique_ptr<FileManagerWindow> window;

    bool start()
    {
        if (!console.start())
            return false;
        window = makeWindow(FileManagerKind::Nexgen, console.ftpPort());
        window->Edit2->setText(ConsoleSimulator::user());
        window->Edit3->setText(ConsoleSimulator::password());
        click(window->suiButton4);
        if (!window->XBOX2->connected())
            return false;
        awaitTask(window->command(window->XBOX2->Mode(2)));  // as after a transfer with "IMAGE" chosen
        Form5 = window.get();
        return true;
    }
    ~NexgenSession() { Form5 = nullptr; }
};

} // namespace

class TestXmlEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        QFile users(XmlEditorWindow::workingCopyName());
        QVERIFY(users.open(QIODevice::WriteOnly));
        users.write(usersOwn);
    }

    void cleanup()
    {
        WorkingCopy::remove(XmlEditorWindow::workingCopyName());
        // Loads, saves and hides never touch a file of the user's in the current directory.
        QFile users(XmlEditorWindow::workingCopyName());
        QVERIFY(users.open(QIODevice::ReadOnly));
        QCOMPARE(users.readAll(), usersOwn);
    }

    void workingCopiesLieInAPrivateFolder()
    {
        const QFileInfo copy(WorkingCopy::path(XmlEditorWindow::workingCopyName()));
        const QFileInfo folder(copy.absolutePath());
        QVERIFY(folder.isDir());
        QVERIFY(folder.canonicalFilePath() != QFileInfo(m_dir.path()).canonicalFilePath());
        QCOMPARE(folder.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(WorkingCopy::path(QStringLiteral("evox.ini")), copy.absolutePath() + QStringLiteral("/evox.ini"));
    }

    void lineBreaks_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("converted");
        QTest::newRow("CR LF kept") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("lone LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("lone CR") << QByteArray("a\rb\r") << QByteArray("a\r\nb\r\n");
        QTest::newRow("LF CR is two") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb");
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\r\n\r\nb");
        QTest::newRow("none") << QByteArray("<x/>") << QByteArray("<x/>");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("8-bit bytes") << QByteArray("\xe9\xa0\xff\t\x01\n") << QByteArray("\xe9\xa0\xff\t\x01\r\n");
    }

    // Loading converts the breaks; saving writes the pane's text back exactly.
    void lineBreaks()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, converted);
        QCOMPARE(WorkingCopy::withCrLf(file), converted);

        {
            QFile f(WorkingCopy::path(XmlEditorWindow::workingCopyName()));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
        }
        SuiMemo pane(QStringLiteral("pane"), nullptr);
        WorkingCopy::loadInto(&pane, XmlEditorWindow::workingCopyName());
        QCOMPARE(WorkingCopy::paneBytes(&pane), converted);
        WorkingCopy::saveFrom(&pane, XmlEditorWindow::workingCopyName());
        QFile f(WorkingCopy::path(XmlEditorWindow::workingCopyName()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), converted);
    }

    void loadEditSaveAndHide()
    {
        NexgenSession session;
        QVERIFY2(session.start(), qPrintable(session.console.error()));
        DialogAnswers answers;
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiEdit1->setText(QStringLiteral("/C/"));

        click(editor.suiButton1);
        QCOMPARE(answers.reports, QStringList());
        const QByteArray original = session.console.file(QStringLiteral("C/nexgen.xml"));
        QVERIFY(original.contains("\n<nexgen>\n"));  // LF line ends on the console
        QCOMPARE(editor.suiMemo1->toPlainText().toLatin1(), QByteArray(original).replace("\r\n", "\n"));
        QVERIFY(workingCopyExists());

        // A second load overwrites the working copy and replaces the text.
        session.console.writeFile(QStringLiteral("C/nexgen.xml"), "<nexgen>\n\t<skin>blue</skin>\n</nexgen>\n");
        click(editor.suiButton1);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("<nexgen>\n\t<skin>blue</skin>\n</nexgen>\n"));

        editor.suiMemo1->setPlainText(editor.suiMemo1->toPlainText().replace(QStringLiteral("blue"), QStringLiteral("red")));
        click(editor.suiButton2);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(session.console.file(QStringLiteral("C/nexgen.xml")),
                 QByteArray("<nexgen>\r\n\t<skin>red</skin>\r\n</nexgen>\r\n"));
        QVERIFY(!workingCopyExists());

        // An empty pane stores an empty file.
        editor.suiMemo1->clear();
        click(editor.suiButton2);
        QCOMPARE(session.console.file(QStringLiteral("C/nexgen.xml")), QByteArray());

        // Hiding keeps the text and removes the working copy.
        click(editor.suiButton1);
        editor.suiMemo1->setPlainText(QStringLiteral("edited"));
        QVERIFY(workingCopyExists());
        click(editor.suiButton3);
        QVERIFY(!editor.isVisible());
        QVERIFY(!workingCopyExists());
        editor.showWindow();
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("edited"));
        click(editor.suiButton1);
        editor.titleBar()->closeButton()->click();
        QVERIFY(!workingCopyExists());

        // A working copy that cannot be created (a folder stands in its way).
        QVERIFY(QDir().mkdir(WorkingCopy::path(QStringLiteral("nexgen.xml"))));
        editor.showWindow();
        editor.suiMemo1->setPlainText(QStringLiteral("edited"));
        click(editor.suiButton1);
        QVERIFY(QDir().rmdir(WorkingCopy::path(QStringLiteral("nexgen.xml"))));
        QCOMPARE(answers.reports, QStringList{report(QStringLiteral("Cannot create file nexgen.xml"))});
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("edited"));

        // Progress and outcomes went to Form5's pane.
        QVERIFY(!logLines(*session.window).isEmpty());
    }

    void refusedAndNotConnected()
    {
        NexgenSession session;
        QVERIFY2(session.start(), qPrintable(session.console.error()));
        DialogAnswers answers;
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiMemo1->setPlainText(QStringLiteral("kept"));

        // The instruction text as directory: refused, the pane keeps its text.
        click(editor.suiButton1);
        QCOMPARE(answers.reports.size(), 1);
        QVERIFY2(answers.reports[0].startsWith(QStringLiteral("550 ")), qPrintable(answers.reports[0]));
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("kept"));

        click(session.window->suiButton4);  // disconnect
        QVERIFY(!session.window->XBOX2->connected());
        editor.suiEdit1->setText(QStringLiteral("/C/"));
        click(editor.suiButton1);
        QCOMPARE(answers.reports.size(), 2);
        QCOMPARE(answers.reports[1], report(QStringLiteral("Not Connected")));
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("kept"));
        QVERIFY(!workingCopyExists());

        // A save that fails keeps the working copy until the window is hidden.
        click(editor.suiButton2);
        QCOMPARE(answers.reports.size(), 3);
        QCOMPARE(answers.reports[2], report(QStringLiteral("Not Connected")));
        QVERIFY(workingCopyExists());
        editor.hideWindow();
        QVERIFY(!workingCopyExists());
    }

    // A load that did not bring the whole file shows nothing of it: the pane keeps its text,
    // and a save afterwards stores that text, never the partial working copy.
    void failedLoadIsNeverWrittenBack_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("failure");  // the client's reply lines keep their CR LF
        QTest::newRow("file missing") << QByteArray("missing") << "550 /C/nexgen.xml: not found\r\n";
        QTest::newRow("cut off, then 426") << QByteArray("aborted") << "426 Connection closed; transfer aborted\r\n";
        QTest::newRow("cut off, then 226") << QByteArray("short")
                                           << "Connection closed before the whole file arrived: 100 of 1000 bytes";
        QTest::newRow("local disk full") << QByteArray("disk full") << "Cannot write to file ";
    }

    void failedLoadIsNeverWrittenBack()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, failure);
        const QByteArray console = QByteArray("<nexgen>\r\n").leftJustified(1000, ' ');
        RecordingFtpServer server;
        scriptNexgenConnect(server).expect().reply("200 Type set to I").expect().reply("200 PORT ok").expect();
        if (kind == "missing") {
            server.reply("550 /C/nexgen.xml: not found");
        } else {
            server.reply("150 Opening BINARY mode data connection for nexgen.xml (1000 bytes).");
            server.sendData(kind == "disk full" ? console : console.left(100));
            server.reply(kind == "aborted" ? "426 Connection closed; transfer aborted" : "226 done");
        }
        server.expect().reply("200 Type set to I").expect().reply("200 PORT ok").expect().reply("150 send").receiveData().reply("226 stored");
        server.expect().reply("213 4");
        server.start();
        DialogAnswers answers;
        auto w = nexgenWindow(server);
        QVERIFY(w->XBOX2->connected());
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiEdit1->setText(QStringLiteral("/C/"));
        editor.suiMemo1->setPlainText(QStringLiteral("kept"));

        {
            FileSizeLimit limit{kind == "disk full" ? 100 : RLIM_INFINITY};
            QVERIFY(limit.active());
            click(editor.suiButton1);
        }
        QCOMPARE(answers.reports.size(), 1);
        QVERIFY2(answers.reports[0].startsWith(failure), qPrintable(answers.reports[0]));
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("kept"));
        QCOMPARE(logLines(*w).filter(QStringLiteral("Download failure")).size(), 1);

        click(editor.suiButton2);
        Form5 = nullptr;
        QCOMPARE(answers.reports.size(), 1);
        QVERIFY(!workingCopyExists());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.receivedData(), QList<QByteArray>{"kept"});
        QCOMPARE(server.lines().mid(server.lines().size() - 2), (QList<QByteArray>{"STOR /C/nexgen.xml\r\n", "SIZE /C/nexgen.xml\r\n"}));
    }

    // The file travels in TYPE I both ways, whatever type the session was in (a new one's is
    // A, which converts line ends). A save cut short and then made again with other text
    // sends the whole file: the console's first bytes are no part of the new text.
    void typeIAndWholeSaves()
    {
        const QByteArray console = "<nexgen>\n\t<skin>blue</skin>\n</nexgen>\n";
        RecordingFtpServer server;
        scriptNexgenConnect(server).expect().reply("200 Type set to I").expect().reply("200 PORT ok");
        server.expect().reply("150 Opening BINARY mode data connection for /C/nexgen.xml (" + QByteArray::number(console.size()) + " bytes).").sendData(console).reply("226 done");
        server.expect().reply("200 Type set to I").expect().reply("200 PORT ok").expect().reply("150 send").receiveDataThenDrop(1000);
        // The client itself logs in again: no window's Connect, no listing.
        scriptNexgenLogin(server.acceptAgain()).expect().reply("200 Type set to I").expect().reply("200 PORT ok");
        server.expect().reply("150 send").receiveData().reply("226 stored").expect().reply("213 4005");
        server.start();
        DialogAnswers answers;
        auto w = nexgenWindow(server);
        QVERIFY(w->XBOX2->connected());
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiEdit1->setText(QStringLiteral("/C/"));

        click(editor.suiButton1);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(editor.suiMemo1->toPlainText().toLatin1(), console);  // CR LF in the working copy, LF in the pane
        editor.suiMemo1->setPlainText(QString(4000, QLatin1Char('a')) + QStringLiteral("\nend"));
        click(editor.suiButton2);
        QCOMPARE(answers.reports.size(), 1);  // cut at 1000 bytes
        QTRY_VERIFY_WITH_TIMEOUT(!w->XBOX2->connected(), 30000);
        awaitTask(w->XBOX2->Connect());
        const QByteArray edited = QByteArray(4000, 'b') + "\r\nend";
        editor.suiMemo1->setPlainText(QString::fromLatin1(edited).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        click(editor.suiButton2);
        Form5 = nullptr;
        QCOMPARE(answers.reports.size(), 1);
        QVERIFY(logLines(*w).contains(QStringLiteral("Upload success")));
        QVERIFY(!logLines(*w).filter(QStringLiteral("Resuming")).size());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QList<QByteArray> lines = server.lines();
        for (QByteArray& l : lines)
            if (l.startsWith("PORT "))
                l = "PORT";
        // The window's Connect lists; the editor's saves through its client do not.
        QCOMPARE(lines, (QList<QByteArray>{"USER xbox\r\n", "PASS secret\r\n", "SYST\r\n", "PORT", "LIST\r\n", "PWD\r\n",
                                           "TYPE I\r\n", "PORT", "RETR /C/nexgen.xml\r\n",
                                           "TYPE I\r\n", "PORT", "STOR /C/nexgen.xml\r\n",
                                           "USER xbox\r\n", "PASS secret\r\n", "TYPE I\r\n", "PORT", "STOR /C/nexgen.xml\r\n",
                                           "SIZE /C/nexgen.xml\r\n"}));
        QCOMPARE(server.receivedData().last(), edited);
    }

    // While a load runs the client keeps events going: no second transfer may start meanwhile.
    void noSecondTransferWhileLoading()
    {
        RecordingFtpServer server;
        scriptSlowLoad(server);
        server.start();
        DialogAnswers answers;
        auto w = nexgenWindow(server);
        QVERIFY(w->XBOX2->connected());
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiEdit1->setText(QStringLiteral("/C/"));

        bool checked = false;
        bool editorButtonsEnabled = true;
        bool downloadEnabled = true;
        QTimer::singleShot(150, this, [&] {
            checked = editor.transferRunning();
            editorButtonsEnabled = editor.suiButton1->isEnabled() || editor.suiButton2->isEnabled();
            downloadEnabled = w->suiButton9->isEnabled();
            QTest::mouseClick(editor.suiButton2, Qt::LeftButton);  // refused: nothing may reach the server
        });
        click(editor.suiButton1);
        Form5 = nullptr;
        QVERIFY(checked);
        QVERIFY(!editorButtonsEnabled);
        QVERIFY(!downloadEnabled);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("<nexgen/>\n"));
        QVERIFY(editor.suiButton1->isEnabled());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(server.lines().size(), 9);
        QCOMPARE(server.lines()[8], QByteArray("RETR /C/nexgen.xml\r\n"));
    }

    // The editor closed while its load waits on the neXgen window's client: that window's
    // commands come back, and the editor's successor finds its buttons usable.
    void closingMidLoadGivesTheWindowItsCommandsBack()
    {
        RecordingFtpServer server;
        scriptSlowLoad(server);
        server.start();
        DialogAnswers answers;
        auto w = nexgenWindow(server);
        auto editor = std::make_unique<XmlEditorWindow>();
        editor->showWindow();
        editor->suiEdit1->setText(QStringLiteral("/C/"));
        bool heldDuring = false;
        QTimer::singleShot(150, this, [&] {
            heldDuring = !w->suiButton14->isEnabled() && editor->transferRunning();
            editor.reset();
        });
        click(editor->suiButton1);
        QVERIFY(heldDuring);
        QCOMPARE(answers.reports, QStringList());
        QVERIFY(!w->XBOX2->busy());
        for (SuiButton* b : w->commandButtons())
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        {
            XmlEditorWindow next;
            QVERIFY(next.suiButton1->isEnabled() && next.suiButton2->isEnabled());
        }
        Form5 = nullptr;
    }

    // Load and Save while the neXgen window's own download waits are ignored: a refusal's
    // report would be a modal box inside that wait.
    void loadAndSaveIgnoredWhileTheSharedClientWorks()
    {
        QTemporaryDir dir;
        RecordingFtpServer server;
        scriptNexgenConnect(server).expect().reply("200 Type set");  // the window's download is binary
        server.expect().reply("213 10").expect().reply("213 20261226023800");
        server.expect().reply("200 PORT ok").expect().reply("150 here").delay(3000).sendData("<nexgen/>\n").reply("226 done");
        server.start();
        DialogAnswers answers;
        answers.files.push_back(dir.filePath("other.bin"));
        auto w = nexgenWindow(server);
        QVERIFY(w->XBOX2->connected());
        addRow(*w, "other.bin", "10", "-rw-r--r--");
        selectRow(*w, 0);
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiEdit1->setText(QStringLiteral("/C/"));
        editor.suiMemo1->setPlainText(QStringLiteral("kept"));

        int reportsDuringTheWait = -1;
        QTimer::singleShot(150, this, [&] {
            QTest::mouseClick(editor.suiButton1, Qt::LeftButton);
            QTest::mouseClick(editor.suiButton2, Qt::LeftButton);
            reportsDuringTheWait = int(answers.reports.size());
        });
        click(w->suiButton9);
        Form5 = nullptr;
        QCOMPARE(reportsDuringTheWait, 0);
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("kept"));
        QVERIFY(!workingCopyExists());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QTest::qWait(50);
        QCOMPARE(server.lines().size(), 11);
        QCOMPARE(server.lines()[10], QByteArray("RETR other.bin\r\n"));
    }

    // Hiding the window while its load still runs: the load completes into the pane, and the
    // working copy goes once the download has returned.
    void hidingWhileLoading()
    {
        RecordingFtpServer server;
        scriptSlowLoad(server);
        server.start();
        DialogAnswers answers;
        auto w = nexgenWindow(server);
        QVERIFY(w->XBOX2->connected());
        XmlEditorWindow editor;
        editor.showWindow();
        editor.suiEdit1->setText(QStringLiteral("/C/"));

        QTimer::singleShot(150, this, [&] { QTest::mouseClick(editor.suiButton3, Qt::LeftButton); });
        click(editor.suiButton1);
        Form5 = nullptr;
        QVERIFY(!editor.isVisible());
        QCOMPARE(answers.reports, QStringList());
        QCOMPARE(editor.suiMemo1->toPlainText(), QStringLiteral("<nexgen/>\n"));
        QVERIFY(!workingCopyExists());
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
    }

    // Both editors: the label keeps its designed width, and grows when the font needs more.
    void editorLabelsShowTheirWholeText()
    {
        IniEditorWindow ini;
        XmlEditorWindow xml;
        for (const QLabel* label : {ini.Label1, xml.Label1}) {
            QCOMPARE(label->geometry().topLeft(), QPoint(9, 32));
            QVERIFY(label->width() >= label->sizeHint().width());
        }
        QVERIFY(ini.Label1->width() >= 161);
        QVERIFY(xml.Label1->width() >= 167);
    }

    void editXmlButtonShowsTheEditor()
    {
        auto w = makeWindow(FileManagerKind::Nexgen, 1);
        attachXmlEditorButton(w.get());
        XmlEditorWindow editor;
        Form8 = &editor;
        click(w->suiButton2);
        Form8 = nullptr;
        QVERIFY(editor.isVisible());
        QCOMPARE(editor.pos(), QPoint(375, 303));
        QCOMPARE(editor.suiEdit1->text(), QStringLiteral("You MUST put a forward slash after the last word...."));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestXmlEditor)
#include "test_xml_editor.moc"
