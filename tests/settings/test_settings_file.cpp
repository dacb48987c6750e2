#include "fixtures/await_task.h"
#include "fixtures/test_files.h"
#include "platform/failure.h"
#include "settings/secret_store.h"
#include "settings/settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

namespace {

// Set in the environment of a copy of this test started to use a secret store that is not
// there: it holds the settings file name to use.
const char* const childVariable = "QUORVANE_SETTINGS_TEST_FILE";
const QString childSecret = QStringLiteral("typed-secret");

// Settings files of the tests lie beside the test executable, where other tests may look for
// the real names at the same time, so each gets a name of its own.
QString uniqueName(const QString& what)
{
    return QStringLiteral("settings-test-%1-%2.ini").arg(QCoreApplication::applicationPid()).arg(what);
}

QString besideExecutable(const QString& name)
{
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

// What an FTP window does at start-up and on "Save Settings", reported line by line.
int runChild(const QString& fileName)
{
    SecretStore::setTimeoutMs(500);
    QTextStream out(stdout);
    SettingsFile settings(fileName);
    out << "read:" << awaitTask(settings.readPassword()) << '\n';
    try {
        out << (awaitTask(settings.savePassword(childSecret)) ? "saved\n" : "no store\n");
    } catch (const Failure& failure) {
        out << "failure:" << failure.message() << '\n';
    }
    return 0;
}

} // namespace

class SettingsFileTest : public QObject
{
    Q_OBJECT
    QStringList m_files;
    QStringList m_entries;

    QString newFile(const QString& what)
    {
        const QString name = uniqueName(what);
        m_files << besideExecutable(name);
        m_entries << name + QStringLiteral("/xboxpass");
        return name;
    }

private slots:
    void cleanup()
    {
        for (const QString& path : std::as_const(m_files))
            QFile::remove(path);
        for (const QString& entry : std::as_const(m_entries)) {
            try {
                awaitTask(SecretStore::erase(entry));
            } catch (const Failure&) {
                // No store, nothing stored.
            }
        }
        m_files.clear();
        m_entries.clear();
    }

    void fileBesideExecutableWhateverTheWorkingDirectory()
    {
        const QString name = newFile("path");
        QTemporaryDir elsewhere;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        SettingsFile settings(name);
        settings.write("xboxip", "10.0.0.2");
        QVERIFY(QDir::setCurrent(before));

        QCOMPARE(settings.path(), besideExecutable(name));
        QCOMPARE(fileBytes(besideExecutable(name)), QByteArray("[cfg]\r\nxboxip=10.0.0.2\r\n"));
        QVERIFY(!QFile::exists(QDir(elsewhere.path()).filePath(name)));
        QCOMPARE(SettingsFile(name).read("xboxip"), QString("10.0.0.2"));
        QCOMPARE(SettingsFile(name).read("xboxuser"), QString());
    }

    void unwritableFileNamesItsFullPath()
    {
        const QString name = newFile("readonly");
        putFile(besideExecutable(name), "[cfg]\r\nxboxip=old\r\n");
        QVERIFY(QFile::setPermissions(besideExecutable(name), QFile::ReadOwner));
        SettingsFile settings(name);
        QString message;
        try {
            settings.write("xboxip", "new");
        } catch (const Failure& failure) {
            message = failure.message();
        }
        QCOMPARE(message, "Unable to write to " + besideExecutable(name));
        QCOMPARE(settings.read("xboxip"), QString("old"));
    }

