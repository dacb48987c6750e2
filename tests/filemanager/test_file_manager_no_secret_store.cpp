// "Save Settings" of both FTP windows on a desktop without a secret store: this test's session
// bus leads nowhere, as on a desktop without a keyring.
#include "fixtures/await_task.h"
#include "filemanager/file_manager_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

// Saves the settings of each window kind while the session bus address points at a socket that
// does not exist, then checks the ini file, the one report and the log. main() sets that address
// before the application object is created. Each data row removes its ini file before and after,
// and a second window built at the end reads the file back as the next start would.
Q_DECLARE_METATYPE(FileManagerKind)

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

class FileManagerNoSecretStoreTest : public QObject
{
    Q_OBJECT
private slots:
    void saveKeepsTheRestAndSaysWhy_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::addColumn<QString>("file");
        QTest::newRow("Form4") << FileManagerKind::Evox << "evoxftp.ini";
        QTest::newRow("Form5") << FileManagerKind::Nexgen << "nexgenftp.ini";
    }
    void saveKeepsTheRestAndSaysWhy()
    {
        QFETCH(FileManagerKind, kind);
        QFETCH(QString, file);
        const QString path = QCoreApplication::applicationDirPath() + u'/' + file;
        // A file left by a run that broke off would otherwise be loaded by formCreate().
        QFile::remove(path);
        DialogAnswers dialogs;
        FileManagerWindow w(kind);
        // formCreate() fills the fields from the ini file, so it has to finish before the test
        // types into them.
        awaitTask(w.formCreate());
        w.showWindow();
        w.Edit1->setText("192.168.1.20:2121");
        w.Edit2->setText("xbox");
        w.Edit3->setText("s3cret");

        QElapsedTimer clock;
        clock.start();
        click(w.saveSettingsButton());
        // Bounds the attempt to reach the store: the save must give up within ten seconds.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // The whole file is compared, so a password line in whatever form would fail here.
        QCOMPARE(readAll(path), QByteArray("[cfg]\r\nxboxip=192.168.1.20:2121\r\nxboxuser=xbox\r\n"));
        QCOMPARE(dialogs.reports.size(), 1);
        const QString said = dialogs.reports[0];
        QVERIFY2(said.startsWith("message: ") && said.contains("password cannot be kept") && said.contains("no secret store")
                     && said.contains("next start"),
                 qPrintable(said));
        QVERIFY(!said.contains("s3cret"));
        QCOMPARE(logLines(w), QStringList{"Settings saved, but not the password: there is no secret store"});
        QVERIFY(w.saveSettingsButton()->isEnabled());

        // Said once: the next save writes again and says nothing more.
        w.Edit2->setText("other");
        click(w.saveSettingsButton());
        QCOMPARE(dialogs.reports.size(), 1);
        // The changed user name proves that the second save did write, although it reported
        // nothing.
        QCOMPARE(readAll(path), QByteArray("[cfg]\r\nxboxip=192.168.1.20:2121\r\nxboxuser=other\r\n"));

        FileManagerWindow next(kind);
        awaitTask(next.formCreate());
        QCOMPARE(next.Edit1->text(), QString("192.168.1.20:2121"));
        QCOMPARE(next.Edit3->text(), QString());
        QFile::remove(path);
    }
};

// Written out in place of QTEST_MAIN, which would create the application before the variable could
// be set.
int main(int argc, char** argv)
{
    // The folder lives until main() returns, but nothing in this program creates no-bus inside it.
    QTemporaryDir nowhere;
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + nowhere.filePath("no-bus")).toLocal8Bit());
    QApplication app(argc, argv);
    FileManagerNoSecretStoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_file_manager_no_secret_store.moc"
