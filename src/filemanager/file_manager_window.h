#pragma once

#include "filemanager/directory_rows.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/command_ftp_client.h"
#include "skin/log_pane.h"
#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"

#include <QCoroTask>
#include <QHash>
#include <QRect>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class CopyQueuePanel;
class FolderTransfers;
class HeldControls;
class QAction;
class QLabel;
class QTreeWidgetItem;
class SettingsFile;
class SuiPopupMenu;

// The two FTP windows: Form4 (EvoX) and Form5 (neXgen) are one class with a few differences.
enum class FileManagerKind { Evox, Nexgen };

class FileManagerWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    FileManagerWindow(FileManagerKind kind, QWidget* parent = nullptr);
    ~FileManagerWindow() override;

    FileManagerKind kind() const { return m_kind; }
    bool isEvox() const { return m_kind == FileManagerKind::Evox; }

    // Reads the window's settings file.
    QCoro::Task<void> formCreate();

    // The open-file dialog of Download and Upload; it remembers the last chosen file.
    struct FileDialog {
        QString filter = QStringLiteral("All Files|*.*");
        QString fileName;
        bool execute(QWidget* parent);
    };

    // Controls, by their instance names. Where the two windows differ, the member that the
    // other window lacks is null; the accessors below name the role instead.
    SuiGroupBox* suiGroupBox1;
    QLabel* Label1;
    SuiEdit* Edit1;
    QLabel* Label2;
    SuiEdit* Edit2;
    QLabel* Label3;
    SuiMaskEdit* Edit3;
    SuiButton* suiButton4;            // Connect
    SuiRadioGroup* suiRadioGroup1;
    LogPane* Memo1;
    SuiProgressBar* ProgressBar1;
    QLabel* Label4;
    SuiEdit* Path;
    SuiListView* suiListView1 = nullptr;  // Form4
    SuiListView* suiListView2 = nullptr;  // Form5
    SuiGroupBox* suiGroupBox2;
    SuiButton* suiButton9;            // Download
    SuiButton* suiButton15;           // Rename
    SuiButton* suiButton10;           // Upload
    SuiButton* suiButton11;           // Remove Dir
    SuiButton* suiButton13;           // Create Dir
    SuiButton* suiButton12;           // Authenticate
    SuiButton* suiButton16;           // Delete File
    SuiButton* suiButton14;           // Refresh
    SuiButton* suiButton18;           // Abort
    SuiButton* suiButton1;            // Form4: Execute XBE; Form5: Save Settings
    SuiButton* suiButton2;            // Form4: Save Settings; Form5: Edit XML
    SuiButton* suiButton3 = nullptr;  // Form4: Edit INI
    SuiButton* suiButton5 = nullptr;  // Form4: Format HDD/Flash Bios
    FileDialog O;

    BrowsingFtpClient* XBOX = nullptr;   // Form4
    BrowsingFtpClient* XBOX2 = nullptr;  // Form5
    CommandFtpClient* XBE = nullptr;     // Form4

    SuiListView* listView() const { return isEvox() ? suiListView1 : suiListView2; }
    BrowsingFtpClient* client() const { return isEvox() ? XBOX : XBOX2; }
    SuiButton* saveSettingsButton() const { return isEvox() ? suiButton2 : suiButton1; }
    SettingsFile* settings() const { return m_settings.get(); }
    // Folder downloads and uploads: the list's popup menu and drops on the list.
    FolderTransfers* folders() const { return m_folders.get(); }
    QString settingsFileName() const { return settingsFileName(m_kind); }
    static QString settingsFileName(FileManagerKind kind);

    // A row of the directory list for a listed entry: its caption shows the name so that
    // names differing only in blanks or control bytes can be told apart, and the row keeps
    // the name exactly as listed.
    static QTreeWidgetItem* makeRow(const TFTPDirectoryEntry& entry);
    // A row's name exactly as listed (a row made otherwise: its caption).
    static QString rowName(const QTreeWidgetItem* row);
    // The same for a command that sends it: a name holding CR, LF or NUL cannot go over the
    // control connection and is refused before anything is sent.
    static QString sendableName(const QTreeWidgetItem* row);

    // Operations on this window's browsing client, as the window reports them (the XML editor's
    // and the folder copies' among them): its commands held meanwhile; after each the line of its
    // outcome ("<Outcome> success", " failure", " aborted" for a transfer the user aborted, and
    // the connection-required and invalid-host lines), then the follow-up of a success: a
    // change, a new folder, a removal or a rename lists the folder, a listing asks where it is.
    QCoro::Task<void> command(QCoro::Task<CommandResult> operation);
    QCoro::Task<void> list();
    QCoro::Task<QString> currentDir();
    // A transfer reports its own line; the listing after it (transferFollowUp) is the caller's,
    // once the transfer has ended.
    QCoro::Task<TransferResult> transfer(QCoro::Task<TransferResult> operation);
    QCoro::Task<void> transferFollowUp(TCmdType type);
    // What a download or upload of this window's client shows while it runs: the bar, the
    // per-block line, the status lines.
    TransferObserver* transferProgress(TCmdType type) const;

    // Button handlers, as a click runs them (failures propagate; the click wiring reports them).
    // Those that start an operation are coroutines: their task ends with the operation.
    QCoro::Task<void> suiButton4Click();   // Connect / Disconnect
    QCoro::Task<void> saveSettingsClick();
    QCoro::Task<void> suiButton14Click();  // Refresh
    QCoro::Task<void> listViewDblClick();
    QCoro::Task<void> suiButton9Click();   // Download
    QCoro::Task<void> suiButton10Click();  // Upload
    QCoro::Task<void> suiButton13Click();  // Create Dir
    QCoro::Task<void> suiButton11Click();  // Remove Dir
    QCoro::Task<void> suiButton16Click();  // Delete File
    QCoro::Task<void> suiButton15Click();  // Rename
    QCoro::Task<void> suiButton12Click();  // Authenticate
    QCoro::Task<void> suiButton18Click();  // Abort
    void abortRunning();
    // The last transfer on this window's client ended by the user's Abort (logged so).
    bool transferAborted() const { return m_abortLogged; }

    // Asks before console entries are deleted (files) or removed (folders), naming them; true
    // when the user agrees or the settings file turned the question off.
    enum class Removal { Files, Folders };
    bool confirmRemoval(const QStringList& names, Removal kind);
    // The settings key that, set to 0, turns the Delete and Replace questions off.
    static QString askBeforeDeletingKey() { return QStringLiteral("askbeforedeleteorreplace"); }
    bool asksBeforeDeleting() const { return m_askBeforeDeleting; }

    // The folders the Download and Upload dialogs start in: the last used, kept in the settings
    // file; downloads otherwise go to the desktop's download folder.
    QString downloadFolder() const;
    QString uploadFolder() const;
    static QString downloadFolderKey() { return QStringLiteral("downloadfolder"); }
    static QString uploadFolderKey() { return QStringLiteral("uploadfolder"); }

    // What runs on this window's connection that closing it would stop: "A download", "An
    // upload", "A folder copy"; empty when nothing does.
    QString runningTransfer() const;
    // The window as the close question names it: "the neXgen FTP window".
    QString windowName() const;
    // Asks before a running transfer is stopped by a close; on "Yes" aborts it (its part file
    // stays). True when the close may go on.
    bool confirmStopForClose();

    // The list's rows as the commands take them (file_manager_list.cpp).
    // "Show All Files" in the list's menu: every entry a row, not only folders and XBE files.
    QAction* ShowAllFiles = nullptr;
    bool showAllFiles() const;
    // "Connections" in the list's menu: how many sessions a folder copy or a transfer of several
    // rows may use at once, kept in the settings file; anything else there reads as the default.
    static constexpr int MaxConnections = 4;
    static constexpr int DefaultConnections = 2;
    SuiPopupMenu* ConnectionsMenu = nullptr;
    QList<QAction*> connectionChoices() const;
    int connections() const { return m_connections; }
    // Checks the menu's choice and writes it to the settings file (when the window has one).
    void setConnections(int count);
    // The queue of the running or last folder copy, under the list: the window grows by
    // QueueRoom to hold it while shown.
    static constexpr int QueueRoom = 136;
    CopyQueuePanel* QueuePanel = nullptr;
    void showQueue(bool shown);
    bool queueShown() const { return m_queueRoom > 0; }
    DirectoryRows::Order listOrder() const { return m_order; }
    // The selected rows in list order, the ".." row left out.
    QList<QTreeWidgetItem*> selectedRows() const;
    // The row a one-row command takes: the current row when selected, else the first selected.
    QTreeWidgetItem* commandRow() const;
    // Double-click or Enter: into a folder, up from "..", a file downloaded.
    QCoro::Task<void> openRow();
    // ".." and Backspace.
    QCoro::Task<void> goUp();
    // Enter in "Directory": there.
    QCoro::Task<void> pathEntered();
    // Download, Delete File, Remove Dir as the buttons run them: several rows, a folder row.
    QCoro::Task<void> downloadClick();
    QCoro::Task<void> deleteFileClick();
    QCoro::Task<void> removeDirClick();

    // A transfer or folder copy that ran at least this long tells the desktop how it ended, when
    // its window is not the active one.
    qint64 notifyAfterMs = 10000;
    void tellDesktop(qint64 elapsedMs, const QString& body);

    // The command buttons that stay disabled while an operation of this window runs ("Abort" is
    // not one), and their hold: whoever runs an operation on this window's connections holds it.
    QList<SuiButton*> commandButtons() const;
    HeldControls& commands() const { return *m_commands; }

