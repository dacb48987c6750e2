/*
 * Registers the preparations of Form7 and Form8, which each load a file over an FTP client that
 * lives on the lambda's stack. Both stop at once when the simulator's port is 0. Otherwise they
 * lend the client to the window, log in, and await the window's own click handler. A
 * std::exception on the way is only logged, so the steps after the catch, taking the client back
 * and removing the working copy, run after a failed load too.
 */
#include "screenshots/screenshot_registry.h"

#include "ftp/browsing_ftp_client.h"
#include "fixtures/await_task.h"
#include "ftp/command_ftp_client.h"
#include "tools/ini_editor_window.h"
#include "tools/working_copy.h"
#include "tools/xml_editor_window.h"

#include <QDebug>

// The editors load their file from the simulator over connections of their own, so the FTP
// windows' pictures show those windows' states untouched.

QUORVANE_SCREENSHOT(Form7, [] {
    if (Screenshots::simulatorFtpPort() == 0)
        return;
    CommandFtpClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setUser(QStringLiteral("xbox"));
    client.setPassword(QStringLiteral("xbox"));
    client.setPort(static_cast<quint16>(Screenshots::simulatorFtpPort()));
    Form7->setCommandClient(&client);
    Form7->suiEdit1->setText(QStringLiteral("/C/"));
    try {
        awaitTask(client.connectAndLogin());
        awaitTask(Form7->suiButton3Click());
    } catch (const std::exception& error) {
        qWarning() << "Form7 preparation:" << error.what();
    }
    // The window has to drop its pointer before the lambda returns, since client is destroyed
    // there.
    Form7->setCommandClient(nullptr);
    WorkingCopy::remove(IniEditorWindow::workingCopyName());
});

QUORVANE_SCREENSHOT(Form8, [] {
    if (Screenshots::simulatorFtpPort() == 0)
        return;
    BrowsingFtpClient client;
    client.Host = QStringLiteral("127.0.0.1");
    client.UserID = QStringLiteral("xbox");
    client.Password = QStringLiteral("xbox");
    client.Port = static_cast<quint16>(Screenshots::simulatorFtpPort());
    Form8->setBrowsingClient(&client);
    Form8->suiEdit1->setText(QStringLiteral("/C/"));
    try {
        awaitTask(client.Connect());
        awaitTask(client.Mode(2));
        awaitTask(Form8->suiButton1Click());
        awaitTask(client.Disconnect());
    } catch (const std::exception& error) {
        qWarning() << "Form8 preparation:" << error.what();
    }
    Form8->setBrowsingClient(nullptr);
    WorkingCopy::remove(XmlEditorWindow::workingCopyName());
});
