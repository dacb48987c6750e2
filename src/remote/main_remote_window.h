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
    // Where "Save Local Log to File" proposes the log: the folder it went to last (kept in the
    // settings file), else the desktop's download folder.
    QString logFolder() const;
    static QString logFolderKey() { return QStringLiteral("logfolder"); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // With a transfer running in an FTP window, asks first; on "Yes" the program ends once the
    // transfers have stopped.
    bool confirmClose() override;

private:
    // The address as typed, the page appended, one request; then the log line, if any.
    void command(const QString& page, const QString& logLine);
    // True when no transfer runs; otherwise asks, and on "Yes" stops them and calls `end` once
    // they have ended (false then, as when the user said "No").
    bool stopTransfersThen(std::function<void()> end);
    void buildSidePanel();
    void buildPopupMenu();

    std::unique_ptr<SettingsFile> m_settings;
    std::function<void()> m_exitAction;
    QString m_logFolder;
    bool m_ending = false;  // waiting for stopped transfers to end
};

extern MainRemoteWindow* Form1;
