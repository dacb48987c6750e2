/*
 * Drives both FTP windows from one class, with the kind choosing the layout, the settings file and
 * whether a second, command connection exists. A click runs a coroutine handler that passes the
 * client's task through command(), list() or transfer(); all three go through reported(), which
 * holds the command buttons, logs a failure and rethrows it. Successful file commands end in a
 * fresh listing, which fillList() shows before asking for the current folder. Blocks of a transfer
 * reach blockReceived() or blockSent(), which store the latest figures for a timer to draw. The
 * hold's start clears the abort marks and its end shows what is still pending, so an operation on
 * the shared client needs a hold around it.
 */
#include "filemanager/file_manager_window.h"

#include "filemanager/folder_transfers.h"
#include "ftp/listing_parser.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/command_ftp_client.h"
#include "ftp/ftp_wire.h"
#include "platform/dialogs.h"
#include "platform/local_files.h"
#include "platform/failure.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "platform/scope_exit.h"
#include "settings/settings_file.h"
#include "skin/controls_hold.h"
#include "skin/skin.h"

#include <QRadioButton>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QStandardPaths>

#include <utility>

// WindowSet::create() fills these in, Form5 as the neXgen window and Form4 as the Evox one, and
// WindowSet::destroy() sets them back to null after deleting the windows. Code that can run
// outside that span has to test them.
FileManagerWindow* Form4 = nullptr;
FileManagerWindow* Form5 = nullptr;

namespace {

// The 21 pixels between the two heights (389 and 368) go with the two sets of tops in
// buildControls(); a changed height needs those positions changed too.
WindowFrame windowFrame(FileManagerKind kind)
{
    if (kind == FileManagerKind::Evox)
        return WindowFrame{QStringLiteral("Form4"), QStringLiteral("Evolution-X FTP Client"), QSize(585, 389),
                          TitleButtons{false, false, false, true}, true, std::nullopt};
    return WindowFrame{QStringLiteral("Form5"), QStringLiteral("neXgen FTP Client"), QSize(585, 368),
                      TitleButtons{false, false, false, true}, true, std::nullopt};
}

// The outcome names in TCmdType order; the log lines are these plus " success" / " failure".
const char* const outcomeNames[] = {
    "ChangeDir", "MakeDir", "Delete", "RemoveDir", "List", "Rename", "UploadRestore", "DownloadRestore",
    "Download", "Upload", "UploadAppend", "Reinitialize", "Allocate", "NList", "DoCommand", "CurrentDir",
};

// The type indexes the table directly, so a name added or moved there must match the enum's order.
// The table holds 16 names for the values 0 to 15; a value outside it is logged as its number, 16
// as "16", instead of reading past the end.
QString outcomeName(TCmdType type)
{
    const int i = int(type);
    if (i < 0 || i >= int(std::size(outcomeNames)))
        return QString::number(i);
    return QLatin1String(outcomeNames[i]);
}

// A "Size" text read as a decimal number, 0 when it is not one.
qint32 sizeTextValue(const QString& text)
{
    // toInt() also refuses what does not fit 32 bits: "4096" gives 4096, but "3000000000" gives 0.
    // The result merely sets the bar's first maximum, which the first block replaces with scaled
    // figures.
    bool ok = false;
    const qint32 value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// The name a download proposes locally: its last path element only, so a listing cannot
// point the dialog at another folder.
QString lastPathElement(const QString& name)
{
    // Whichever separator comes last wins, so "a\b/c.xbe" gives "c.xbe". Without a separator both
    // searches return -1 and the name is kept whole; a name that ends in a separator gives an
    // empty proposal.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? name : name.mid(cut + 1);
}

} // namespace

// SYST's outcome is the window's line like any other; a listed name replaces the one the
// line's fields give.
class FileManagerWindow::ListingLines : public ListingObserver
{
public:
    // Holds a plain reference: the window owns this observer and lends it to the client for the
    // length of a List call.
    explicit ListingLines(FileManagerWindow& window) : m_window(window) {}
    void systemAnswered(bool accepted) override
    {
        // As in reportFailure(), the bar catches up with the last block before a failure line is
        // written.
        if (!accepted)
            m_window.applyPendingProgress();
        m_window.Memo1->appendLine(outcomeName(TCmdType::DoCommand) + (accepted ? QStringLiteral(" success") : QStringLiteral(" failure")));
    }
    void listed(const QString& line, TFTPDirectoryEntry* entry) override
    {
        // The entry can be null, and such a line is left unread.
        if (entry)
            Listing::readEntry(line, *entry);
    }

private:
    FileManagerWindow& m_window;
};

// A transfer's blocks move the bar and repeat the block line; its status lines go to the log.
class FileManagerWindow::Progress : public TransferObserver
{
public:
    // There is one instance for each direction, because a block arrives as two bare numbers that
    // do not tell whether it was sent or received.
    Progress(FileManagerWindow& window, bool upload) : m_window(window), m_upload(upload) {}
    void progress(qint64 done, qint64 total) override
    {
        if (m_upload)
            m_window.blockSent(done, total);
        else
            m_window.blockReceived(done, total);
        // Emitted for each block with the client's raw figures, after the window has stored its
        // own. Unlike the bar it is neither gathered by the timer nor silenced by an Abort, so a
        // slot connected here runs inside the transfer and should be short.
        emit m_window.transferProgressed(done, total);
    }
    void statusLine(const QString& line) override { m_window.Memo1->appendLine(line); }

private:
    FileManagerWindow& m_window;
    bool m_upload;
};

// Cancelling returns false and leaves fileName as it was, so the next dialog proposes the earlier
// file again.
bool FileManagerWindow::FileDialog::execute(QWidget* parent)
{
    const std::optional<QString> chosen = Dialogs::openFile(parent, Dialogs::OpenFileRequest{filter, fileName});
    if (!chosen)
        return false;
    fileName = *chosen;
    return true;
}

FileManagerWindow::FileManagerWindow(FileManagerKind kind, QWidget* parent)
    : SkinnedWindow(windowFrame(kind), parent)
    , m_kind(kind)
    , m_client(std::make_unique<BrowsingFtpClient>())
{
    // The controls come first: connectButtons() and the lookups behind the holds need the buttons
    // to exist, and the events bound further down write to Memo1.
    buildControls();
    // Given as a function and not as a fixed list, since commandButtons() searches the window's
    // children anew at each call.
    m_commands = new HeldControls([this] {
        const QList<SuiButton*> buttons = commandButtons();
        return QList<QWidget*>(buttons.begin(), buttons.end());
    }, this);
    // A separate hold, so waiting for the keyring blocks Save Settings alone and leaves the other
    // commands usable.
    m_saving = new HeldControls([this] { return QList<QWidget*>{saveSettingsButton()}; }, this);
    connect(m_commands, &HeldControls::heldChanged, this, [this](bool held) { commandsHeld(held); });
    m_listing = std::make_unique<ListingLines>(*this);
    m_downloadProgress = std::make_unique<Progress>(*this, false);
    m_uploadProgress = std::make_unique<Progress>(*this, true);
    (isEvox() ? XBOX : XBOX2) = m_client.get();
    m_client->setObjectName(isEvox() ? QStringLiteral("XBOX") : QStringLiteral("XBOX2"));
    if (isEvox()) {
        // The neXgen window gets no command client, which is why abortRunning() tests XBE before
        // using it. The unique_ptr owns the client and XBE is a plain pointer to it.
        m_commandClient = std::make_unique<CommandFtpClient>();
        XBE = m_commandClient.get();
    }
    // Single-shot: a block starts it when it is not running, and however many blocks follow within
    // the interval, they end in one bar update and one log flush.
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(LogPane::FlushIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        applyPendingProgress();
        Memo1->flush();
    });
    bindClientEvents();
    connectButtons();
    m_folders = std::make_unique<FolderTransfers>(*this);
    setUpList();
}

