// Names exactly as the console lists them: rows whose names differ only in a leading blank or a
// control byte each act on their own file, in every command of both FTP windows.
#include "filemanager/file_manager_test_support.h"
#include "fixtures/recording_ftp_server.h"
#include "tools/evox_command_channel.h"

#include <QTemporaryDir>

namespace {
using Lines = QList<QByteArray>;

// Runs the FTP windows against a scripted server and compares the command lines it recorded, byte
// for byte, with the expected ones. The first two tests share one listing of four rows: its raw
// names must appear in the commands, while the window shows their blanks and control bytes as
// visible signs. The replies are queued in the order in which the client sends its commands, then
// the server starts, the buttons are clicked and the recorded lines are compared. The last test
// brings its own listing, with names that must be refused before a command goes out.
const QByteArray fourNames = "-rw-r--r--   1 root     root           11 Dec 22 14:25  lead.xbe\r\n"
                             "-rw-r--r--   1 root     root           12 Dec 22 14:25 lead.xbe\r\n"
                             "-rw-r--r--   1 root     root           13 Dec 22 14:25 \x01"
                             "evil.xbe\r\n"
                             "-rw-r--r--   1 root     root           14 Dec 22 14:25 evil.xbe\r\n";
// Entry i is the raw name in line i of fourNames and belongs to entry i of fourRows, so the three
// lists change together. The literals are split after \x01 because a hex escape swallows the hex
// digits that follow it, and the e of evil.xbe is one.
const Lines listedNames = {" lead.xbe", "lead.xbe", "\x01"
                                                    "evil.xbe",
                           "evil.xbe"};
// Name, size and rights of each row. The leading blank shows as U+2423 and the byte 0x01 as
// U+2401, and the sizes 11 to 14 tell which listing line a row came from.
const QStringList fourRows = {QString::fromUtf8("\u2423lead.xbe|11|-rw-r--r--"), "lead.xbe|12|-rw-r--r--",
                              QString::fromUtf8("\u2401evil.xbe|13|-rw-r--r--"), "evil.xbe|14|-rw-r--r--"};

// The data port in a PORT line changes from run to run, so the line is cut down to the word PORT.
// A line with another address or without its CRLF stays as it is and fails the comparison.
QList<QByteArray> recorded(const RecordingFtpServer& s)
{
    QList<QByteArray> lines = s.lines();
    for (QByteArray& l : lines)
        if (l.startsWith("PORT 127,0,0,1,") && l.endsWith("\r\n"))
            l = "PORT";
    return lines;
}

// PORT, LIST with the data, the closing reply and PWD.
void scriptListing(RecordingFtpServer& s, const QByteArray& data)
{
    // expect() names no command here: which commands really came is judged afterwards through
    // recorded(). LIST gets two replies, 150 before the data and 226 after it.
    s.expect().reply("200 PORT ok").expect().reply("150 Here it comes").sendData(data).reply("226 Done")
        .expect().reply("257 \"/E/\"");
}
// What recorded() gives for one pass of scriptListing(); a change to one needs the same change to
// the other.
const Lines listingLines{"PORT", "LIST\r\n", "PWD\r\n"};

// An absent file reads as "<missing>", which keeps it apart from a download that is there but
// empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The text differs by row, so a download that fetched another row's file is noticed.
QByteArray contentOf(int row)
{
    return "the file listed in row " + QByteArray::number(row);
}

void doubleClickRow(SuiListView* list, int index)
{
    // The rectangle is in viewport coordinates, which is why the clicks go to the viewport and not
    // to the list itself.
    const QRect r = list->visualItemRect(list->topLevelItem(index));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
    awaitHandlers();
}
} // namespace

class FileManagerNamesTest : public QObject
{
    Q_OBJECT
private slots:
    // Download and Delete File of each row reach exactly the file that row lists.
    void downloadAndDeleteActOnTheListedFile()
    {
        QTemporaryDir dir;
        DialogAnswers dialogs;
        RecordingFtpServer server;
        // USER is answered with 230, which completes the log-in, so no PASS line is expected.
        server.reply("220 ready").expect().reply("230 in").expect().reply("215 UNIX");
        scriptListing(server, fourNames);
        // Queues for each row what one Download and one Delete File cause: TYPE, SIZE, MDTM, PORT
        // and RETR, then DELE and a new listing. This order has to match the order of the clicks
        // below.
        for (int i = 0; i < 4; ++i) {
            dialogs.files.push_back(dir.filePath(QString::number(i)));
            // SIZE answers with the length of the content really sent, 24 bytes, and not with the
            // 11 to 14 of the listing.
            server.expect().reply("200 Type set").expect().reply("213 " + QByteArray::number(contentOf(i).size()));
            server.expect().reply("213 20261226023800").expect().reply("200 PORT ok").expect().reply("150 Opening")
                .sendData(contentOf(i)).reply("226 Done");
            server.expect().reply("250 Deleted");
            // The listing after DELE holds the same four rows, so index i + 1 still means the next
            // file on the next pass.
            scriptListing(server, fourNames);
        }
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);  // lists
        QCOMPARE(rows(*w), fourRows);

