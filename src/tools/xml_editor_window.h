#pragma once

#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"

#include <QCoroTask>

#include <functional>

class BrowsingFtpClient;
class FileManagerWindow;
class HeldControls;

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
    bool transferRunning() const { return m_transferClient != nullptr; }

    // The browsing client the transfers use: Form5's XBOX2 unless one is set here.
    void setBrowsingClient(BrowsingFtpClient* client) { m_client = client; }

protected:
    void formHide() override;
    void formClose() override;

private:
    BrowsingFtpClient& client() const;
    QCoro::Task<void> runTransfer(std::function<QCoro::Task<void>(BrowsingFtpClient&)> transfer);
    void removeWorkingCopy();
    void removeIfHiddenMeanwhile();

    BrowsingFtpClient* m_client = nullptr;
    BrowsingFtpClient* m_transferClient = nullptr;  // the client this window's transfer awaits
    // Load and Save: held while a transfer of this window runs, and while the neXgen window's
    // commands are held (its client works, for that window or for this one).
    HeldControls* m_transfers;
    bool m_removeWhenDone = false;  // hidden while a transfer ran
};

extern XmlEditorWindow* Form8;

// Wires "Edit XML" (suiButton2) of the neXgen FTP window to show Form8.
void attachXmlEditorButton(FileManagerWindow* window);