FileManagerWindow::~FileManagerWindow()
{
    // Operations awaited by this window's handlers (and Form8's) end now, while everything they
    // unwind through is still here.
    m_client->cancel();
    // A folder copy waiting on a question unwinds only with the folder transfers, after members
    // its holds' end would touch are gone.
    disconnect(m_commands, nullptr, this, nullptr);
}

void FileManagerWindow::buildControls()
{
    // The member names differ between the two kinds, so settle the kind before touching a numbered
    // button or list in here.
    const bool evox = isEvox();
    // Form5 is 21 pixels shorter: everything from the progress bar down sits higher.
    auto row = [evox](int form4Top, int form5Top) { return evox ? form4Top : form5Top; };

    // Group boxes first, so the controls drawn on them stay above them.
    suiGroupBox1 = new SuiGroupBox(QStringLiteral("suiGroupBox1"), QStringLiteral("Connect/Disconnect"), this);
    place(suiGroupBox1, 8, 24, 569, 41);
    suiGroupBox2 = new SuiGroupBox(QStringLiteral("suiGroupBox2"), QStringLiteral("Menu"), this);
    place(suiGroupBox2, 352, 64, 225, row(161, 145));

    // The labels get a position but no fixed size; adjustSize() fits each to its text, and has to
    // come after the font is set or it would measure the wrong one.
    auto label = [this](const char* name, const QString& text, int left, int top, bool bold) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setFont(bold ? Skin::boldDialogFont() : Skin::dialogFont());
        l->adjustSize();
        l->move(left, top);
        return l;
    };
    Label1 = label("Label1", QStringLiteral("Address"), 16, 40, false);
    Edit1 = new SuiEdit(QStringLiteral("Edit1"), this);
    place(Edit1, 64, 38, 121, 19);
    Label2 = label("Label2", QStringLiteral("User"), 192, 40, false);
    Edit2 = new SuiEdit(QStringLiteral("Edit2"), this);
    place(Edit2, 224, 38, 81, 19);
    Label3 = label("Label3", QStringLiteral("Pass"), 312, 40, false);
    Edit3 = new SuiMaskEdit(QStringLiteral("Edit3"), this);
    place(Edit3, 352, 38, 73, 19);
    // The fields are named by the labels beside them.
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
    Label3->setBuddy(Edit3);
    suiButton4 = new SuiButton(QStringLiteral("suiButton4"), QStringLiteral("Connect"), this);
    place(suiButton4, 432, 40, 137, 17);

    // suiButton1 and suiButton2 swap roles between the windows. In the Evox window suiButton2
    // saves and suiButton1 is "Execute XBE"; in the neXgen window suiButton1 saves and suiButton2
    // is "Edit XML". Shared code should therefore go through saveSettingsButton().
    SuiButton* save = new SuiButton(evox ? QStringLiteral("suiButton2") : QStringLiteral("suiButton1"),
                                    QStringLiteral("Save Settings"), this);
    place(save, 96, 72, 249, 17);

    // The order of the captions is part of the protocol with selectedMode(), which turns the
    // item's position into the mode number; reordering them would change what is sent.
    suiRadioGroup1 = new SuiRadioGroup(QStringLiteral("suiRadioGroup1"), QStringLiteral("Mode"),
                                       {QStringLiteral("ASCII"), QStringLiteral("IMAGE"), QStringLiteral("BYTE")}, this);
    place(suiRadioGroup1, 8, 64, 81, 121);

    Memo1 = new LogPane(QStringLiteral("Memo1"), this, SuiMemo::Options{true, false, false, true});
    place(Memo1, 96, 96, 249, 89);
    Memo1->setAccessibleName(QStringLiteral("Log"));

    ProgressBar1 = new SuiProgressBar(QStringLiteral("ProgressBar1"), this);
    place(ProgressBar1, 8, row(200, 192), 337, 12);
    ProgressBar1->setAccessibleName(QStringLiteral("Progress"));

    Label4 = label("Label4", QStringLiteral("Directory"), 8, row(232, 216), true);
    Path = new SuiEdit(QStringLiteral("Path"), this);
    place(Path, 80, row(232, 216), 265, 19);
    Label4->setBuddy(Path);

    // The Evox window fills suiListView1 and the neXgen window suiListView2, under matching object
    // names. Shared code uses listView() so that it need not know which.
    SuiListView* list = new SuiListView(evox ? QStringLiteral("suiListView1") : QStringLiteral("suiListView2"),
                                        {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Attributes")},
                                        50, this);
    place(list, 8, row(256, 240), 569, 121);
    list->setAccessibleName(QStringLiteral("Directory list"));
    (evox ? suiListView1 : suiListView2) = list;

    auto button = [this](const char* name, const QString& caption, int left, int top, int width) {
        auto* b = new SuiButton(QLatin1String(name), caption, this);
        place(b, left, top, width, 19);
        return b;
    };
    suiButton9 = button("suiButton9", QStringLiteral("Download"), 360, row(80, 88), 97);
    suiButton15 = button("suiButton15", QStringLiteral("Rename"), 472, row(80, 88), 97);
    suiButton10 = button("suiButton10", QStringLiteral("Upload"), 360, row(104, 112), 97);
    suiButton11 = button("suiButton11", QStringLiteral("Remove Dir"), 472, row(104, 112), 97);
    suiButton13 = button("suiButton13", QStringLiteral("Create Dir"), 360, row(128, 136), 97);
    suiButton12 = button("suiButton12", QStringLiteral("Authenticate"), 472, row(128, 136), 97);
    suiButton16 = button("suiButton16", QStringLiteral("Delete File"), 360, row(152, 160), 97);
    suiButton14 = button("suiButton14", QStringLiteral("Refresh"), 472, row(152, 160), 97);
    // The button rows lie 24 pixels apart. The Evox rows start at 80, so the fifth and sixth land
    // on 176 and 200; the neXgen rows start at 88 and the single extra one lands on 184.
    if (evox) {
        suiButton1 = button("suiButton1", QStringLiteral("Execute XBE"), 360, 176, 97);
        suiButton3 = button("suiButton3", QStringLiteral("Edit INI"), 472, 176, 97);
        suiButton5 = button("suiButton5", QStringLiteral("Format HDD/Flash Bios"), 360, 200, 209);
        suiButton2 = save;
    } else {
        suiButton2 = button("suiButton2", QStringLiteral("Edit XML"), 360, 184, 209);
        suiButton1 = save;
    }
    // Also a direct child of the window like the command buttons, so commandButtons() has to leave
    // it out by name.
    suiButton18 = new SuiButton(QStringLiteral("suiButton18"), QStringLiteral("Abort"), this);
    place(suiButton18, 352, row(232, 216), 225, 17);

    // Left to right and top to bottom: the connection row, the mode, the middle column, the
    // "Menu" box row by row, then the directory row and the list.
    QList<QWidget*> chain{Edit1, Edit2, Edit3, suiButton4};
    // The mode group is entered item by item, as its radio buttons take the focus themselves.
    for (QWidget* item : suiRadioGroup1->items())
        chain << item;
    chain << save << Memo1 << suiButton9 << suiButton15 << suiButton10 << suiButton11 << suiButton13 << suiButton12
          << suiButton16 << suiButton14;
    if (evox)
        chain << suiButton1 << suiButton3 << suiButton5;
    else
        chain << suiButton2;
    chain << Path << suiButton18 << list;
    setTabChain(chain);

    for (QWidget* w : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit3),
                       static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Path), static_cast<QWidget*>(list),
                       static_cast<QWidget*>(ProgressBar1)})
        w->setFont(Skin::dialogFont());
    for (SuiButton* b : findChildren<SuiButton*>())
        b->setFont(Skin::dialogFont());
}

