/*
 * Checks IniFile against real files in a temporary folder, comparing the values it reads and the
 * exact bytes it leaves on disk. Each run starts without a settings.ini; a test puts its bytes
 * there, calls readString or writeString, and then looks at the result, the file or the refusal's
 * message. The functions ending in _data fill tables whose rows are fed one by one to the function
 * of the same name. Some tests take permissions away, so cleanup() must give them back before
 * init() can clear the file for the next run.
 */
#include "fixtures/test_files.h"
#include "platform/failure.h"
#include "settings/ini_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <sys/stat.h>

namespace {

const QByteArray absent;  // a null array stands for "no file"

// Bytes of a literal that may hold NUL.
template<qsizetype N>
QByteArray bytes(const char (&text)[N])
{
    // N counts the NUL the compiler adds at the end, hence the minus one. The length must be
    // passed, because the constructor would otherwise stop at the first NUL and make an empty
    // array of a literal that begins with \x00.
    return QByteArray(text, N - 1);
}

// Only Failure is caught; another exception reaches the test framework. When nothing is thrown,
// the text returned matches no expected message, so the comparison fails and says why.
QString failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

// Qt Test runs all functions and rows on one object, so m_dir is shared by them and whatever a run
// leaves in it would be seen by the next.
class IniFileTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    // Runs before each test function and again before each row of a table. Removing a file that is
    // not there just returns false, which is ignored.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath("settings.ini");
        QFile::remove(m_path);
    }

    // Runs after a failed row as well. Deleting a file takes write permission on its folder, so
    // without the first line neither init() nor the temporary folder's own removal could clear it
    // for an ordinary user. The second call does nothing useful, and no harm, when the row left no
    // file.
    void cleanup()
    {
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    }

    void reads_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // A value is read up to 2047 characters: 3000 come back as 2047, and exactly 2047 come
        // back whole.
        const QByteArray longValue(3000, 'x');
        const QByteArray cut(2047, 'x');

        QTest::newRow("plain") << QByteArray("[cfg]\r\nxboxip=192.168.0.2\r\n") << "cfg" << "xboxip" << "192.168.0.2";
        QTest::newRow("names in other case") << QByteArray("[CfG]\r\nXBOXip=a\r\n") << "cfg" << "xboxIP" << "a";
        QTest::newRow("blanks around name and value")
            << QByteArray("  [ cfg ]  \r\n \t xboxip \t=  \t10.0.0.1 \t\r\n") << "cfg" << "xboxip" << "10.0.0.1";
        QTest::newRow("blank inside value kept") << QByteArray("[cfg]\r\nxboxuser= a b \r\n") << "cfg" << "xboxuser" << "a b";
        // Blanks outside the quotes go first, then one matching pair of quotes, so quotes are the
        // way to keep blanks at the ends of a value.
        QTest::newRow("double quotes") << QByteArray("[cfg]\r\nk=\" spaced \"\r\n") << "cfg" << "k" << " spaced ";
        QTest::newRow("single quotes") << QByteArray("[cfg]\r\nk='v'\r\n") << "cfg" << "k" << "v";
        QTest::newRow("quotes inside blanks") << QByteArray("[cfg]\r\nk=  'v'  \r\n") << "cfg" << "k" << "v";
        QTest::newRow("quotes that do not match") << QByteArray("[cfg]\r\nk=\"v'\r\n") << "cfg" << "k" << "\"v'";
        // The first and the last character are the same one here. A pair needs two characters, so
        // the lone quote stays part of the value.
        QTest::newRow("one quote alone") << QByteArray("[cfg]\r\nk=\"\r\n") << "cfg" << "k" << "\"";
        QTest::newRow("empty quotes") << QByteArray("[cfg]\r\nk=\"\"\r\n") << "cfg" << "k" << "";
        QTest::newRow("quotes only at one end") << QByteArray("[cfg]\r\nk=a\"b\"\r\n") << "cfg" << "k" << "a\"b\"";
        QTest::newRow("empty value") << QByteArray("[cfg]\r\nxboxip=\r\n") << "cfg" << "xboxip" << "";
        QTest::newRow("long value cut") << "[cfg]\r\nk=" + longValue + "\r\n" << "cfg" << "k" << QString(cut);
        QTest::newRow("2047 kept whole") << "[cfg]\r\nk=" + cut + "\r\n" << "cfg" << "k" << QString(cut);
        // The raw value is 3002 characters long. Cut first, it would lose its closing quote, and
        // the opening one would stay as the first of the 2047.
        QTest::newRow("quotes dropped before the cut")
            << "[cfg]\r\nk=\"" + longValue + "\"\r\n" << "cfg" << "k" << QString(cut);
        QTest::newRow("missing section") << QByteArray("[other]\r\nxboxip=1\r\n") << "cfg" << "xboxip" << "";
        QTest::newRow("missing key") << QByteArray("[cfg]\r\nxboxuser=u\r\n") << "cfg" << "xboxip" << "";
        QTest::newRow("key of the next section")
            << QByteArray("[cfg]\r\nxboxuser=u\r\n[other]\r\nxboxip=1\r\n") << "cfg" << "xboxip" << "";
        QTest::newRow("key before any section") << QByteArray("xboxip=1\r\n[cfg]\r\n") << "cfg" << "xboxip" << "";
        QTest::newRow("commented out") << QByteArray("[cfg]\r\n;xboxip=1\r\n# xboxip=2\r\n") << "cfg" << "xboxip" << "";
        // A header without its closing bracket opens no section, so the entry below it belongs to
        // none.
        QTest::newRow("section without bracket") << QByteArray("[cfg\r\nxboxip=1\r\n") << "cfg" << "xboxip" << "";
        QTest::newRow("first of two keys")
            << QByteArray("[cfg]\r\nk=first\r\nk=second\r\n") << "cfg" << "k" << "first";
        // A search that misses the key in the first [cfg] goes on to later sections of that name.
        QTest::newRow("section given twice")
            << QByteArray("[cfg]\r\na=1\r\n[x]\r\n[cfg]\r\nk=late\r\n") << "cfg" << "k" << "late";
        QTest::newRow("LF line breaks") << QByteArray("[cfg]\nxboxip=lf\nxboxuser=u\n") << "cfg" << "xboxip" << "lf";
        QTest::newRow("CR line breaks") << QByteArray("[cfg]\rxboxip=cr\rxboxuser=u\r") << "cfg" << "xboxip" << "cr";
        QTest::newRow("last line without break") << QByteArray("[cfg]\r\nxboxip=end") << "cfg" << "xboxip" << "end";
        // Each byte is one Latin-1 character, so E9 is read as é. Taken as UTF-8, that single byte
        // would be invalid.
        QTest::newRow("Latin-1 byte") << QByteArray("[cfg]\r\nxboxuser=caf\xe9\r\n") << "cfg" << "xboxuser" << QString::fromUtf8("café");
        QTest::newRow("binary around an entry")
            << bytes("\x00\xff\x01\x02\r\n[cfg]\r\nxboxip=ok\r\n\x00\x00\xfe=\x80") << "cfg" << "xboxip" << "ok";
        QTest::newRow("missing file") << absent << "cfg" << "xboxip" << "";
        QTest::newRow("empty file") << QByteArray("") << "cfg" << "xboxip" << "";
    }
    void reads()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        // A null array leaves the file out, while QByteArray("") is empty but not null and so
        // creates a file of no bytes. That keeps the rows "missing file" and "empty file" apart.
        if (!file.isNull())
            putFile(m_path, file);
        QTEST(IniFile(m_path).readString(section, key), "expected");
    }

    void defaultOnlyWhenMissing()
    {
        putFile(m_path, "[cfg]\r\nempty=\r\n");
        const IniFile ini(m_path);
        // A key that is present with nothing after the equals sign counts as found, so the default
        // is not used.
        QCOMPARE(ini.readString("cfg", "empty", "d"), QString(""));
        QCOMPARE(ini.readString("cfg", "none", "d"), QString("d"));
        QCOMPARE(IniFile(m_dir.filePath("nothing.ini")).readString("cfg", "none", "d"), QString("d"));
    }

    // A FIFO in place of the file is never waited on: a read gives the default at once and a
    // write is refused.
    void fifoInPlaceOfTheFile()
    {
        // Opening a FIFO for reading normally blocks until someone opens it for writing, so a
        // plain open would hang the test here instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
        IniFile ini(m_path);
        QCOMPARE(ini.readString("cfg", "xboxip", "d"), QString("d"));
        QCOMPARE(failureOf([&] { ini.writeString("cfg", "xboxip", "1.2.3.4"); }), "Unable to write to " + m_path);
        // The refused write must not have put a regular file in the FIFO's place.
        QVERIFY(!QFileInfo(m_path).isFile());
    }

    void binaryFile()
    {
        QByteArray noise(64 * 1024, '\0');
        // A fixed seed gives the same 64 KiB on every run, so a failure can be repeated.
        QRandomGenerator random(20261222);
        for (char& c : noise)
            c = char(random.bounded(256));
        putFile(m_path, noise);
        IniFile ini(m_path);
        QCOMPARE(ini.readString("cfg", "xboxip"), QString());
        ini.writeString("cfg", "xboxip", "1.2.3.4");
        QCOMPARE(ini.readString("cfg", "xboxip"), QString("1.2.3.4"));
        // Every byte of the noise is still there, in front of what was added.
        QVERIFY(fileBytes(m_path).startsWith(noise));
    }

    void writes_data()
    {
        // Each row holds the file before the write, the key and value written to section cfg, and
        // the whole file expected afterwards, byte for byte.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("new file") << absent << "xboxip" << "192.168.0.2" << QByteArray("[cfg]\r\nxboxip=192.168.0.2\r\n");
        QTest::newRow("empty value") << absent << "xboxip" << "" << QByteArray("[cfg]\r\nxboxip=\r\n");
        QTest::newRow("empty file") << QByteArray("") << "xboxip" << "1" << QByteArray("[cfg]\r\nxboxip=1\r\n");
        QTest::newRow("section added at the end")
            << QByteArray("; mine\r\n[other]\r\nk = v \r\n\r\n") << "xboxip" << "1"
            << QByteArray("; mine\r\n[other]\r\nk = v \r\n\r\n[cfg]\r\nxboxip=1\r\n");
        // The old last line has to be given a break first; otherwise the new header would be glued
        // to it as "k=v[cfg]" and open no section.
        QTest::newRow("section added after a last line without break")
            << QByteArray("[other]\r\nk=v") << "xboxip" << "1" << QByteArray("[other]\r\nk=v\r\n[cfg]\r\nxboxip=1\r\n");
        // Section and key are matched without regard to case. The header stays as [CFG], but the
        // entry's line is built anew from the key as passed, so "  XBOXIP = old " becomes
        // "xboxip=new". The same key under [a] is not touched.
        QTest::newRow("line replaced, everything else kept")
            << QByteArray("[a]\r\nxboxip=keep\r\n\r\n[CFG]\r\n; note\r\n  XBOXIP = old \r\nxboxuser=u\r\n\r\n[b]\r\nx=1\r\n")
            << "xboxip" << "new"
            << QByteArray("[a]\r\nxboxip=keep\r\n\r\n[CFG]\r\n; note\r\nxboxip=new\r\nxboxuser=u\r\n\r\n[b]\r\nx=1\r\n");
        // The new line goes right behind the last entry, not in front of the next header, so the
        // blank line and the comment about b stay with [b].
        QTest::newRow("key added after the section's last entry")
            << QByteArray("[cfg]\r\nxboxip=1\r\n\r\n; about b\r\n[b]\r\n") << "xboxuser" << "u"
            << QByteArray("[cfg]\r\nxboxip=1\r\nxboxuser=u\r\n\r\n; about b\r\n[b]\r\n");
        QTest::newRow("key added to an empty section")
            << QByteArray("[cfg]\r\n\r\n[b]\r\n") << "xboxuser" << "u" << QByteArray("[cfg]\r\nxboxuser=u\r\n\r\n[b]\r\n");
        QTest::newRow("key added after a last line without break")
            << QByteArray("[cfg]\r\nxboxip=1") << "xboxuser" << "u" << QByteArray("[cfg]\r\nxboxip=1\r\nxboxuser=u\r\n");
        // A new key goes into the first section of that name, although reading would find it in
        // either.
        QTest::newRow("first of two sections")
            << QByteArray("[cfg]\r\na=1\r\n[x]\r\n[cfg]\r\nb=2\r\n") << "c" << "3"
            << QByteArray("[cfg]\r\na=1\r\nc=3\r\n[x]\r\n[cfg]\r\nb=2\r\n");
        // Reading returns the first of two equal keys, so that is the one a write has to change
        // for the new value to be seen.
        QTest::newRow("first of two keys")
            << QByteArray("[cfg]\r\nk=1\r\nk=2\r\n") << "k" << "3" << QByteArray("[cfg]\r\nk=3\r\nk=2\r\n");
        QTest::newRow("LF file keeps its breaks")
            << QByteArray("[cfg]\nxboxip=old\nx=1\n") << "xboxip" << "new" << QByteArray("[cfg]\nxboxip=new\nx=1\n");
        // Lines already there keep their CR, while the added ones end in CR LF.
        QTest::newRow("CR file keeps its breaks")
            << QByteArray("[o]\rx=1\r") << "xboxip" << "1" << QByteArray("[o]\rx=1\r[cfg]\r\nxboxip=1\r\n");
        QTest::newRow("value written as typed")
            << absent << "xboxip" << " 10.0.0.1 " << QByteArray("[cfg]\r\nxboxip= 10.0.0.1 \r\n");
        QTest::newRow("Latin-1 value") << absent << "xboxuser" << QString::fromUtf8("café") << QByteArray("[cfg]\r\nxboxuser=caf\xe9\r\n");
        // The last line, a single \x01, has no break and gets one, as a line of text would.
        QTest::newRow("binary lines kept")
            << bytes("\x00\xff\x80\r\n\x01") << "xboxip" << "1"
            << bytes("\x00\xff\x80\r\n\x01\r\n[cfg]\r\nxboxip=1\r\n");
    }
    void writes()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        if (!before.isNull())
            putFile(m_path, before);
        IniFile ini(m_path);
        ini.writeString("cfg", key, value);
        QTEST(fileBytes(m_path), "after");
        QCOMPARE(ini.readString("cfg", key), value.trimmed());
        // Nothing else may be left in the folder, such as a temporary file from the write; hidden
        // names are listed too.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.ini"});
    }

    // What "Save Settings" does on every press: the same keys in the same order.
    void savingTwiceKeepsOneLinePerKey()
    {
        // The first round creates the three lines and the second must replace them where they
        // stand, so the file ends with round 2's values and still three entries.
        IniFile ini(m_path);
        for (const char* round : {"1", "2"}) {
            ini.writeString("cfg", "xboxip", QStringLiteral("ip") + round);
            ini.writeString("cfg", "xboxuser", QStringLiteral("user") + round);
            ini.writeString("cfg", "xboxpass", "");
        }
        QCOMPARE(fileBytes(m_path), QByteArray("[cfg]\r\nxboxip=ip2\r\nxboxuser=user2\r\nxboxpass=\r\n"));
    }

    void permissionsKept()
    {
        putFile(m_path, "[cfg]\r\n");
        QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner));
        IniFile(m_path).writeString("cfg", "xboxpass", "");
        // Qt reports the rights of the current user in bits 0x0700, next to those of owner, group
        // and others. They depend on who runs the test, so the mask leaves them out.
        const QFile::Permissions modeBits(0x7077);
        QCOMPARE(QFile::permissions(m_path) & modeBits, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Also as root, whom the file system itself would let through.
    void readOnlyRefused_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("fileReadOnly");
        QTest::addColumn<bool>("folderReadOnly");
        QTest::newRow("read-only file") << true << true << false;
        QTest::newRow("read-only folder") << true << false << true;
        QTest::newRow("read-only folder, no file yet") << false << false << true;
    }
    void readOnlyRefused()
    {
        QFETCH(bool, fileExists);
        QFETCH(bool, fileReadOnly);
        QFETCH(bool, folderReadOnly);
        const QByteArray before("; kept\r\n[cfg]\r\nxboxip=old\r\n");
        if (fileExists)
            putFile(m_path, before);
        if (fileReadOnly)
            QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Comes after the file has been put there, since a folder without write permission takes
        // no new files. Read and execute remain, so the checks below can still look inside.
        if (folderReadOnly)
            QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner));

        IniFile ini(m_path);
        // The failure report adds the full stop.
        QString refusal;
        try {
            ini.writeString("cfg", "xboxip", "new");
        } catch (const Failure& failure) {
            refusal = failure.message();
        }
        // If the write is not refused, refusal is still empty and this comparison fails.
        QCOMPARE(refusal, "Unable to write to " + m_path);
        QCOMPARE(QFile::exists(m_path), fileExists);
        if (fileExists)
            QCOMPARE(fileBytes(m_path), before);
        // A refused write leaves no extra file behind: one entry if the file was there before,
        // none otherwise.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), fileExists ? 1 : 0);
    }

    // Such a value would end its line early and put lines of its own into the file.
    void unwritableValuesRefused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("CR LF") << "1.2.3.4\r\nxboxuser=evil" << "a line break";
        QTest::newRow("LF") << "a\nb" << "a line break";
        QTest::newRow("CR") << "a\rb" << "a line break";
        // A string of one NUL character, not an empty one; it is refused with the same reason as a
        // line break.
        QTest::newRow("NUL") << QString(QChar(0)) << "a line break";
        // The euro sign is U+20AC, beyond the single byte that Latin-1 has for a character.
        QTest::newRow("outside Latin-1") << QString::fromUtf8("1.2.3.4€") << "a character outside Latin-1";
    }
    void unwritableValuesRefused()
    {
        QFETCH(QString, value);
        QFETCH(QString, reason);
        const QByteArray before("[cfg]\r\nxboxip=old\r\n");
        putFile(m_path, before);
        IniFile ini(m_path);
        // Unlike a refusal over permissions, the message goes on to name the key and what is wrong
        // with its value.
        QCOMPARE(failureOf([&] { ini.writeString("cfg", "xboxip", value); }),
                 "Unable to write to " + m_path + ": the value of xboxip holds " + reason);
        // The old entry is still there in full, so a refused value costs nothing already saved.
        QCOMPARE(fileBytes(m_path), before);
    }
};

// Runs on a QCoreApplication, so the test needs no display. The include below it brings in the
// meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(IniFileTest)
#include "test_ini_file.moc"
