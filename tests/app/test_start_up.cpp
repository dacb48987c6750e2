// Start-up as the program runs it: the main window shown as soon as it is built, the keyring
// asked for the FTP windows' passwords only after its first paint, the hidden windows built
// after it. Whatever the order of that work, each password field holds its store entry once
// start-up is done, before any input can reach it.
#include "fixtures/await_task.h"
#include "app/application.h"
#include "app/window_set.h"
#include "filemanager/file_manager_window.h"
#include "platform/failure.h"
#include "remote/main_remote_window.h"
#include "settings/secret_store.h"

#include <QApplication>
#include <QtTest>

class StartUpTest : public QObject
{
    Q_OBJECT
    const QStringList m_entries = {QStringLiteral("nexgenftp.ini/xboxpass"), QStringLiteral("evoxftp.ini/xboxpass")};

private slots:
    void initTestCase() { configureApplication(*qApp); }

    void cleanup()
    {
        WindowSet::destroy();
        for (const QString& entry : m_entries)
            awaitTask(SecretStore::erase(entry));
    }

    void passwordFieldsHoldTheStoreEntriesOnceStartUpIsDone()
    {
        QVERIFY(awaitTask(SecretStore::store(m_entries[0], QStringLiteral("nexgen secret"))));
        QVERIFY(awaitTask(SecretStore::store(m_entries[1], QStringLiteral("evox secret"))));
        bool mainShownFirst = false;
        awaitTask(WindowSet::create([&mainShownFirst] {
            wireMainWindow();
            Form1->showWindow();
            mainShownFirst = !Form5 && !Form4;
        }));
        QVERIFY(mainShownFirst);
        QVERIFY(Form1->isVisible());
        QCOMPARE(Form5->Edit3->text(), QString("nexgen secret"));
        QCOMPARE(Form4->Edit3->text(), QString("evox secret"));
        QVERIFY(!Form5->isVisible());
        QVERIFY(!Form4->isVisible());
    }
};

QTEST_MAIN(StartUpTest)
#include "test_start_up.moc"