// The callbacks capture the window and the window owns the client, so the client cannot outlive
// what they point to.
void FileManagerWindow::bindClientEvents()
{
    BrowsingFtpClient& c = *m_client;
    c.OnHostResolved = [this] { clientHostResolved(); };
    c.OnConnectionFailed = [this] { clientConnectionFailed(); };
    c.OnConnect = [this] { clientConnect(); };
    c.OnDisconnect = [this] { clientDisconnect(); };
    // For a failure that no awaited operation can carry to a handler; it captures nothing and goes
    // straight to the failure report.
    c.OnBackgroundFailure = [](const QString& message) { Dialogs::showFailureReport(message); };
}

void FileManagerWindow::connectButtons()
{
    // The handlers are coroutines and reported() rethrows, so they are connected through the
    // guarded form, where an exception that leaves the task ends up.
    auto on = [this](SuiButton* button, QCoro::Task<void> (FileManagerWindow::*handler)()) {
        connectGuardedTask(button, &QPushButton::clicked, this, [this, handler](bool) { return (this->*handler)(); });
    };
    connectGuardedTask(suiButton4, &QPushButton::clicked, this, [this](bool) { return suiButton4Click(); });
    // Enter in the address, user or password field connects, as long as there is nothing to
    // disconnect (Enter should never end a connection).
    for (QLineEdit* field : {static_cast<QLineEdit*>(Edit1), static_cast<QLineEdit*>(Edit2), static_cast<QLineEdit*>(Edit3)})
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (suiButton4->isEnabled() && !m_client->connected())
                suiButton4->click();
        });
    connectGuardedTask(saveSettingsButton(), &QPushButton::clicked, this, [this](bool) { return saveSettingsClick(); });
    on(suiButton14, &FileManagerWindow::suiButton14Click);
    // Download, Remove Dir and Delete File are bound to handlers of their own, not to
    // suiButton9Click(), suiButton11Click() and suiButton16Click(). A change made in those three
    // does not by itself change what the buttons do.
    on(suiButton9, &FileManagerWindow::downloadClick);
    on(suiButton10, &FileManagerWindow::suiButton10Click);
    on(suiButton13, &FileManagerWindow::suiButton13Click);
    on(suiButton11, &FileManagerWindow::removeDirClick);
    on(suiButton16, &FileManagerWindow::deleteFileClick);
    on(suiButton15, &FileManagerWindow::suiButton15Click);
    on(suiButton12, &FileManagerWindow::suiButton12Click);
    on(suiButton18, &FileManagerWindow::suiButton18Click);
    // A double-click anywhere in the list acts on the selected row, as the list's own
    // double-click does; the first press has already selected the row under the mouse.
    listView()->viewport()->installEventFilter(this);
    // Enter on the list does the same, for those who browse with the keyboard.
    listView()->installEventFilter(this);
}

bool FileManagerWindow::eventFilter(QObject* watched, QEvent* event)
{
    // While the client works the list's double-click and Enter are ignored, as the disabled
    // buttons are: the refusal's failure report would be a modal box inside the client's wait.
    if (watched == listView()->viewport() && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Returning true keeps the event from the list itself, so one double-click opens the row
        // once, and it is swallowed even when the client is busy and nothing is opened.
        runIfIdle([this] { return openRow(); });
        return true;
    }
    // Keys arrive at the list while mouse events arrive at its viewport, hence the two watched
    // objects. A key that listKeyPress() does not take goes on to the list's normal handling.
    if (watched == listView() && event->type() == QEvent::KeyPress && listKeyPress(static_cast<QKeyEvent*>(event)))
        return true;
    return SkinnedWindow::eventFilter(watched, event);
}