signals:
    // A block of this window's own download or upload moved, after the window showed it.
    void transferProgressed(qint64 done, qint64 total);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void formHide() override;
    bool confirmClose() override;

private:
    // file_manager_list.cpp: the list's sorting, menu, keys, the window's room and what of it
    // the settings file keeps.
    void setUpList();
    void readViewSettings();
    void writeViewSettings();
    void writeViewSetting(const QString& key, const QString& value);
    void sortBy(int column);
    void showRows();
    void addParentRow();
    bool listKeyPress(QKeyEvent* event);
    void runIfIdle(std::function<QCoro::Task<void>()> handler);
    void layOutForSize();
    // transfer_notices.cpp: the bar's tooltip while a transfer runs, the notice when it ends.
    void showTransferRate();
    void tellTransferEnd(TCmdType type, const QString& name, std::exception_ptr ended);
    // Delete File and Remove Dir on several rows: the files, or the folders, among them.
    QCoro::Task<void> removeRows(Removal kind);

    void buildControls();
    void bindClientEvents();
    void connectButtons();

    // Browsing-client notifications.
    void clientHostResolved();
    void clientConnectionFailed();
    void clientConnect();
    void clientDisconnect();
    void blockReceived(qint64 done, qint64 total);
    void blockSent(qint64 done, qint64 total);

    // Awaits an operation with the commands held; a failure logs its line on the way out.
    template<typename T>
    QCoro::Task<T> reported(QCoro::Task<T> operation);
    void reportFailure(const OperationFailure& failure);
    // The first hold of the commands starts an operation afresh; the last shows all its lines.
    void commandsHeld(bool held);
    QCoro::Task<void> fillList(TFTPDirectoryList entries);
    void applyPendingProgress();
    // 1 ASCII, 2 IMAGE, 3 BYTE; nothing while no mode is chosen.
    std::optional<int> selectedMode() const;
    // Remembers where the user chose to download or upload, in the settings file when it has one.
    void rememberFolder(QString& folder, const QString& key, const QString& chosenFile);
    // Awaits a transfer of this window's buttons: the user's Abort ends it without a failure.
    // True when it completed.
    QCoro::Task<bool> runTransfer(TCmdType type, QString name, std::function<QCoro::Task<void>()> transfer);
    // After a success the bar stays full and its tooltip says what moved, until the next transfer.
    void showTransferDone(TCmdType type, qint64 bytes);
    void startTransferFeedback();
    // The mode a transfer sends: the chosen one, IMAGE without a choice.
    int transferMode() const;
    // The bar's total: the size the server announced, else the one known before the transfer.
    qint64 transferTotal() const;
    qint64 transferTotal(qint64 announced) const;

    FileManagerKind m_kind;
    std::unique_ptr<BrowsingFtpClient> m_client;
    std::unique_ptr<CommandFtpClient> m_commandClient;
    std::unique_ptr<SettingsFile> m_settings;
    bool m_askBeforeDeleting = true;
    bool m_toldNoSecretStore = false;  // said once: without a secret store no save keeps it
    std::unique_ptr<FolderTransfers> m_folders;  // goes before the client it drives
    HeldControls* m_commands = nullptr;
    HeldControls* m_saving = nullptr;  // "Save Settings" while the keyring is asked
    // The window's reading of its listings: SYST's outcome, the names as listed.
    class ListingLines;
    std::unique_ptr<ListingLines> m_listing;
    class Progress;
    std::unique_ptr<Progress> m_downloadProgress;
    std::unique_ptr<Progress> m_uploadProgress;

    // Per-block feedback: the bar's numbers wait with the pane's pending lines.
    bool m_progressPending = false;
    qint32 m_pendingMax = 0;
    qint64 m_expectedTotal = 0;  // the listing's size of the file being downloaded
    qint32 m_pendingPosition = 0;
    QTimer m_progressTimer;
    bool m_abortRequested = false;  // blocks still arriving after Abort leave the bar at 0
    bool m_abortLogged = false;
    QString m_downloadFolder;
    QString m_uploadFolder;
    std::optional<TCmdType> m_transfer;  // the running transfer of this window's buttons
    QString m_transferName;
    QElapsedTimer m_transferClock;
    QString m_uploadLine;
    QString m_downloadAddress;
    QString m_downloadLine;

    // The last listing of this window, as the rows are made from it again.
    TFTPDirectoryList m_listed;
    bool m_listedHasParent = false;
    DirectoryRows::Order m_order;
    int m_connections = DefaultConnections;
    int m_queueRoom = 0;  // the height the queue panel added
    // The designed place of the controls that grow or move with the window.
    QHash<QWidget*, QRect> m_designed;
    std::optional<QRect> m_shownGeometry;  // where the first show put the window
};

extern FileManagerWindow* Form4;
extern FileManagerWindow* Form5;
