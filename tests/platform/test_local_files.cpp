// Local files reached through folder descriptors: what a download writes and an upload reads
// is never a link, a FIFO or a file swapped in after its check.
#include "platform/failure.h"
#include "platform/local_files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QStringList entryNames(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& f) {
        return f.message();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

class LocalFilesTest : public QObject
{
    Q_OBJECT

private slots:
    // No link below a folder is followed, whichever way it is reached.
    void linksRefused()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        writeFile(elsewhere.filePath("secret"), "secret");
        QVERIFY(QFile::link(elsewhere.filePath("secret"), dir.filePath("file-link")));
        QVERIFY(QFile::link(elsewhere.path(), dir.filePath("folder-link")));
        QVERIFY(QFile::link(elsewhere.filePath("not-yet"), dir.filePath("dangling")));
        const LocalFolder folder = LocalFolder::open(dir.path());
        QVERIFY(folder.valid());

        QString why;
        QVERIFY(!folder.openForReading("file-link", &why).isOpen());
        QCOMPARE(why, QString("it is a link"));
        int error = 0;
        QVERIFY(!folder.enter("folder-link", &error).valid());
        QVERIFY2(error == ELOOP || error == ENOTDIR, qPrintable(LocalFiles::errorText(error)));
        // A file made where a dangling link is never lands at the link's target.
        QVERIFY(!folder.createNew("dangling", 0600, &error).isOpen());
        QCOMPARE(error, EEXIST);
        QVERIFY(!QFileInfo::exists(elsewhere.filePath("not-yet")));

        QCOMPARE(folder.entry("file-link")->kind, LocalFolder::Kind::Link);
        QCOMPARE(folder.entry("folder-link")->kind, LocalFolder::Kind::Link);
        const auto entries = folder.entries();
        QVERIFY(entries);
        QCOMPARE(entries->size(), size_t(3));
        for (const LocalFolder::Entry& e : *entries)
            QVERIFY2(e.kind == LocalFolder::Kind::Link, e.name.constData());