// Buttons nested in child widgets are not found here and so stay out of the hold. Abort is left
// out because it has to work exactly while the others are held.
QList<SuiButton*> FileManagerWindow::commandButtons() const
{
    QList<SuiButton*> buttons;
    for (SuiButton* b : findChildren<SuiButton*>(Qt::FindDirectChildrenOnly))
        if (b != suiButton18)
            buttons << b;
    return buttons;
}

// --- settings ---

QString FileManagerWindow::settingsFileName(FileManagerKind kind)
{
    // Static because WindowSet::create() needs the name to prefetch the password before the window
    // exists. formCreate() opens the same file; if the two names differed, the prefetch would ask
    // for the wrong password.
    return kind == FileManagerKind::Evox ? QStringLiteral("evoxftp.ini") : QStringLiteral("nexgenftp.ini");
}

// A QCoro task runs at once up to its first wait, so address, user, folders and view settings are
// in place when the call returns. The password alone may follow later.
QCoro::Task<void> FileManagerWindow::formCreate()
{
    m_settings = std::make_unique<SettingsFile>(settingsFileName());
    Edit1->setText(m_settings->read(QStringLiteral("xboxip")));
    Edit2->setText(m_settings->read(QStringLiteral("xboxuser")));
    // Asking is the default: a missing or empty value, "1" or any other text keeps it on, and "0",
    // with or without blanks around it, turns it off.
    m_askBeforeDeleting = m_settings->read(askBeforeDeletingKey()).trimmed() != QLatin1String("0");
    m_downloadFolder = m_settings->read(downloadFolderKey());
    m_uploadFolder = m_settings->read(uploadFolderKey());
    readViewSettings();
    // Emptied before the wait, so that text found in the field afterwards can only have been
    // entered meanwhile.
    Edit3->clear();
    const QString password = co_await m_settings->readPassword(this);
    // The keyring may answer late: what the user typed meanwhile stays.
    if (Edit3->text().isEmpty())
        Edit3->setText(password);
}

QCoro::Task<void> FileManagerWindow::saveSettingsClick()
{
    // Covers a save before formCreate() has opened the file.
    if (!m_settings)
        m_settings = std::make_unique<SettingsFile>(settingsFileName());
    // Address and user are written before the keyring is asked, so they are kept whatever becomes
    // of the password.
    m_settings->write(QStringLiteral("xboxip"), Edit1->text());
    m_settings->write(QStringLiteral("xboxuser"), Edit2->text());
    // The window stays usable while the keyring is asked; a second save meanwhile would only
    // queue behind the first.
    bool kept = false;
    {
        // The inner block ends the hold before the log line and the message box, so the button is
        // usable again while the box is open.
        const ControlsHold hold(m_saving);
        kept = co_await m_settings->savePassword(Edit3->text(), this);
    }
    Memo1->appendLine(kept ? QStringLiteral("Settings saved")
                           : QStringLiteral("Settings saved, but not the password: there is no secret store"));
    // When the password was kept, the exchange is not evaluated and the flag stays as it is. The
    // first refusal finds false, sets true and goes on to the box; later refusals find true and
    // leave it at the log line.
    if (kept || std::exchange(m_toldNoSecretStore, true))
        co_return;
    Dialogs::showMessageBox(QStringLiteral(
        "Address and user are saved, but the password cannot be kept: there is no secret store (keyring) on this "
        "desktop. It will be asked for at the next start."));
}

// --- connecting ---

QCoro::Task<void> FileManagerWindow::suiButton4Click()
{
    // One button for both directions: the state of the connections, not the caption, decides which
    // one a click takes.
    BrowsingFtpClient& c = *m_client;
    if (isEvox()) {
        // The Evox window disconnects when both its connections are up. With the command
        // connection down, the click takes the connect path instead, which is how a failed command
        // log-in can be tried again.
        if (c.connected() && XBE->isConnected()) {
            co_await reported(c.Disconnect());
            XBE->disconnect();
            listView()->clear();
            // Cleared together with the visible rows, because m_listed is the stored listing the
            // rows are made from.
            m_listed.clear();
            co_return;
        }
    } else if (c.connected()) {
        co_await reported(c.Disconnect());
        listView()->clear();
        m_listed.clear();
        co_return;
    }
    c.Vendor = 2411;
    c.Host = Edit1->text();
    c.UserID = Edit2->text();
    c.Password = Edit3->text();
    if (isEvox()) {
        XBE->setHost(Edit1->text());
        XBE->setUser(Edit2->text());
        XBE->setPassword(Edit3->text());
    }
    // A failed connect throws here, so neither the command log-in nor the listing is attempted.
    co_await reported(c.Connect());
    if (!isEvox()) {
        co_await list();
        co_return;
    }
    // The command connection shares the log-in; the browsing one stays up if it fails.
    {
        // This log-in does not pass through reported(), so it takes the hold itself, and a failure
        // writes no outcome line here. A throw also skips the listing below.
        const ControlsHold hold(m_commands);
        co_await XBE->connectAndLogin();
    }
    co_await list();
}

void FileManagerWindow::clientHostResolved()
{
    Memo1->appendLine(QStringLiteral("Host ") + Edit1->text() + QStringLiteral(" resolved."));
}

void FileManagerWindow::clientConnectionFailed()
{
    Memo1->appendLine(QStringLiteral("Connection to ") + Edit1->text() + QStringLiteral(" failed."));
}

void FileManagerWindow::clientConnect()
{
    // The caption tells the user the state; connected() stays the source the code asks. The
    // address is the field's text at this moment.
    suiButton4->setText(QStringLiteral("Disconnect from ") + Edit1->text());
    Memo1->appendLine(QStringLiteral("Connected to ") + Edit1->text());
}

void FileManagerWindow::clientDisconnect()
{
    suiButton4->setText(QStringLiteral("Connect to ") + Edit1->text());
}

