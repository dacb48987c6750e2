// "Save Settings" and the creation step of both FTP windows: the settings file beside the
// executable, the password in the secret store.
#include "fixtures/await_task.h"
#include "filemanager/file_manager_test_support.h"
#include "settings/secret_store.h"
#include "settings/settings_file.h"

#include <QCoreApplication>

Q_DECLARE_METATYPE(FileManagerKind)

namespace {
QString settingsPath(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class FileManagerSettingsTest : public QObject
{
    Q_OBJECT
private slots:
    void saveAndReadBack_data()
    {
        QTest::addColumn<FileManagerKind>("kind");
        QTest::addColumn<QString>("file");
        QTest::newRow("Form4") << FileManagerKind::Evox << "evoxftp.ini";
        QTest::newRow("Form5") << FileManagerKind::Nexgen << "nexgenftp.ini";
    }
    void saveAndReadBack()
    {
        QFETCH(FileManagerKind, kind);
        QFETCH(QString, file);
        const QString path = settingsPath(file);
        const QString entry = file + QStringLiteral("/xboxpass");
        QFile::remove(path);
        awaitTask(SecretStore::erase(entry));
        DialogAnswers dialogs;

        // Nothing saved yet: every field empty, whatever the layout put there.
        FileManagerWindow empty(kind);
        empty.Edit2->setText("layout text");
        awaitTask(empty.formCreate());
        QCOMPARE(empty.Edit1->text(), QString());
        QCOMPARE(empty.Edit2->text(), QString());
        QCOMPARE(empty.Edit3->text(), QString());

        FileManagerWindow w(kind);
        awaitTask(w.formCreate());
        w.showWindow();
        w.Edit1->setText("192.168.0.20");
        w.Edit2->setText("xbox");
        w.Edit3->setText("s3cret");
        click(w.saveSettingsButton());
        QCOMPARE(dialogs.reports, QStringList());
        QCOMPARE(logLines(w), QStringList{"Settings saved"});
        QCOMPARE(readAll(path), QByteArray("[cfg]\r\nxboxip=192.168.0.20\r\nxboxuser=xbox\r\nxboxpass=\r\n"));
        const SecretStore::Lookup stored = awaitTask(SecretStore::fetch(entry));
        QCOMPARE(int(stored.status), int(SecretStore::Status::Found));
        QCOMPARE(stored.secret, QString("s3cret"));

        FileManagerWindow again(kind);
        awaitTask(again.formCreate());
        QCOMPARE(again.Edit1->text(), QString("192.168.0.20"));
        QCOMPARE(again.Edit2->text(), QString("xbox"));
        QCOMPARE(again.Edit3->text(), QString("s3cret"));

        // An older file with the password in the clear still fills the field.
        awaitTask(SecretStore::erase(entry));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("[cfg]\r\nxboxip=10.0.0.1\r\nxboxuser=u\r\nxboxpass=plain\r\n");
        }
        FileManagerWindow old(kind);
        awaitTask(old.formCreate());
        QCOMPARE(old.Edit3->text(), QString("plain"));

        QFile::remove(path);
        awaitTask(SecretStore::erase(entry));
    }

    // A settings file can turn the questions before Delete and Replace off; they ask otherwise.
    void questionsCanBeTurnedOff_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("asks");
        QTest::newRow("no setting") << QByteArray("[cfg]\r\nxboxip=1.2.3.4\r\n") << true;
        QTest::newRow("turned off") << QByteArray("[cfg]\r\naskbeforedeleteorreplace=0\r\n") << false;
        QTest::newRow("kept on") << QByteArray("[CFG]\r\nAskBeforeDeleteOrReplace=1\r\n") << true;
    }
    void questionsCanBeTurnedOff()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, asks);
        const QString path = settingsPath("nexgenftp.ini");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(file);
        }
        DialogAnswers dialogs;
        dialogs.answers = {false};
        FileManagerWindow w(FileManagerKind::Nexgen);
        awaitTask(w.formCreate());
        QFile::remove(path);
        QCOMPARE(w.confirmRemoval({"a.xbe"}, FileManagerWindow::Removal::Files), !asks);
        QCOMPARE(dialogs.questions.size(), asks ? 1 : 0);
    }
};

QTEST_MAIN(FileManagerSettingsTest)
#include "test_file_manager_settings.moc"
