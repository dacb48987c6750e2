#pragma once

#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"

#include <QCoroTask>

class CommandFtpClient;
class HeldControls;

// "EvoX Utilities": drive format and BIOS flash, each one command line over the EvoX window's
// command client. Both ask first, naming the drive or the file; neither shows the console's answer.
class UtilitiesWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit UtilitiesWindow(QWidget* parent = nullptr);

    SuiButton* suiButton3;  // Format Individual Drives
    SuiButton* suiButton4;  // Flash Bios
    SuiButton* suiButton2;  // Close
    SuiRadioGroup* suiRadioGroup1;

    QCoro::Task<void> suiButton3Click();
    QCoro::Task<void> suiButton4Click();
    void suiButton2Click();

    // "FORMAT C:" ... for the radio group's items; empty for none.
    static QString formatLine(int itemIndex);
    // "FLASHBIOS " + the chosen path's file name: the part after its last "\", ":" or "/".
    static QString flashLine(const QString& chosenPath);

    // The command client the commands use: Form4's XBE unless one is set here.
    void setCommandClient(CommandFtpClient* client) { m_client = client; }

private:
    CommandFtpClient& client() const;
    // The console the commands go to, as the questions name it.
    QString consoleAddress() const;
    // One command line; Format and Flash wait while it runs.
    QCoro::Task<void> send(QString line);

    CommandFtpClient* m_client = nullptr;
    HeldControls* m_commands;  // Format and Flash
    QString m_lastBiosFile;  // the dialog starts at the file chosen last
};

extern UtilitiesWindow* Form9;