void FileManagerWindow::commandsHeld(bool held)
{
    // A change from free to held marks the start of an operation and the change back its end.
    // Holds are nested, for example command() inside suiButton9Click(), so a whole sequence counts
    // as one operation here.
    if (held) {
        // Form8 transfers through this client too, so every operation starts with a fresh mark.
        m_abortRequested = false;
        m_abortLogged = false;
        // Makes blockSent() ask for the local address again, which may differ on a new connection.
        m_uploadLine.clear();
    } else {
        // Whoever ran the operation (this window or Form8) sees every line once it returns; a
        // folder copy holds the commands to its end and shows its lines then.
        applyPendingProgress();
        // applyPendingProgress() stops the timer that would have flushed the log, so the flush has
        // to be done here.
        Memo1->flush();
    }
}

// --- operations and their outcomes ---

template<typename T>
QCoro::Task<T> FileManagerWindow::reported(QCoro::Task<T> operation)
{
    // Held through the failure lines as well, since the hold ends when this frame does.
    const ControlsHold hold(m_commands);
    try {
        co_return co_await std::move(operation);
    } catch (const OperationFailure& failure) {
        // The line is written here and the failure then travels on, so the caller's next steps are
        // skipped: a refused Delete does not go on to list(). Other kinds of exception pass
        // without a line.
        reportFailure(failure);
        throw;
    }
}

void FileManagerWindow::reportFailure(const OperationFailure& failure)
{
    // The cause's line comes first and the outcome's line second, so one failure can write two
    // lines, such as the connect hint followed by "List failure".
    switch (failure.cause()) {
    case OperationFailure::Cause::InvalidHost:
        Memo1->appendLine(QStringLiteral("Host ") + Edit1->text() + QStringLiteral(" is invalid."));
        break;
    case OperationFailure::Cause::NotConnected:
        Memo1->appendLine(QStringLiteral("You must connect to your XBOX first."));
        break;
    case OperationFailure::Cause::Failed:
        break;
    }
    // Without an outcome there is no command to name, and the cause's line is all that is logged.
    if (!failure.outcome())
        return;
    applyPendingProgress();
    const TCmdType t = *failure.outcome();
    // The user's own Abort is no failure.
    if (failure.kind() == Failure::Kind::Aborted && (t == TCmdType::Download || t == TCmdType::Upload)) {
        // Tells runTransfer() that the user has been told, so it neither logs the abort again nor
        // reports it as a failure. Other commands that are aborted still get their " failure"
        // line.
        m_abortLogged = true;
        Memo1->appendLine(outcomeName(t) + QStringLiteral(" aborted"));
        return;
    }
    Memo1->appendLine(outcomeName(t) + QStringLiteral(" failure"));
}

QCoro::Task<void> FileManagerWindow::command(QCoro::Task<CommandResult> operation)
{
    // Spans the command and the listing after it; with reported()'s own hold alone, the buttons
    // would come back for a moment between the two.
    const ControlsHold hold(m_commands);
    const CommandResult done = co_await reported(std::move(operation));
    switch (done.outcome) {
    // A folder change writes no success line of its own; the new listing shows it.
    case TCmdType::ChangeDir:
        co_await list();
        break;
    case TCmdType::MakeDir:
    case TCmdType::Delete:
    case TCmdType::RemoveDir:
    case TCmdType::Rename:
        Memo1->appendLine(outcomeName(done.outcome) + QStringLiteral(" success"));
        co_await list();
        break;
    // Commands that do not alter the folder, such as setting the mode, are logged and not followed
    // by a listing.
    default:
        Memo1->appendLine(outcomeName(done.outcome) + QStringLiteral(" success"));
        break;
    }
}

QCoro::Task<void> FileManagerWindow::list()
{
    // Also covers the current-folder request inside fillList(), so the list and the Path field are
    // brought up to date under one hold.
    const ControlsHold hold(m_commands);
    TFTPDirectoryList entries = co_await reported(m_client->List(m_listing.get()));
    co_await fillList(std::move(entries));
}

QCoro::Task<QString> FileManagerWindow::currentDir()
{
    const QString path = co_await reported(m_client->CurrentDir());
    Memo1->appendLine(outcomeName(TCmdType::CurrentDir) + QStringLiteral(" success"));
    co_return path;
}

QCoro::Task<TransferResult> FileManagerWindow::transfer(QCoro::Task<TransferResult> operation)
{
    // reported() throws on failure or abort, so what follows runs for a completed transfer alone.
    const TransferResult done = co_await reported(std::move(operation));
    // Must come before showTransferDone(): it stops the timer, which would otherwise fire later
    // and put the last stored block over the full bar.
    applyPendingProgress();
    showTransferDone(done.outcome, done.bytes);
    Memo1->appendLine(outcomeName(done.outcome) + QStringLiteral(" success"));
    co_return done;
}

QCoro::Task<void> FileManagerWindow::transferFollowUp(TCmdType type)
{
    // The neXgen window shows what its own upload added; the XML editor's transfers, which share
    // its client, ask for no follow-up.
    if (isEvox() || type == TCmdType::Upload)
        co_await list();
}

QCoro::Task<void> FileManagerWindow::suiButton14Click()
{
    co_await list();
}

QCoro::Task<void> FileManagerWindow::listViewDblClick()
{
    QTreeWidgetItem* row = listView()->selected();
    if (!row)
        co_return;
    co_await command(m_client->ChangeDir(sendableName(row)));
    co_await list();
}

QTreeWidgetItem* FileManagerWindow::makeRow(const TFTPDirectoryEntry& entry)
{
    return DirectoryRows::makeRow(entry, 0);
}

QString FileManagerWindow::rowName(const QTreeWidgetItem* row)
{
    return DirectoryRows::name(row);
}

QString FileManagerWindow::sendableName(const QTreeWidgetItem* row)
{
    QString name = rowName(row);
    // FTP ends a command at its line break, so such a name would cut the command short. Throwing
    // here happens before the handlers open a dialog or send anything.
    if (FtpWire::hasLineBreakOrNul(name))
        throw Failure(QStringLiteral("The name \"%1\" holds a line break or NUL character, which cannot be sent to the console")
                          .arg(Listing::shownName(name)));
    return name;
}

QCoro::Task<void> FileManagerWindow::fillList(TFTPDirectoryList entries)
{
    m_listed = std::move(entries);
    // Whether there is a folder above is unknown until the current folder is answered, so the rows
    // appear first without "..".
    m_listedHasParent = false;
    showRows();
    // If this fails, the new rows stay, while Path keeps its old text and no ".." row is added.
    const QString path = co_await currentDir();
    Path->setText(path);
    if (DirectoryRows::hasParent(path))
        addParentRow();
}

// --- transfers ---

