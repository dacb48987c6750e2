#pragma once

#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"

#include <QCoroTask>

#include <functional>

class BrowsingFtpClient;
class FileManagerWindow;

// "Edit neXgen XML": loads the dashboard's nexgen.xml over the neXgen window's browsing client
// into a text pane and stores it back, through the working copy "nexgen.xml" in the program's
// private folder. Progress and outcomes appear in the neXgen window's log pane.
class XmlEditorWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit XmlEditorWindow(QWidget* parent = nullptr);
    ~XmlEditorWindow() override;

    static QString workingCopyName() { return QStringLiteral("nexgen.xml"); }

    QLabel* Label1;
    SuiEdit* suiEdit1;
    SuiMemo* suiMemo1;
    SuiButton* suiButton1;  // Load XML
    SuiButton* suiButton2;  // Save
    SuiButton* suiButton3;  // Close

    QCoro::Task<void> suiButton1Click();
    QCoro::Task<void> suiButton2Click();
    void suiButton3Click();

    // True while a load or save of this window runs.
    bool transferRunning() const { return m_running; }

    // The browsing client the transfers use: Form5's XBOX2 unless one is set here.
    void setBrowsingClient(BrowsingFtpClient* client) { m_client = client; }

protected:
    void formHide() override;
    void formClose() override;

private:
    BrowsingFtpClient& client() const;
    bool sharedClientBusy() const;
    QCoro::Task<void> runTransfer(std::function<QCoro::Task<void>(BrowsingFtpClient&)> transfer);
    void removeWorkingCopy();
    void removeIfHiddenMeanwhile();
    // Load and Save are enabled unless a transfer of this window runs or the neXgen window's
    // client works for that window.
    void updateButtons();

    BrowsingFtpClient* m_client = nullptr;
    BrowsingFtpClient* m_transferClient = nullptr;  // the client this window's transfer awaits
    bool m_running = false;
    bool m_sharedCommandsEnabled = true;
    bool m_removeWhenDone = false;  // hidden while a transfer ran
};

extern XmlEditorWindow* Form8;

// Wires "Edit XML" (suiButton2) of the neXgen FTP window to show Form8.
void attachXmlEditorButton(FileManagerWindow* window);
