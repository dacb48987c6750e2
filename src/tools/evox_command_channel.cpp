/*
 * Connects the buttons of a file manager window to what they start. One runs a coroutine that
 * takes the selected row's name and the Path text, sends two commands in turn through the window's
 * client XBE and logs the launch in Memo1. The other two bring another window to the front, if it
 * exists at the time of the click.
 */
#include "tools/evox_command_channel.h"

#include "filemanager/file_manager_window.h"
#include "ftp/command_ftp_client.h"
#include "platform/failure.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "skin/controls_hold.h"
#include "tools/ini_editor_window.h"
#include "tools/utilities_window.h"

namespace {

// The strings are taken by value so that the coroutine's frame keeps them while it is suspended.
// If changeDir throws, the execute line is not sent.
QCoro::Task<void> launch(CommandFtpClient& client, QString directory, QString name)
{
    co_await client.changeDir(directory);
    co_await client.sendCommand(QStringLiteral("execute ") + name);
}

} // namespace

QCoro::Task<void> executeXbe(FileManagerWindow* window)
{
    const QTreeWidgetItem* row = window->suiListView1 ? window->suiListView1->selected() : nullptr;
    if (!row)
        co_return;
    // Copied out before the first wait, because the list may change meanwhile; the row pointer is
    // not used after that.
    const QString name = FileManagerWindow::sendableName(row);
    if (!window->XBE)
        throw Failure(QStringLiteral("Connection Closed Gracefully."));
    const QString directory = window->Path->text();
    // The window's commands wait for the console's answer, as they wait for its browsing client.
    {
        const ControlsHold hold(window->commands());
        co_await launch(*window->XBE, directory, name);
    }
    // The console usually drops the connection as it starts the program; that is noticed later.
    window->Memo1->appendLine(QStringLiteral("Connection Lost. Loading ") + directory + name);
}

void attachEvoxCommands(FileManagerWindow* window)
{
    if (!window)
        return;
    if (window->suiButton1)
        connectGuardedTask(window->suiButton1, &QPushButton::clicked, window, [window](bool) { return executeXbe(window); });
    if (window->suiButton3)
        connectGuarded(window->suiButton3, &QPushButton::clicked, window, [](bool) {
            if (Form7)
                Form7->showWindow();
        });
    if (window->suiButton5)
        connectGuarded(window->suiButton5, &QPushButton::clicked, window, [](bool) {
            if (Form9)
                Form9->showWindow();
        });
}