void FileManagerWindow::applyPendingProgress()
{
    // Stopped even when nothing is pending. That makes the method harmless to call repeatedly, but
    // it also cancels the timer's log flush, which the caller has to make up for where it matters.
    m_progressTimer.stop();
    if (!m_progressPending)
        return;
    m_progressPending = false;
    ProgressBar1->setMax(m_pendingMax);
    ProgressBar1->setPosition(m_pendingPosition);
    showTransferRate();
}

// Lends the observer to other code that transfers through this client; the window keeps ownership.
// Any type but Upload gets the download one.
TransferObserver* FileManagerWindow::transferProgress(TCmdType type) const
{
    return type == TCmdType::Upload ? m_uploadProgress.get() : m_downloadProgress.get();
}

void FileManagerWindow::blockReceived(qint64 done, qint64 total)
{
    // abortRunning() has set the bar to zero, and blocks still on their way must not move it
    // again.
    if (!m_abortRequested) {
        std::tie(m_pendingMax, m_pendingPosition) = SuiProgressBar::scaled(transferTotal(total), done);
        m_progressPending = true;
    }
    // The line follows the address field as it reads now; rebuilt only when that changed.
    const QString address = Edit1->text();
    if (address != m_downloadAddress || m_downloadLine.isEmpty()) {
        m_downloadAddress = address;
        m_downloadLine = QStringLiteral("Downloading from ") + address;
    }
    Memo1->appendDeferred(m_downloadLine);
    // A running timer is left alone: restarting it for each block would put the update off for as
    // long as blocks arrive faster than the interval.
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

void FileManagerWindow::blockSent(qint64 done, qint64 total)
{
    // Follows blockReceived(): after an Abort the figures are dropped, while the log line is still
    // added.
    if (!m_abortRequested) {
        std::tie(m_pendingMax, m_pendingPosition) = SuiProgressBar::scaled(transferTotal(total), done);
        m_progressPending = true;
    }
    if (m_uploadLine.isEmpty())
        m_uploadLine = QStringLiteral("Uploading from ") + m_client->localIp() + QStringLiteral(" (Your PC");
    Memo1->appendDeferred(m_uploadLine);
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

std::optional<int> FileManagerWindow::selectedMode() const
{
    const int index = suiRadioGroup1->itemIndex();
    if (index < 0)
        return std::nullopt;
    // Positions count from 0 and modes from 1: ASCII is 1, IMAGE 2 and BYTE 3, so the fallback of
    // 2 in transferMode() is IMAGE. No choice, a negative index, was sorted out above.
    return index + 1;
}

int FileManagerWindow::transferMode() const
{
    // A server left to its default type (ASCII) would convert line ends nobody asked to
    // convert: without a choice the file goes as it is.
    return selectedMode().value_or(2);
}

qint64 FileManagerWindow::transferTotal() const
{
    return transferTotal(m_client->transferTotal());
}

qint64 FileManagerWindow::transferTotal(qint64 announced) const
{
    // With nothing announced, a listed size of 4096 makes 4096 the total. m_expectedTotal is set
    // for this window's downloads and put back to 0 by runTransfer(), so it does not leak into a
    // transfer started elsewhere.
    return announced > 0 ? announced : m_expectedTotal;
}

namespace {

QString secondsText(qint64 ms)
{
    // The limits sit where rounding would add a digit: 994 ms gives "0.99" and 995 ms "1.0"
    // instead of "1.00"; 9940 ms gives "9.9" and 9950 ms "10" instead of "10.0".
    const double seconds = double(ms) / 1000.0;
    return seconds < 0.995 ? QString::number(seconds, 'f', 2)
           : seconds < 9.95 ? QString::number(seconds, 'f', 1)
                            : QString::number(qRound64(seconds));
}

// A listing's size text in the units of the rest, as it stands when it is no number.
QString sizeForQuestion(const QString& text)
{
    bool ok = false;
    const qint64 bytes = text.trimmed().toLongLong(&ok);
    return ok && bytes >= 0 ? FolderCopy::formatBytes(bytes) : text;
}

bool isDirectory(const QString& folder)
{
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

} // namespace

QString FileManagerWindow::downloadFolder() const
{
    // Tested at each use, so a remembered folder that has since been removed or unmounted gives
    // way to the desktop's download folder.
    if (isDirectory(m_downloadFolder))
        return m_downloadFolder;
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString FileManagerWindow::uploadFolder() const
{
    // Falls back in steps: the remembered upload folder, then the remembered download folder, then
    // the desktop's download folder.
    return isDirectory(m_uploadFolder) ? m_uploadFolder : downloadFolder();
}

void FileManagerWindow::rememberFolder(QString& folder, const QString& key, const QString& chosenFile)
{
    // The member to update comes in by reference, so uploads and downloads share this method;
    // folder and key must belong together.
    const QString chosenFolder = QFileInfo(chosenFile).absolutePath();
    if (chosenFolder == folder)
        return;
    // Set before the file is written, so the choice holds for this session even when the settings
    // cannot be saved.
    folder = chosenFolder;
    if (!m_settings)
        return;
    // Only a convenience: a settings file that cannot be written keeps no transfer from going.
    try {
        m_settings->write(key, chosenFolder);
    } catch (const Failure&) {
    }
}

void FileManagerWindow::startTransferFeedback()
{
    ProgressBar1->setPosition(0);
    // Removes the summary of the previous transfer, which would otherwise be read as belonging to
    // this one.
    ProgressBar1->setToolTip(QString());
}

void FileManagerWindow::showTransferDone(TCmdType type, qint64 bytes)
{
    const auto [max, position] = SuiProgressBar::scaled(bytes, bytes);
    // At least 1 of 1, so that an empty file too ends with a full bar.
    ProgressBar1->setMax(std::max(max, 1));
    ProgressBar1->setPosition(std::max(position, 1));
    if (!m_transfer || *m_transfer != type)
        return;  // not one of this window's buttons (Form8 transfers through this client too)
    const qint64 ms = m_transferClock.isValid() ? m_transferClock.elapsed() : 0;
    // 5,000,000 bytes in 2500 ms give 2,000,000 bytes per second. A transfer too short to measure
    // shows a rate of 0 instead of dividing by zero.
    const qint64 rate = ms > 0 ? qint64(double(bytes) * 1000.0 / double(ms)) : 0;
    ProgressBar1->setToolTip(QStringLiteral("%1 %2, %3 in %4 s (%5/s)")
                                 .arg(type == TCmdType::Download ? QStringLiteral("Downloaded") : QStringLiteral("Uploaded"),
                                      m_transferName, FolderCopy::formatBytes(bytes), secondsText(ms),
                                      FolderCopy::formatBytes(rate)));
}

QCoro::Task<bool> FileManagerWindow::runTransfer(TCmdType type, QString name, std::function<QCoro::Task<void>()> transfer)
{
    // m_transfer marks the transfer as this window's own: showTransferDone() writes the tooltip
    // and runningTransfer() asks before closing because of it. Name and function come in by value,
    // since the coroutine uses them after its caller's expressions are gone.
    m_transfer = type;
    m_transferName = name;
    m_transferClock.start();
    // Runs on each way out, after tellTransferEnd(), which thus still finds the transfer marked.
    // It also clears the expected size that the caller set.
    ScopeExit forget{[this] {
        m_transfer.reset();
        m_expectedTotal = 0;
    }};
    // Kept so that tellTransferEnd() runs after success, abort and failure alike before the
    // failure goes on. After an abort this stays null and done stays false, so the caller gets no
    // exception and skips the follow-up.
    std::exception_ptr ended;
    bool done = false;
    try {
        try {
            co_await transfer();
            done = true;
        } catch (const Failure& failure) {
            // The outcome has told of the Abort already; an Abort the client reports no
            // failure for is told here.
            if (!m_abortLogged) {
                // A real failure, or an abort that was already reported, leaves through the outer
                // catch. When the abort's line is already in the log, this whole step is passed
                // over and the exception ends here.
                if (failure.kind() != Failure::Kind::Aborted || failure.reported())
                    throw;
                m_abortLogged = true;
                applyPendingProgress();
                Memo1->appendLine(outcomeName(type) + QStringLiteral(" aborted"));
            }
        }
    } catch (...) {
        ended = std::current_exception();
    }
    tellTransferEnd(type, name, ended);
    if (ended)
        std::rethrow_exception(ended);
    co_return done;
}

QCoro::Task<void> FileManagerWindow::suiButton9Click()
{
    QTreeWidgetItem* row = listView()->selected();
    if (!row)
        co_return;
    // Taken before the dialog opens, so a name that cannot be sent fails before the user is asked
    // where to save.
    const QString name = sendableName(row);
    const std::optional<QString> chosen = Dialogs::saveFile(
        this, Dialogs::SaveFileRequest{O.filter, downloadFolder(), lastPathElement(name)});
    if (!chosen)
        co_return;
    O.fileName = *chosen;
    rememberFolder(m_downloadFolder, downloadFolderKey(), *chosen);
    // Name and size are copied now, because the row may be gone once later steps have refilled the
    // list.
    const QString sizeText = DirectoryRows::sizeText(row);
    ProgressBar1->setMax(sizeTextValue(sizeText));
    ProgressBar1->setMin(0);
    startTransferFeedback();
    const QString localPath = *chosen;
    // One hold for the mode, the transfer and the listing after it, so no other command can slip
    // in between and change the type.
    const ControlsHold hold(m_commands);
    co_await command(m_client->Mode(transferMode()));
    // Servers that announce no size still have the listing's.
    m_expectedTotal = std::max<qint64>(0, sizeText.toLongLong());
    // A lambda coroutine reads its captures from the lambda object, not from its own frame, so
    // that object has to outlive the awaited task. The named local and runTransfer()'s own copy
    // see to that; a temporary would not be enough for a bare call.
    std::function<QCoro::Task<void>()> download = [this, name, localPath]() -> QCoro::Task<void> {
        co_await transfer(m_client->Download(name, localPath, true, m_downloadProgress.get()));
    };
    if (co_await runTransfer(TCmdType::Download, lastPathElement(name), download))
        co_await transferFollowUp(TCmdType::Download);
}

QCoro::Task<void> FileManagerWindow::suiButton10Click()
{
    // Proposes the last chosen file's bare name, with the start folder given separately.
    const std::optional<QStringList> files = Dialogs::openFiles(
        this, Dialogs::OpenFileRequest{O.filter, QFileInfo(O.fileName).fileName(), uploadFolder()});
    if (!files || files->isEmpty())
        co_return;
    const QString chosen = files->first();
    O.fileName = chosen;
    rememberFolder(m_uploadFolder, uploadFolderKey(), chosen);
    if (files->size() > 1) {
        // As a drop of them: over the copy's sessions, its overwrite question, one refresh after.
        co_await m_folders->uploadPaths(*files);
        co_return;
    }
    const QString localPath = chosen;
    // The console gets the file's bare name, placed in the folder the client is currently in.
    const QString remoteName = QFileInfo(localPath).fileName();
    // A console file of that name in the list is replaced only when the user agrees.
    const QFileInfo local(localPath);
    // A path that is no regular file gets no question, as openToUpload() refuses it further down.
    if (m_askBeforeDeleting && local.isFile()) {
        SuiListView* list = listView();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            // An exact comparison, upper and lower case included, against the listed name and not
            // the caption, which may show control characters differently.
            if (rowName(item) != remoteName)
                continue;
            const QString question =
                QStringLiteral("%1 exists on the console (%2). Replace it with the one on this computer (%3)?")
                    .arg(Listing::shownName(remoteName), sizeForQuestion(DirectoryRows::sizeText(item)), FolderCopy::formatBytes(local.size()));
            // Asked before the hold and the mode command, so cancelling sends nothing to the
            // console.
            if (!Dialogs::ask(this, Dialogs::QuestionRequest{question, QStringLiteral("Replace"), QStringLiteral("Cancel")}))
                co_return;
            break;
        }
    }
    const ControlsHold hold(m_commands);
    co_await command(m_client->Mode(transferMode()));
    {
        // Reading is all an upload does, so a read-only file goes as Upload Folder sends it;
        // a FIFO or device is refused at once instead of waited on.
        LocalFiles::openToUpload(localPath);
    }
    // After the local check, so a refused file leaves the bar and tooltip of the previous transfer
    // in place.
    startTransferFeedback();
    std::function<QCoro::Task<void>()> upload = [this, localPath, remoteName]() -> QCoro::Task<void> {
        co_await transfer(m_client->Upload(localPath, remoteName, true, m_uploadProgress.get()));
    };
    if (co_await runTransfer(TCmdType::Upload, remoteName, upload))
        co_await transferFollowUp(TCmdType::Upload);
}

QCoro::Task<void> FileManagerWindow::suiButton18Click()
{
    abortRunning();
    co_return;
}

void FileManagerWindow::abortRunning()
{
    // Set before the aborts, so blocks that arrive while they take effect no longer move the bar.
    // The mark lasts until the next operation takes the hold.
    m_abortRequested = true;
    m_folders->abort();
    m_client->Abort();
    // The EvoX commands of this window and of the editors it opened (Execute XBE, Load INI,
    // Save, Format, Flash BIOS) stop too.
    if (XBE && XBE->busy())
        XBE->abort();
    // Uses up the stored figures before the bar goes to zero; left pending, they would be drawn
    // over the zero later.
    applyPendingProgress();
    ProgressBar1->setPosition(0);
    ProgressBar1->setToolTip(QString());
}

// --- closing ---

QString FileManagerWindow::runningTransfer() const
{
    // The folder copy is asked about first, as it can run without m_transfer being set.
    if (m_folders && m_folders->running())
        return QStringLiteral("A folder copy");
    // Both conditions are needed: m_transfer stays set for a moment after the client is done, and
    // a busy client may be serving a command or another window's transfer.
    if (m_transfer && m_client->busy())
        return *m_transfer == TCmdType::Download ? QStringLiteral("A download") : QStringLiteral("An upload");
    return QString();
}

QString FileManagerWindow::windowName() const
{
    return isEvox() ? QStringLiteral("the EvoX FTP window") : QStringLiteral("the neXgen FTP window");
}

bool FileManagerWindow::confirmStopForClose()
{
    const QString running = runningTransfer();
    // An empty text means nothing is running, so the window closes without a question.
    if (running.isEmpty())
        return true;
    const QString question = QStringLiteral("%1 is running in %2. Stop it and close?").arg(running, windowName());
    if (!Dialogs::ask(this, Dialogs::QuestionRequest{question}))
        return false;
    // The abort is requested and not waited for: the window may close while the operation is still
    // unwinding.
    abortRunning();
    return true;
}

bool FileManagerWindow::confirmClose()
{
    return confirmStopForClose();
}

// --- file commands ---

QCoro::Task<void> FileManagerWindow::suiButton13Click()
{
    const std::optional<QString> name = Dialogs::textPrompt(
        this, Dialogs::TextPromptRequest{QStringLiteral("Create Directory"), QStringLiteral("Directory name?"), false});
    // No value means the prompt was cancelled, which is not the same as an empty name.
    if (!name)
        co_return;
    co_await command(m_client->MakeDir(*name));
}

bool FileManagerWindow::confirmRemoval(const QStringList& names, Removal kind)
{
    // True means "go ahead", also when the user has turned the question off in the settings.
    if (!m_askBeforeDeleting || names.isEmpty())
        return true;
    const bool files = kind == Removal::Files;
    QStringList shownNames;
    for (const QString& name : names)
        shownNames << Listing::shownName(name);
    QString what;
    if (names.size() == 1) {
        const QString name = Listing::shownName(names.first());
        what = files ? QStringLiteral("Delete %1 on the console?").arg(name)
                     : QStringLiteral("Remove the folder %1 on the console?").arg(name);
    } else {
        // Keeps the box at a readable height: for 12 names it lists ten and adds "and 2 more".
        constexpr int Shown = 10;
        QStringList shown;
        for (const QString& name : names.mid(0, Shown))
            shown << Listing::shownName(name);
        if (names.size() > Shown)
            shown << QStringLiteral("and %1 more").arg(names.size() - Shown);
        what = (files ? QStringLiteral("Delete these %1 files on the console?")
                      : QStringLiteral("Remove these %1 folders on the console?")).arg(names.size())
               + QStringLiteral("\n\n") + shown.join(QLatin1Char('\n'));
    }
    return Dialogs::ask(this, Dialogs::QuestionRequest{what + QStringLiteral("\n\nThis cannot be undone."),
                                                       files ? QStringLiteral("Delete") : QStringLiteral("Remove"),
                                                       QStringLiteral("Cancel")});
}

QCoro::Task<void> FileManagerWindow::suiButton11Click()
{
    QTreeWidgetItem* row = listView()->selected();
    if (!row)
        co_return;
    // Copied out before the question, so the command names the folder the user was asked about
    // whatever happens to the row meanwhile.
    const QString name = sendableName(row);
    if (!confirmRemoval({name}, Removal::Folders))
        co_return;
    co_await command(m_client->RemoveDir(name));
}

QCoro::Task<void> FileManagerWindow::suiButton16Click()
{
    QTreeWidgetItem* row = listView()->selected();
    if (!row)
        co_return;
    const QString name = sendableName(row);
    // Saying no sends nothing and leaves no line in the log.
    if (!confirmRemoval({name}, Removal::Files))
        co_return;
    co_await command(m_client->Delete(name));
}

QCoro::Task<void> FileManagerWindow::suiButton15Click()
{
    QTreeWidgetItem* row = listView()->selected();
    if (!row)
        co_return;
    // The old name is checked first, so a row whose name cannot be sent fails before the user
    // types a new one.
    const QString oldName = sendableName(row);
    const std::optional<QString> newName = Dialogs::textPrompt(
        this, Dialogs::TextPromptRequest{QStringLiteral("Rename file"), QStringLiteral("New file name?"), false});
    if (!newName)
        co_return;
    co_await command(m_client->Rename(oldName, *newName));
}

QCoro::Task<void> FileManagerWindow::suiButton12Click()
{
    const QString caption = QStringLiteral("Authentication needed");
    const std::optional<QString> user =
        Dialogs::textPrompt(this, Dialogs::TextPromptRequest{caption, QStringLiteral("Enter User ID"), false});
    if (!user)
        co_return;
    // Both answers are collected before anything is sent, so cancelling at either box leaves the
    // session's log-in untouched.
    const std::optional<QString> password =
        Dialogs::textPrompt(this, Dialogs::TextPromptRequest{caption, QStringLiteral("Enter Password"), true});
    if (!password)
        co_return;
    // A refused USER throws, so the password is not sent after it. The log receives the outcome's
    // name and not the command text.
    co_await command(m_client->DoCommand(QStringLiteral("USER ") + *user));
    co_await command(m_client->DoCommand(QStringLiteral("PASS ") + *password));
}
