// "Save Settings" and the creation step of both FTP windows: the settings file beside the
// executable, the password in the secret store.
#include "fixtures/await_task.h"
#include "filemanager/file_manager_test_support.h"
#include "filemanager/folder_transfers.h"
#include "skin/popup_menu.h"
#include "settings/secret_store.h"
#include "settings/settings_file.h"

#include <QCoreApplication>

// Drives file manager windows of both kinds through their creation step and the save button, then
// compares the places where settings show up: the ini file's bytes, the secret store and the edit
// fields. A fresh window stands in for a restart: one window writes, the next one's formCreate
// reads, and the file and the store carry the values between them. The ini files have fixed names
// beside the executable, so a test clears or overwrites what it uses before it starts and removes
// it at the end. Two runs from the same directory would disturb each other.
Q_DECLARE_METATYPE(FileManagerKind)

namespace {
QString settingsPath(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that can't be opened reads as empty, so a missing settings file shows up as a failed
    // comparison in the caller.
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
        // The entry name starts with the ini file's name, as in evoxftp.ini/xboxpass, so the two
        // windows keep separate passwords.
        const QString entry = file + QStringLiteral("/xboxpass");
        // Leftovers of an interrupted run, in the file or in the store, would fill the fields that
        // must start empty.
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
        // The password key is still written, but without a value; s3cret has to turn up in the
        // store instead, under the entry looked up next.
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
            // The inner block closes the file, and so flushes it, before the next window reads it.
            // With the store entry erased, the password can come from this text alone.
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
        // One answer, No, is queued. When the window asks, confirmRemoval passes that No back as
        // false; with the question turned off it returns true and leaves the answer unused, hence
        // the comparison with !asks.
        dialogs.answers = {false};
        FileManagerWindow w(FileManagerKind::Nexgen);
        awaitTask(w.formCreate());
        // formCreate has read the setting by now. The file goes before the comparisons because a
        // failing QCOMPARE leaves the function at once and would skip a later removal.
        QFile::remove(path);
        QCOMPARE(w.confirmRemoval({"a.xbe"}, FileManagerWindow::Removal::Files), !asks);
        QCOMPARE(dialogs.questions.size(), asks ? 1 : 0);
    }

    // "Connections": 2 unless the settings file holds 1 to 4; the menu's choice is written at once
    // and a new window starts with it.
    void connectionsChoice_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("read");
        QTest::newRow("no file") << QByteArray() << 2;
        QTest::newRow("no setting") << QByteArray("[cfg]\r\nxboxip=1.2.3.4\r\n") << 2;
        QTest::newRow("one") << QByteArray("[cfg]\r\nconnections=1\r\n") << 1;
        QTest::newRow("four") << QByteArray("[cfg]\r\nconnections=4\r\n") << 4;
        QTest::newRow("zero") << QByteArray("[cfg]\r\nconnections=0\r\n") << 2;
        QTest::newRow("five") << QByteArray("[cfg]\r\nconnections=5\r\n") << 2;
        QTest::newRow("negative") << QByteArray("[cfg]\r\nconnections=-3\r\n") << 2;
        QTest::newRow("words") << QByteArray("[cfg]\r\nconnections=many\r\n") << 2;
    }
    void connectionsChoice()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, read);
        const QString path = settingsPath("evoxftp.ini");
        QFile::remove(path);
        // An empty array stands for no file at all, not for an empty one.
        if (!file.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(file);
        }
        DialogAnswers dialogs;
        // Gathers every checked choice, so comparing the result with a one-element list also
        // proves that no second choice is checked.
        auto checked = [](const FileManagerWindow& w) {
            QStringList shown;
            for (const QAction* choice : w.connectionChoices())
                if (choice->isChecked())
                    shown << choice->text();
            return shown;
        };
        {
            FileManagerWindow w(FileManagerKind::Evox);
            awaitTask(w.formCreate());
            QCOMPARE(w.connections(), read);
            QCOMPARE(checked(w), QStringList{QString::number(read)});
            QCOMPARE(w.ConnectionsMenu->title(), QString("Connections"));
            QVERIFY(w.folders()->FolderMenu->actions().contains(w.ConnectionsMenu->menuAction()));
            // Reading wrote nothing.
            QCOMPARE(QFile::exists(path), !file.isEmpty());

            // Picks a value other than the current one, so the trigger is a real change: 1, 2 and
            // 4 lead to 3, while 3 would lead to 4. The choices run from 1 upward, so 3 sits at
            // index 2.
            const int chosen = read == 3 ? 4 : 3;
            w.connectionChoices()[chosen - 1]->trigger();
            QCOMPARE(w.connections(), chosen);
            QCOMPARE(checked(w), QStringList{QString::number(chosen)});
            // Looks for this one line because the starting text differs by row; the line end keeps
            // 3 from matching 30.
            QVERIFY(readAll(path).contains("connections=" + QByteArray::number(chosen) + "\r\n"));

            // Opened while the first window still exists, so the choice must have reached the file
            // at the click and not on closing.
            FileManagerWindow again(FileManagerKind::Evox);
            awaitTask(again.formCreate());
            QCOMPARE(again.connections(), chosen);
            QCOMPARE(checked(again), QStringList{QString::number(chosen)});
        }
        QCOMPARE(dialogs.reports, QStringList());
        QFile::remove(path);
    }
};

// Creates the application object that applicationDirPath needs. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(FileManagerSettingsTest)
#include "test_file_manager_settings.moc"
