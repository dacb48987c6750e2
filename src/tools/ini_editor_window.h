#pragma once

#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"

#include <QCoroTask>

class CommandFtpClient;
class HeldControls;

// "Edit EvoX INI": loads the dashboard's evox.ini over the EvoX window's command client into a
// text pane and stores it back, through the working copy "evox.ini" in the program's private folder.
class IniEditorWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit IniEditorWindow(QWidget* parent = nullptr);

    static QString workingCopyName() { return QStringLiteral("evox.ini"); }

    QLabel* Label1;
    SuiEdit* suiEdit1;
    SuiMemo* suiMemo1;
    SuiButton* suiButton3;  // Load INI
    SuiButton* suiButton1;  // Save
    SuiButton* suiButton2;  // Close

    QCoro::Task<void> suiButton3Click();
    QCoro::Task<void> suiButton1Click();
    void suiButton2Click();

    // The command client the transfers use: Form4's XBE unless one is set here.
    void setCommandClient(CommandFtpClient* client) { m_client = client; }

protected:
    void formHide() override;
    void formClose() override;

private:
    CommandFtpClient& client() const;
    CommandFtpClient* m_client = nullptr;
    // Load and Save wait while one of them runs.
    HeldControls* m_transfers;
};

extern IniEditorWindow* Form7;