    // An installed program: its folder is read-only, so the files go to the configuration
    // folder, and one beside the executable (the packager's) is the default until the first save.
    void installedLayoutSavesInTheConfigurationFolder()
    {
        QTemporaryDir root;
        const QString bin = root.filePath("bin");
        const QString config = root.filePath("config/Quorvane Remote");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(SettingsFolders::decide(bin, config).portable);

        const QByteArray defaults("; site defaults\r\n[cfg]\r\nxboxip=127.0.0.5\r\nxboxuser=xbox\r\n");
        putFile(bin + "/evoxftp.ini", defaults);
        QVERIFY(QFile::setPermissions(bin + "/evoxftp.ini", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const auto readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
        QVERIFY(QFile::setPermissions(bin, readOnly));
        const SettingsFolders folders = SettingsFolders::decide(bin, config);
        QVERIFY(QFile::setPermissions(bin, readOnly | QFile::WriteOwner));
        QVERIFY(!folders.portable);
        QCOMPARE(folders.inUse(), config + "/");
        QCOMPARE(folders.executable, bin + "/");

        SettingsFile evox("evoxftp.ini", folders);
        QCOMPARE(evox.path(), config + "/evoxftp.ini");
        QCOMPARE(evox.read("xboxip"), QString("127.0.0.5"));
        evox.write("xboxip", "127.0.0.7");
        QCOMPARE(fileBytes(config + "/evoxftp.ini"), QByteArray("; site defaults\r\n[cfg]\r\nxboxip=127.0.0.7\r\nxboxuser=xbox\r\n"));
        QCOMPARE(fileBytes(bin + "/evoxftp.ini"), defaults);
        evox.write("xboxuser", "");
        QCOMPARE(SettingsFile("evoxftp.ini", folders).read("xboxuser"), QString());
        QCOMPARE(SettingsFile("evoxftp.ini", folders).read("xboxip"), QString("127.0.0.7"));

        // Without a default the fields start empty and the first save creates the file.
        SettingsFile main("nexgenhttp.ini", folders);
        QCOMPARE(main.read("xboxip"), QString());
        main.write("xboxip", "");
        QCOMPARE(fileBytes(config + "/nexgenhttp.ini"), QByteArray("[cfg]\r\nxboxip=\r\n"));
        QVERIFY(!QFile::exists(bin + "/nexgenhttp.ini"));
    }

    void configurationFolderThatCannotBeMadeNamesTheFile()
    {
        QTemporaryDir root;
        putFile(root.filePath("config"), "a file where the folder should be");
        SettingsFolders folders = SettingsFolders::decide(root.path(), root.filePath("config/Quorvane Remote"));
        folders.portable = false;
        SettingsFile settings("nexgenhttp.ini", folders);
        QString message;
        try {
            settings.write("xboxip", "x");
        } catch (const Failure& failure) {
            message = failure.message();
        }
        QCOMPARE(message, "Unable to write to " + root.filePath("config/Quorvane Remote/nexgenhttp.ini"));
    }

    // With the keyring of the test session: a password kept in the clear by an earlier version
    // is read, and the next save moves it into the store.
    void legacyPasswordMovesToTheStore()
    {
        const QString evox = newFile("evox");
        const QString nexgen = newFile("nexgen");
        if (awaitTask(SecretStore::fetch(m_entries.first())).status == SecretStore::Status::Unavailable)
            QSKIP("no secret store answers; run the tests through scripts/session");

        putFile(besideExecutable(evox), "[cfg]\r\nxboxip=1\r\nxboxuser=xbox\r\nxboxpass=legacy\r\n");
        putFile(besideExecutable(nexgen), "[cfg]\r\nxboxpass=other\r\n");
        SettingsFile settings(evox);
        QCOMPARE(awaitTask(settings.readPassword()), QString("legacy"));

        QVERIFY(awaitTask(settings.savePassword("s3cret")));
        QCOMPARE(fileBytes(besideExecutable(evox)), QByteArray("[cfg]\r\nxboxip=1\r\nxboxuser=xbox\r\nxboxpass=\r\n"));
        QCOMPARE(awaitTask(SettingsFile(evox).readPassword()), QString("s3cret"));
        const SecretStore::Lookup stored = awaitTask(SecretStore::fetch(evox + "/xboxpass"));
        QCOMPARE(stored.status, SecretStore::Status::Found);
        QCOMPARE(stored.secret, QString("s3cret"));

        // The store's entry comes first; each window has its own.
        SettingsFile(evox).write("xboxpass", "stale");
        QCOMPARE(awaitTask(SettingsFile(evox).readPassword()), QString("s3cret"));
        QCOMPARE(awaitTask(SettingsFile(nexgen).readPassword()), QString("other"));

        // An empty password is a password too: it replaces the stored one.
        QVERIFY(awaitTask(settings.savePassword("")));
        QCOMPARE(awaitTask(SettingsFile(evox).readPassword()), QString());
    }

    // Start-up reads the entries ahead of the windows; a save in between must win.
    void earlyReadGivesTheStoredPasswordUnlessASaveCameBetween()
    {
        const QString name = newFile("early");
        if (awaitTask(SecretStore::fetch(m_entries.first())).status == SecretStore::Status::Unavailable)
            QSKIP("no secret store answers; run the tests through scripts/session");
        SettingsFile settings(name);
        QVERIFY(awaitTask(settings.savePassword("first")));
        SettingsFile::prefetchPassword(name);
        QVERIFY(awaitTask(settings.savePassword("second")));
        QCOMPARE(awaitTask(SettingsFile(name).readPassword()), QString("second"));
        SettingsFile::prefetchPassword(name);
        QCOMPARE(awaitTask(SettingsFile(name).readPassword()), QString("second"));
    }

    // A copy of this test runs with the session bus pointing at nothing, or at a socket that
    // takes the connection and never answers.
    void withoutStore_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("no bus") << false;
        QTest::newRow("bus that never answers") << true;
    }
    void withoutStore()
    {
        QFETCH(bool, silent);
        const QString name = newFile(silent ? "silent" : "nobus");
        const QByteArray before("[cfg]\r\nxboxip=1\r\nxboxuser=xbox\r\nxboxpass=legacy\r\n");
        putFile(besideExecutable(name), before);

        QTemporaryDir busDir;
        const QString busPath = busDir.filePath("bus");
        QLocalServer bus;
        if (silent)
            QVERIFY(bus.listen(busPath));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(childVariable, name);
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + busPath);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);

        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QString("read:legacy"));
        // No store is no failure of the save: the caller says so. The password is kept nowhere,
        // so the clear-text one goes too and the next start asks for it, as the user is told.
        QCOMPARE(lines.at(1), QString("no store"));
        QCOMPARE(fileBytes(besideExecutable(name)), QByteArray("[cfg]\r\nxboxip=1\r\nxboxuser=xbox\r\nxboxpass=\r\n"));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(qEnvironmentVariable(childVariable));
    SettingsFileTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings_file.moc"
