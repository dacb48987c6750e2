/*
 * Checks how one line of an FTP directory listing becomes a row: its fields, its exact name,
 * whether it is listed and how its caption reads. The line is first split at blanks by
 * parseListingLine, which refuses lines with too few fields and cuts a name with blanks down to
 * its last word. The Listing functions then go back to the raw line to repair that entry, so line
 * and entry have to be passed together. readEntry prefers the column found through the date and
 * falls back to the recovery, which counts blanks. isShown judges the repaired entry, while
 * shownName only makes a caption from a name.
 */
#include "ftp/listing_parser.h"

#include <QtTest>

// Most tests are tables: a slot ending in _data supplies the rows, and the slot of the same name
// runs once for each. Nothing is kept between rows.
class ListingParserTest : public QObject
{
    Q_OBJECT
private slots:
    // The parse alone, then the name as the window shows it, then whether a row is listed.
    void listingLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isEntry");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("parsedName");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("recoveredName");
        QTest::addColumn<QString>("shownSize");
        QTest::addColumn<bool>("shown");

        // As pyftpdlib sends them.
        QTest::newRow("pyftpdlib directory")
            << "drwxr-xr-x   2 root     root         4096 Dec 22 14:25 Apps"
            << true << "drwxr-xr-x" << "Apps" << "4096" << "Apps" << "4096" << true;
        QTest::newRow("pyftpdlib xbe upper case")
            << "-rw-r--r--   1 root     root       123456 Jan 01  2025 default.XBE"
            << true << "-rw-r--r--" << "default.XBE" << "123456" << "default.XBE" << "123456" << true;
        QTest::newRow("pyftpdlib other file")
            << "-rw-r--r--   1 root     root           99 Jan 01 12:00 readme.txt"
            << true << "-rw-r--r--" << "readme.txt" << "99" << "readme.txt" << "99" << false;
        QTest::newRow("xbe")
            << "-rw-r--r-- 1 user group 1234 Jan 01 12:00 default.XBE"
            << true << "-rw-r--r--" << "default.XBE" << "1234" << "default.XBE" << "1234" << true;
        // A directory is listed whatever its name; only files are held to the .xbe ending.
        QTest::newRow("directory with dotted name")
            << "drwxr-xr-x 1 user group 0 Jan 01 12:00 Apps.txt"
            << true << "drwxr-xr-x" << "Apps.txt" << "0" << "Apps.txt" << "0" << true;
        QTest::newRow("upper-case D")
            << "Drwxr-xr-x 1 user group 0 Jan 01 12:00 Games"
            << true << "Drwxr-xr-x" << "Games" << "0" << "Games" << "0" << true;
        // The parse counts the size from the end, so a name with blanks moves it; the window
        // takes it from its own column.
        QTest::newRow("name with a blank")
            << "drwxr-xr-x 1 user group 0 Jan 01 12:00 My Games"
            << true << "drwxr-xr-x" << "Games" << "Jan" << "My Games" << "0" << true;
        // The size is the fifth field from the end. Here Disc.xbe, 2, Halo, 14:25 and 22 are
        // counted, so the day lands in the size until the recovery puts 4096 back.
        QTest::newRow("name with runs of blanks")
            << "-rw-r--r--   1 root root 4096 Dec 22 14:25 Halo  2  Disc.xbe"
            << true << "-rw-r--r--" << "Disc.xbe" << "22" << "Halo  2  Disc.xbe" << "4096" << true;
        QTest::newRow("xbe-looking name with a blank hides a text file")
            << "-rw-r--r-- 1 u g 5 Jan 01 12:00 a.xbe notes.txt"
            << true << "-rw-r--r--" << "notes.txt" << "Jan" << "a.xbe notes.txt" << "5" << false;
        // The leading blank makes an empty first field, so the attributes no longer start with d.
        // It also uses up one of the eight runs of blanks the recovery skips, which leaves the
        // time in front of the name.
        QTest::newRow("leading blank is no directory")
            << " drwxr-xr-x 1 user group 0 Jan 01 12:00 Apps"
            << true << "" << "Apps" << "0" << "12:00 Apps" << "0" << false;
        // What counts is the end of the whole name: .xbe further inside does not make a row
        // listed, even with a backslash or colon after it.
        QTest::newRow("dot followed by backslash")
            << "-rw-r--r-- 1 user group 7 Jan 01 12:00 dir.xbe\\game"
            << true << "-rw-r--r--" << "dir.xbe\\game" << "7" << "dir.xbe\\game" << "7" << false;
        QTest::newRow("dot followed by colon")
            << "-rw-r--r-- 1 user group 7 Jan 01 12:00 e.xbe:stream"
            << true << "-rw-r--r--" << "e.xbe:stream" << "7" << "e.xbe:stream" << "7" << false;
        // The ending is compared without regard to case, and a backslash earlier in the name does
        // not matter.
        QTest::newRow("xbe after a backslash")
            << "-rw-r--r-- 1 user group 7 Jan 01 12:00 a.b\\c.Xbe"
            << true << "-rw-r--r--" << "a.b\\c.Xbe" << "7" << "a.b\\c.Xbe" << "7" << true;
        QTest::newRow("bare extension")
            << "-rw-r--r-- 1 user group 7 Jan 01 12:00 .xbe"
            << true << "-rw-r--r--" << ".xbe" << "7" << ".xbe" << "7" << true;
        QTest::newRow("xbe without the dot")
            << "-rw-r--r-- 1 user group 7 Jan 01 12:00 defaultxbe"
            << true << "-rw-r--r--" << "defaultxbe" << "7" << "defaultxbe" << "7" << false;
        QTest::newRow("longer extension")
            << "-rw-r--r-- 1 user group 7 Jan 01 12:00 default.xbe2"
            << true << "-rw-r--r--" << "default.xbe2" << "7" << "default.xbe2" << "7" << false;
        // Eight fields are the fewest that make an entry. The fifth from the end is d, and with
        // only seven blanks to skip the recovery ends at the last word, h.
        QTest::newRow("eight fields") << "a b c d e f g h" << true << "a" << "h" << "d" << "h" << "d" << false;
        // One field short of an entry. The remaining columns stay empty because the test returns
        // before it reads them.
        QTest::newRow("seven fields") << "a b c d e f g" << false << "" << "" << "" << "" << "" << false;
        QTest::newRow("total") << "total 8" << false << "" << "" << "" << "" << "" << false;
        QTest::newRow("empty") << "" << false << "" << "" << "" << "" << "" << false;
        QTest::newRow("blanks only") << "     " << false << "" << "" << "" << "" << "" << false;
        // A tab is no blank to the parse but a control character to the name recovery.
        QTest::newRow("tab after a blank")
            << "drwxr-xr-x 1 user group 0 Jan 01 12:00 \tTabbed"
            << true << "drwxr-xr-x" << "\tTabbed" << "0" << "Tabbed" << "0" << true;
    }
    void listingLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, isEntry);
        const std::optional<TFTPDirectoryEntry> entry = BrowsingFtpClient::parseListingLine(line);
        QCOMPARE(entry.has_value(), isEntry);
        // Both sides agree here that the line is no entry, so there is nothing left to compare.
        if (!entry)
            return;
        QTEST(entry->attributes, "attributes");
        QTEST(entry->name, "parsedName");
        QTEST(entry->size, "size");
        QTEST(Listing::recoverName(line), "recoveredName");
        // The repair works on a copy, as recoverEntry overwrites the name and the size in place.
        TFTPDirectoryEntry shownEntry = *entry;
        Listing::recoverEntry(line, shownEntry);
        // The two ways to the recovered name must agree, or a row could show another name than the
        // one recovered for it.
        QCOMPARE(shownEntry.name, Listing::recoverName(line));
        QTEST(shownEntry.size, "shownSize");
        // Asked only after the repair, since the verdict on a file depends on its whole name.
        QTEST(Listing::isShown(shownEntry), "shown");
    }

    // The name column as the folder copies read it: one blank after the time or year, blanks
    // of the name kept; nothing where the line does not show where the name begins.
    void nameColumn_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("size");
        QTest::newRow("nine columns") << "-rw-r--r-- 1 user group 5 Jan 01 12:00 name" << true << "name" << "5";
        // A year may stand where the time does, and the two blanks before it do not shift the
        // name.
        QTest::newRow("pyftpdlib, wide columns and a year")
            << "-rw-r--r--   1 root     root       123456 Jan 01  2025 default.XBE" << true << "default.XBE" << "123456";
        // Two blanks follow the time: the first separates, the second belongs to the name.
        QTest::newRow("leading blank") << "-rw-r--r-- 1 user group 5 Dec 26 02:38  leading blank.txt" << true
                                       << " leading blank.txt" << "5";
        QTest::newRow("trailing blank") << "-rw-r--r-- 1 user group 5 Dec 26 02:38 trail " << true << "trail " << "5";
        QTest::newRow("runs of blanks inside") << "drwxr-xr-x 1 u g 0 Jan 01 12:00 Halo  2" << true << "Halo  2" << "0";
        // The size is the number right before the month and not a field at a fixed position, so a
        // missing group does no harm.
        QTest::newRow("no group") << "-rw-r--r-- 1 user 7 Jan 01 12:00 a b" << true << "a b" << "7";
        QTest::newRow("numeric owner and group") << "-rw-r--r-- 1 1000 1000 7 Jan 01 12:00 x" << true << "x" << "7";
        // The first date in the line marks the column; one that follows it is part of the name.
        QTest::newRow("date-like name") << "-rw-r--r-- 1 u g 7 Jan 01 12:00 Feb 02 2020 x" << true << "Feb 02 2020 x" << "7";
        QTest::newRow("tab first") << "-rw-r--r-- 1 u g 7 Jan 01 12:00 \tTabbed" << true << "\tTabbed" << "7";
        QTest::newRow("no date") << "a b c d e f g h" << false << "" << "";
        // A month, day and time are not enough: without a number before the month the line is
        // refused.
        QTest::newRow("no size before the month") << "-rw-r--r-- 1 u g x Jan 01 12:00 n" << false << "" << "";
        QTest::newRow("nothing after the time") << "-rw-r--r-- 1 u g 7 Jan 01 12:00" << false << "" << "";
        // The one blank after the time is the separator, which leaves an empty name, and that
        // counts as not found.
        QTest::newRow("only the separating blank") << "-rw-r--r-- 1 u g 7 Jan 01 12:00 " << false << "" << "";
        // The date is searched for, so a blank at the start does not matter here, while the
        // recovery would return "12:00 n" for this line.
        QTest::newRow("leading blank, line parse's empty field") << " -rw-r--r-- 1 u g 7 Jan 01 12:00 n" << true << "n" << "7";
    }
    void nameColumn()
    {
        QFETCH(QString, line);
        QFETCH(bool, found);
        // Works on the raw line alone, without the entry from the line parse.
        const std::optional<Listing::Columns> columns = Listing::nameColumn(line);
        QCOMPARE(columns.has_value(), found);
        if (!columns)
            return;
        QTEST(columns->name, "name");
        QTEST(columns->size, "size");
    }

    // What the FTP windows take from a line: the name column where the line has one, else the
    // recovery, which keeps a multi-word name of an odd line whole.
    void readEntry_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("size");
        // The line parse alone would give "lead.xbe", a different file name; the column restores
        // the blank.
        QTest::newRow("leading blank kept") << "-rw-r--r-- 1 u g 5 Dec 26 02:38  lead.xbe" << " lead.xbe" << "5";
        // The recovery drops a leading control character, as its tab row shows; the name column
        // keeps it.
        QTest::newRow("control byte kept") << QString("-rw-r--r-- 1 u g 5 Dec 26 02:38 ") + QChar(1) + "evil.xbe"
                                           << QString(QChar(1)) + "evil.xbe" << "5";
        QTest::newRow("runs of blanks kept") << "-rw-r--r-- 1 u g 5 Dec 26 02:38 a  b.xbe" << "a  b.xbe" << "5";
        // No month, day and time in a row: where the name begins cannot be told.
        QTest::newRow("no clear column") << "-rw-r--r-- 1 u g 5 12-26-24 02:38PM x Halo 2.xbe" << "Halo 2.xbe" << "5";
    }
    void readEntry()
    {
        QFETCH(QString, line);
        std::optional<TFTPDirectoryEntry> entry = BrowsingFtpClient::parseListingLine(line);
        // readEntry corrects an existing entry, so each line in this table must first pass the
        // line parse.
        QVERIFY(entry);
        // In the last row the parse leaves "2.xbe" as the name and "12-26-24" as the size. No date
        // is recognised, so the recovery skips eight runs of blanks, up to the one after x, and
        // gives "Halo 2.xbe" and 5.
        Listing::readEntry(line, *entry);
        QTEST(entry->name, "name");
        QTEST(entry->size, "size");
    }

    // The caption of a row: names that differ only in blanks at their ends or in control
    // bytes look different; the name itself is never changed.
    void shownName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "default.xbe" << "default.xbe";
        QTest::newRow("blanks inside stay") << "Halo  2" << "Halo  2";
        // Each blank at an end gets its own mark, so the count stays visible: two in front, one
        // behind.
        QTest::newRow("blanks at the ends") << "  lead.xbe " << QString::fromUtf8("\u2423\u2423lead.xbe\u2423");
        QTest::newRow("only blanks") << "  " << QString::fromUtf8("\u2423\u2423");
        // A control character below 0x20 becomes U+2400 plus its code, so 1 gives U+2401 and tab
        // gives U+2409; DEL has its own picture, U+2421. The NUL is added as a QChar because a
        // literal would end there.
        QTest::newRow("C0 and DEL") << QString(QChar(1)) + "a" + QChar(0) + "b" + QChar(0x7f) + "\t"
                                    << QString::fromUtf8("\u2401a\u2400b\u2421\u2409");
        // The control codes from 0x80 to 0x9F have no such pictures, so U+FFFD stands in.
        QTest::newRow("C1") << QString(QChar(0x85)) + "x" << QString::fromUtf8("\ufffdx");
        QTest::newRow("Latin-1 letters and 0xFF stay") << QString::fromLatin1("caf\xe9\xff") << QString::fromLatin1("caf\xe9\xff");
    }
    void shownName()
    {
        QFETCH(QString, name);
        QTEST(Listing::shownName(name), "shown");
    }

    void recoveryStopsWhenBlanksRunOut()
    {
        // The recovery would skip eight runs of blanks; with only two in the line it stops after
        // the last one.
        QCOMPARE(Listing::recoverName(u"one two three"), QString("three"));
        QCOMPARE(Listing::recoverName(u"nothing"), QString("nothing"));
        // Eight of the nine blanks are skipped, and the ninth stays as part of the name.
        QCOMPARE(Listing::recoverName(u"a b c d e f g h i j"), QString("i j"));
    }
};

QTEST_GUILESS_MAIN(ListingParserTest)
#include "test_listing_parser.moc"
