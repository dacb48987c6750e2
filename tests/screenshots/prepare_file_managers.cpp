#include "fixtures/await_task.h"
#include <QCoreApplication>
#include <QEventLoop>
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "screenshots/screenshot_registry.h"

#include "filemanager/file_manager_window.h"
#include "platform/guard.h"

namespace {

// Until the handler coroutines a click started have ended.
void awaitHandlers()
{
    while (GuardedTask::running() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}


// Logs in to the simulator and opens a drive, so the picture shows a filled list and log.
void connectAndBrowse(FileManagerWindow* w, const QString& drive)
{
    const int port = Screenshots::simulatorFtpPort();
    if (!w || port == 0)
        return;
    w->client()->Port = quint16(port);
    if (w->XBE)
        w->XBE->setPort(quint16(port));
    w->Edit1->setText(QStringLiteral("127.0.0.1"));
    w->Edit2->setText(QStringLiteral("xbox"));
    w->Edit3->setText(QStringLiteral("xbox"));
    w->suiButton4->click();
    awaitHandlers();
    if (!w->isEvox()) {
        w->suiButton14->click();
        awaitHandlers();
    }
    runGuarded([w, &drive] {
        awaitTask(w->client()->ChangeDir(drive));
        awaitTask(w->client()->List());
    });
    w->suiRadioGroup1->setItemIndex(1);
    // The first entry, below the ".." row.
    SuiListView* list = w->listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (!DirectoryRows::isParent(list->topLevelItem(i))) {
            list->setCurrentItem(list->topLevelItem(i));
            break;
        }
    }
}

} // namespace

QUORVANE_SCREENSHOT(Form5, [] { connectAndBrowse(Form5, QStringLiteral("E/Games")); });
QUORVANE_SCREENSHOT(Form4, [] { connectAndBrowse(Form4, QStringLiteral("C")); });