        // A part left as a link is no part, and discarding it removes the link alone.
        QVERIFY(QFile::link(elsewhere.filePath("secret"), dir.filePath(".t.part")));
        QCOMPARE(PartFile::leftSize(folder, "t"), qint64(-1));
        QCOMPARE(failureOf([&] { PartFile resumed(folder, "t", 6); }), "Cannot create file " + dir.filePath("t"));
        PartFile::discardLeft(folder, "t");
        QVERIFY(!folder.entry(".t.part"));
        QCOMPARE(readAll(elsewhere.filePath("secret")), QByteArray("secret"));
    }

    // A FIFO is refused at once instead of waiting for a writer that never comes.
    void fifosRefused()
    {
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath("pipe"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const LocalFolder folder = LocalFolder::open(dir.path());

        QString why;
        QVERIFY(!folder.openForReading("pipe", &why).isOpen());
        QCOMPARE(why, QString("not a regular file"));
        int error = -1;
        why.clear();
        QVERIFY(!LocalFiles::openForReading(dir.filePath("pipe"), &why, &error).isOpen());
        QCOMPARE(why, QString("not a regular file"));
        QCOMPARE(error, 0);
        QCOMPARE(failureOf([&] { LocalFiles::openToUpload(dir.filePath("pipe"), true); }),
                 "Cannot upload " + dir.filePath("pipe") + ": not a regular file");
        QCOMPARE(folder.entry("pipe")->kind, LocalFolder::Kind::Other);

        // A FIFO where a part was left is not resumed into.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(".t.part")).constData(), 0600), 0);
        QCOMPARE(PartFile::leftSize(folder, "t"), qint64(-1));
        QCOMPARE(failureOf([&] { PartFile resumed(folder, "t", 1); }), "Cannot create file " + dir.filePath("t"));
    }

    void missingFiles()
    {
        QTemporaryDir dir;
        QCOMPARE(failureOf([&] { LocalFiles::openToUpload(dir.filePath("none")); }), QString("File not found"));
        int error = 0;
        QVERIFY(!LocalFolder::open(dir.filePath("none"), &error).valid());
        QCOMPARE(error, ENOENT);
        QCOMPARE(failureOf([&] { PartFile part(dir.filePath("none/t")); }), "Cannot create file " + dir.filePath("none/t"));
    }

    void partNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("shortened");
        QTest::newRow("short") << QByteArray("a.bin") << false;
        QTest::newRow("part of 255 bytes") << QByteArray(249, 'n') << false;
        QTest::newRow("part of 256 bytes") << QByteArray(250, 'n') << true;
        QTest::newRow("name of 255 bytes") << QByteArray(255, 'n') << true;
        // Two-byte letters: the cut falls between them, never inside one.
        QTest::newRow("UTF-8 across the cut") << QString(128, QChar(0xe9)).toUtf8() << true;
        QTest::newRow("UTF-8 one byte off") << ("x" + QString(127, QChar(0xe9)).toUtf8()) << true;
    }
    // The part's name is at most 255 bytes, unique to the name and the same every time, and the
    // file system takes it.
    void partNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, shortened);
        const QByteArray part = LocalFiles::partName(name);
        QVERIFY(part.size() <= 255);
        QVERIFY(part.startsWith('.'));
        QVERIFY(part.endsWith(".part"));
        QCOMPARE(part == '.' + name + ".part", !shortened);
        QCOMPARE(LocalFiles::partName(name), part);
        QVERIFY(QString::fromUtf8(part).toUtf8() == part);
        if (shortened) {
            // Full but for the bytes of a letter the cut would split.
            QVERIFY2(part.size() > 255 - 4, qPrintable(QString::number(part.size())));
            QByteArray other = name;
            other[other.size() - 1] = 'o';
            QVERIFY(LocalFiles::partName(other) != part);
        }

        QTemporaryDir dir;
        if (name.size() > 255)
            return;
        const LocalFolder folder = LocalFolder::open(dir.path());
        PartFile file(folder, name);
        file.write("data", 4);
        QCOMPARE(entryNames(dir.path()), QStringList{QFile::decodeName(part)});
        file.commit();
        QCOMPARE(entryNames(dir.path()), QStringList{QFile::decodeName(name)});
    }

    // The part renamed over the target: the user's file is replaced whole, keeps its permissions,
    // and a link at the target's name is replaced, never written through.
    void commitReplacesTheTarget()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        writeFile(dir.filePath("kept"), "old contents");
        QVERIFY(QFile::setPermissions(dir.filePath("kept"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        writeFile(elsewhere.filePath("target"), "theirs");
        QVERIFY(QFile::link(elsewhere.filePath("target"), dir.filePath("link")));
        const LocalFolder folder = LocalFolder::open(dir.path());

        {
            PartFile part(folder, "kept");
            part.write("new", 3);
            // Until the commit the old file is all there is under its name.
            QCOMPARE(readAll(dir.filePath("kept")), QByteArray("old contents"));
            QCOMPARE(readAll(dir.filePath(".kept.part")), QByteArray("new"));
            part.commit();
        }
        QCOMPARE(readAll(dir.filePath("kept")), QByteArray("new"));
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(dir.filePath("kept")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0640));

        {
            PartFile part(folder, "link");
            part.write("mine", 4);
            part.commit();
        }
        QVERIFY(!QFileInfo(dir.filePath("link")).isSymLink());
        QCOMPARE(readAll(dir.filePath("link")), QByteArray("mine"));
        QCOMPARE(readAll(elsewhere.filePath("target")), QByteArray("theirs"));
        QCOMPARE(entryNames(dir.path()), (QStringList{"kept", "link"}));

        QVERIFY(QDir().mkpath(dir.filePath("folder")));
        QCOMPARE(failureOf([&] { PartFile part(folder, "folder"); }), "Cannot create file " + dir.filePath("folder"));
    }

    // A part swapped while it was written (for a link to another file, or another file) is not
    // renamed over the target.
    void partSwappedWhileWritten_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("for a link") << true;
        QTest::newRow("for another file") << false;
    }
    void partSwappedWhileWritten()
    {
        QFETCH(bool, link);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        writeFile(dir.filePath("t"), "original");
        writeFile(elsewhere.filePath("planted"), "planted");
        const LocalFolder folder = LocalFolder::open(dir.path());
        PartFile part(folder, "t");
        part.write("downloaded", 10);
        QVERIFY(QFile::rename(dir.filePath(".t.part"), dir.filePath("moved away")));
        if (link)
            QVERIFY(QFile::link(elsewhere.filePath("planted"), dir.filePath(".t.part")));
        else
            writeFile(dir.filePath(".t.part"), "planted");
        QCOMPARE(failureOf([&] { part.commit(); }),
                 "Cannot write to file \"" + dir.filePath("t") + "\". " + dir.filePath(".t.part") + " was replaced while it was written");
        QCOMPARE(readAll(dir.filePath("t")), QByteArray("original"));
        QCOMPARE(readAll(elsewhere.filePath("planted")), QByteArray("planted"));
        QCOMPARE(readAll(dir.filePath("moved away")), QByteArray("downloaded"));
    }

    // Going on with a part: only the very part measured, appended to.
    void resumeOntoThePart()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(".t.part"), "first ");
        const LocalFolder folder = LocalFolder::open(dir.path());
        QCOMPARE(PartFile::leftSize(folder, "t"), qint64(6));
        QCOMPARE(PartFile::leftSize(dir.filePath("t")), qint64(6));
        QCOMPARE(failureOf([&] { PartFile part(folder, "t", 5); }),
                 "Cannot resume file " + dir.filePath("t") + ": its part file changed meanwhile");
        {
            PartFile part(folder, "t", 6);
            QCOMPARE(part.resumedAt(), qint64(6));
            part.write("second", 6);
            part.commit();
        }
        QCOMPARE(readAll(dir.filePath("t")), QByteArray("first second"));
        // A fresh download starts the part over.
        writeFile(dir.filePath(".t.part"), "stale");
        {
            PartFile part(dir.filePath("t"));
            QCOMPARE(part.resumedAt(), qint64(0));
            part.write("fresh", 5);
            part.commit();
        }
        QCOMPARE(readAll(dir.filePath("t")), QByteArray("fresh"));
        QCOMPARE(entryNames(dir.path()), QStringList{"t"});
    }
};

QTEST_GUILESS_MAIN(LocalFilesTest)
#include "test_local_files.moc"