        for (int i = 0; i < 4; ++i) {
            selectEntry(*w, i);
            click(w->suiButton9);
            QCOMPARE(dialogs.reports, QStringList());
            // fromLatin1 turns each byte into one character, so the proposed name must hold the
            // raw blank or 0x01 and not the sign shown in the row.
            QCOMPARE(dialogs.saveRequests.last().proposedName, QString::fromLatin1(listedNames[i]));
            QCOMPARE(readAll(dir.filePath(QString::number(i))), contentOf(i));
            // Selected anew, so that Delete File does not depend on what Download left selected.
            selectEntry(*w, i);
            click(w->suiButton16);
            QCOMPARE(dialogs.reports, QStringList());
            // The question names the file as its row shows it.
            QCOMPARE(dialogs.questions.size(), i + 1);
            // section() takes the part before the first bar, for row 0 the U+2423 sign followed by
            // lead.xbe. The question shows the sign while DELE carries the raw byte.
            QVERIFY2(dialogs.questions[i].text.startsWith("Delete " + fourRows[i].section('|', 0, 0) + " on the console?"),
                     qPrintable(dialogs.questions[i].text));
            QCOMPARE(rows(*w), fourRows);
        }
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        Lines expected{"USER xbox\r\n", "SYST\r\n"};
        expected += listingLines;
        // Two log-in lines, three for the first listing and nine for each of the four rows make 41
        // lines.
        for (const QByteArray& name : listedNames) {
            expected += Lines{"TYPE I\r\n", "SIZE " + name + "\r\n", "MDTM " + name + "\r\n", "PORT", "RETR " + name + "\r\n",
                              "DELE " + name + "\r\n"};
            expected += listingLines;
        }
        QCOMPARE(recorded(server), expected);
    }

    // Rename, Remove Dir, the double-click and Execute XBE send the listed name too.
    void otherCommandsSendTheListedName_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("row");
        QTest::addColumn<Lines>("browsing");  // lines after the first listing
        QTest::addColumn<Lines>("commandLines");  // command-connection lines after the log-in
        // Of the two blanks after RNFR the first ends the command word and the second belongs to
        // the name.
        QTest::newRow("Rename") << "Rename" << 0 << Lines{"RNFR  lead.xbe\r\n", "RNTO new.xbe\r\n"} + listingLines << Lines{};
        // Row 2 is listed as a plain file; RMD goes out for it all the same.
        QTest::newRow("Remove Dir") << "Remove Dir" << 2 << Lines{"RMD \x01" "evil.xbe\r\n"} + listingLines << Lines{};
        // A double-click on a file row downloads it.
        QTest::newRow("double-click") << "double-click" << 0
                                      << Lines{"TYPE I\r\n", "SIZE  lead.xbe\r\n", "MDTM  lead.xbe\r\n", "PORT", "RETR  lead.xbe\r\n"}
                                             + listingLines
                                      << Lines{};
        // This command uses the second connection, so the browsing connection gets nothing after
        // its first listing. The folder goes in a CWD of its own, and execute carries the bare
        // name.
        QTest::newRow("Execute XBE") << "Execute XBE" << 2 << Lines{}
                                     << Lines{"CWD /E/\r\n", "execute \x01" "evil.xbe\r\n"};
    }
    void otherCommandsSendTheListedName()
    {
        QFETCH(QString, command);
        QFETCH(int, row);
        QFETCH(Lines, browsing);
        DialogAnswers dialogs;
        // The RNTO line of the Rename row takes its name from this answer.
        dialogs.texts.push_back(QStringLiteral("new.xbe"));
        QTemporaryDir dir;
        dialogs.files.push_back(dir.filePath("downloaded"));
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("215 UNIX");
        scriptListing(server, fourNames);
        // Derives the replies from the expected lines, so each data row states its commands just
        // once. For Rename, RNFR gets 350, RNTO gets 250 and PORT brings the whole listing; LIST
        // and PWD then add nothing, as scriptListing() has already covered them.
        for (qsizetype i = 0; i < browsing.size(); ++i) {
            const QByteArray& line = browsing[i];
            // A PORT ahead of RETR needs only its own reply; any other PORT begins a listing.
            if (line == "PORT" && i + 1 < browsing.size() && browsing[i + 1].startsWith("RETR"))
                server.expect().reply("200 PORT ok");
            else if (line.startsWith("RETR"))
                server.expect().reply("150 Opening").sendData("x").reply("226 Done");
            else if (line.startsWith("SIZE"))
                server.expect().reply("213 1");
            else if (line.startsWith("MDTM"))
                server.expect().reply("213 20261222142500");
            else if (line == "PORT")
                scriptListing(server, fourNames);
            else if (line.startsWith("RNFR"))
                server.expect().reply("350 Ready");
            else if (!line.startsWith("LIST") && !line.startsWith("PWD"))
                server.expect().reply("250 OK");
        }
        RecordingFtpServer commands;
        // The last two replies are for CWD and execute. Only the Execute XBE row uses them up, so
        // only that row waits for this server to finish.
        commands.reply("220 ready").expect().reply("230 in").expect().reply("200 Type I").expect().reply("215 UNIX")
            .expect().reply("250 OK").expect().reply("200 Launching");
        server.start();
        commands.start();
        auto w = makeWindow(FileManagerKind::Evox, server.port(), commands.port());
        attachEvoxCommands(w.get());
        click(w->suiButton4);  // both connections, then the first listing
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(rows(*w), fourRows);

        selectEntry(*w, row);
        if (command == "Rename")
            click(w->suiButton15);
        else if (command == "Remove Dir")
            click(w->suiButton11);
        else if (command == "double-click")
            doubleClickRow(w->listView(), w->listView()->indexOfTopLevelItem(rowNamed(*w, QString::fromUtf8("\u2423lead.xbe"))));
        else
            click(w->suiButton1);
        QCOMPARE(dialogs.reports, QStringList());
        w->XBE->disconnect();
        QVERIFY2(server.waitFinished(), qPrintable(server.error()));
        QCOMPARE(recorded(server), Lines({"USER xbox\r\n", "SYST\r\n"}) + listingLines + browsing);
        QFETCH(Lines, commandLines);
        if (!commandLines.isEmpty())
            QVERIFY2(commands.waitFinished(), qPrintable(commands.error()));
        // Empty for the three commands that stay on the browsing connection: past the log-in,
        // nothing may reach this one.
        QCOMPARE(commands.lines().mid(3), commandLines);  // after user, type, syst
    }

    // A listed name the control connection cannot carry is refused whole, before anything is
    // asked or sent; it is never sent cut short.
    void namesWithLineBreaksOrNulAreRefused_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("report");
        const QString nul = QString::fromUtf8("The name \"a\u2400b.xbe\" holds a line break or NUL character, which "
                                              "cannot be sent to the console.");
        const QString cr = QString::fromUtf8("The name \"c\u240dd.xbe\" holds a line break or NUL character, which "
                                             "cannot be sent to the console.");
        QTest::newRow("Download, NUL") << "suiButton9" << 0 << nul;
        QTest::newRow("Delete File, CR") << "suiButton16" << 1 << cr;
        QTest::newRow("Rename, NUL") << "suiButton15" << 0 << nul;
        QTest::newRow("Remove Dir, CR") << "suiButton11" << 1 << cr;
    }
    void namesWithLineBreaksOrNulAreRefused()
    {
        QFETCH(QString, button);
        QFETCH(int, row);
        DialogAnswers dialogs;
        dialogs.texts.push_back(QStringLiteral("new.xbe"));
        RecordingFtpServer server;
        server.reply("220 ready").expect().reply("230 in").expect().reply("215 UNIX");
        // The length is given because a QByteArray made from the pointer alone would end at the
        // NUL. It counts 38 characters before the name, 7 for the name and 2 for CRLF. The CR in
        // the second name has no LF after it and so must not end that line.
        scriptListing(server, QByteArray("-rw-r--r-- 1 root root 5 Dec 22 14:25 a\0b.xbe\r\n", 47)
                                  + "-rw-r--r-- 1 root root 6 Dec 22 14:25 c\rd.xbe\r\n");
        server.start();
        auto w = makeWindow(FileManagerKind::Nexgen, server.port());
        click(w->suiButton4);  // lists
        QCOMPARE(rows(*w), QStringList({QString::fromUtf8("a\u2400b.xbe|5|-rw-r--r--"),
                                        QString::fromUtf8("c\u240dd.xbe|6|-rw-r--r--")}));
        w->suiRadioGroup1->setItemIndex(1);

        selectEntry(*w, row);
        click(w->findChild<SuiButton*>(button));
        QFETCH(QString, report);
        QCOMPARE(dialogs.reports, QStringList{report});
        QCOMPARE(dialogs.fileRequests.size() + dialogs.saveRequests.size(), 0);
        QCOMPARE(dialogs.prompts.size(), 0);
        QCOMPARE(dialogs.questions.size(), 0);
        // Leaves time for a command sent late to reach the server, since its absence is what the
        // next line checks.
        QTest::qWait(50);
        QCOMPARE(recorded(server), Lines({"USER xbox\r\n", "SYST\r\n"}) + listingLines);
    }
};

QTEST_MAIN(FileManagerNamesTest)
#include "test_file_manager_names.moc"
