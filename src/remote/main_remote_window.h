#pragma once

#include "web/hidden_web_view.h"
#include "skin/log_pane.h"
#include "skin/popup_menu.h"
#include "skin/side_channel.h"
#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"

#include <functional>
#include <memory>

class SettingsFile;

// The main window: the neXgen web commands, the console address, the local log, and the side
// panel and popup menu from which the other windows are opened.
class MainRemoteWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit MainRemoteWindow(QWidget* parent = nullptr);
    ~MainRemoteWindow() override;

    // Binds nexgenhttp.ini and reads the address from it.
    void formCreate();

    // What "Exit Remote" does: set by the application.
    void setExitAction(std::function<void()> action) { m_exitAction = std::move(action); }

    // Side panel buttons.
    void suiButton1Click();   // Show Log File
    void suiButton2Click();   // Turn XBOX Off
    void suiButton3Click();   // Reboot XBOX
    void suiButton5Click();   // Eject DVD Tray
    void suiButton6Click();   // Close DVD Tray
    void suiButton9Click();   // Open neXgen FTP
    void suiButton8Click();   // Open EvoX Utilities
    void suiButton10Click();  // Check for Updates
    void suiButton4Click();   // About Remote
    void suiButton7Click();   // Connect

    // Popup menu items.
    void Connect1Click();
    void SaveSettings1Click();
    void ShowLog1Click();
    void SaveLocalLogtoFile1Click();
    void RebootXBOX1Click();
    void urnOffXBOX1Click();
    void EjectDVDTray1Click();
    void CloseDVDTray1Click();
    void neXgenFTP1Click();
    void EvoXFTP1Click();
    void ExitRemote1Click();

    SuiGroupBox* suiGroupBox8;
    SuiMemo* suiMemo1;
    SuiGroupBox* suiGroupBox3;
    SuiEdit* Edit1;
    SuiGroupBox* suiGroupBox2;
    SuiButton* suiButton7;
    SuiGroupBox* suiGroupBox4;
    LogPane* Memo1;

    SuiSideChannel* suiSideChannel1;
    SuiGroupBox* suiGroupBox1;
    HiddenWebView* HTTP;
    SuiButton* suiButton1;
    SuiButton* suiButton2;
    SuiButton* suiButton3;
    SuiButton* suiButton5;
    SuiButton* suiButton6;
    SuiButton* suiButton9;
    SuiButton* suiButton8;
    SuiButton* suiButton10;
    SuiButton* suiButton4;

    SuiPopupMenu* suiPopupMenu1;
    QAction* Connect1;
    QAction* SaveSettings1;
    QAction* ShowLog1;
    QAction* SaveLocalLogtoFile1;
    QAction* RebootXBOX1;
    QAction* urnOffXBOX1;
    QAction* EjectDVDTray1;
    QAction* CloseDVDTray1;
    QAction* neXgenFTP1;
    QAction* EvoXFTP1;
    QAction* ExitRemote1;

    SettingsFile* settings() const { return m_settings.get(); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The address as typed, the page appended, one request; then the log line, if any.
    void command(const QString& page, const QString& logLine);
    void buildSidePanel();
    void buildPopupMenu();

    std::unique_ptr<SettingsFile> m_settings;
    std::function<void()> m_exitAction;
};

extern MainRemoteWindow* Form1;
