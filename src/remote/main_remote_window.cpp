/*
 * Builds the main window and turns its buttons and menu items into requests to the console,
 * openings of the other windows, or work on the local settings and log. Console requests go
 * through command(), which joins the typed address and a page, hands them to the hidden web view
 * and writes the outcome to the log pane when the callback runs. formCreate() fills in the address
 * and the log folder after construction. Leaving, by menu or by closing the window, goes through
 * stopTransfersThen(), which may put off the end until file transfers have stopped.
 */
#include "remote/main_remote_window.h"

#include "about/about_window.h"
#include "filemanager/file_manager_window.h"
#include "platform/dialogs.h"
#include "platform/failure.h"
#include "platform/guard.h"
#include "settings/settings_file.h"
#include "skin/skin.h"
#include "remote/log_viewer_window.h"
#include "remote/update_page_window.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

MainRemoteWindow* Form1 = nullptr;

namespace {

WindowFrame windowFrame()
{
    return WindowFrame{QStringLiteral("Form1"), QStringLiteral("Quorvane Remote - Execute XBE for EvoX ONLY"),
                      QSize(370, 355), TitleButtons{true, true, false, true}, false, std::nullopt};
}

// The notes as they were written, trailing blanks and all.
const QStringList notesText = {
    QStringLiteral("1. If the EvoX "),
    QStringLiteral("dashboard is "),
    QStringLiteral("running you can only "),
    QStringLiteral("use the "),
    QStringLiteral("'Execute XBE' feature. "),
    QStringLiteral("Obviously because "),
    QStringLiteral("EvoX "),
    QStringLiteral("doesn't have a HTTP "),
    QStringLiteral("server."),
    QString(),
    QStringLiteral("2. If the neXgen "),
    QStringLiteral("dashboard is "),
    QStringLiteral("running, you can use "),
    QStringLiteral("both "),
    QStringLiteral("features, but will only "),
    QStringLiteral("be able to "),
    QStringLiteral("view the files, not "),
    QStringLiteral("execute them "),
    QStringLiteral("becasue neXgen's FTP "),
    QStringLiteral("server "),
    QStringLiteral("doesnt have that "),
    QStringLiteral("command."),
};

const QString settingsFileName = QStringLiteral("nexgenhttp.ini");
const QString addressKey = QStringLiteral("xboxip");
const QString localLogName = QStringLiteral("locallog.txt");

// The other windows are reached through global pointers that may still be null; a click then does
// nothing.
void showIfCreated(SkinnedWindow* window)
{
    if (window)
        window->showWindow();
}

} // namespace

MainRemoteWindow::MainRemoteWindow(QWidget* parent)
    : SkinnedWindow(windowFrame(), parent)
{
    suiGroupBox8 = new SuiGroupBox(QStringLiteral("suiGroupBox8"), QStringLiteral("Notes"), this);
    place(suiGroupBox8, 16, 32, 169, 265);
    suiGroupBox8->setFont(Skin::boldDialogFont());

    suiMemo1 = new SuiMemo(QStringLiteral("suiMemo1"), this, SuiMemo::Options{true, true, false, false});
    // The memo is a child of the window, not of the frame, so its position is in window
    // coordinates: 24 and 48 leave 8 pixels at the frame's left and 16 at its top for the caption.
    // Memo1 further down is a child of its frame and gets the same margins with 8 and 16.
    place(suiMemo1, 24, 48, 153, 241);
    suiMemo1->setFont(Skin::boldDialogFont());
    // Text fields show no caption of their own: they take the one of the frame above them.
    suiMemo1->setAccessibleName(QStringLiteral("Notes"));
    suiMemo1->setLines(notesText);

    suiGroupBox3 = new SuiGroupBox(QStringLiteral("suiGroupBox3"), QStringLiteral("XBOX IP Address"), this);
    place(suiGroupBox3, 192, 32, 169, 41);
    suiGroupBox3->setFont(Skin::boldDialogFont());
    Edit1 = new SuiEdit(QStringLiteral("Edit1"), this);
    place(Edit1, 200, 48, 153, 19);
    Edit1->setAccessibleName(QStringLiteral("XBOX IP Address"));
    Edit1->setToolTip(QStringLiteral("Enter your XBOX Address Here"));

    suiGroupBox2 = new SuiGroupBox(QStringLiteral("suiGroupBox2"), QStringLiteral("Connect/Disconnect"), this);
    place(suiGroupBox2, 192, 80, 169, 41);
    suiGroupBox2->setFont(Skin::boldDialogFont());
    suiButton7 = new SuiButton(QStringLiteral("suiButton7"), QStringLiteral("Connect"), this);
    place(suiButton7, 200, 96, 153, 19);
    suiButton7->setToolTip(QStringLiteral("If only the XBOX Address is filled in it will only connect to neXgen, "
                                          "if all of them are filled in it will connect to EvoX."));

    suiGroupBox4 = new SuiGroupBox(QStringLiteral("suiGroupBox4"), QStringLiteral("Local Log File"), this);
    place(suiGroupBox4, 192, 128, 169, 209);
    suiGroupBox4->setFont(Skin::boldDialogFont());
    Memo1 = new LogPane(QStringLiteral("Memo1"), suiGroupBox4, SuiMemo::Options{true, false, false, true});
    place(Memo1, 8, 16, 153, 185);
    Memo1->setFont(Skin::dialogFont());
    Memo1->setToolTip(QStringLiteral("This is the log file."));

    // Both builders assign members that hold no usable value until then. The side panel must be
    // built before setTabChain() reads its buttons, and the popup menu before a context menu event
    // can arrive.
    buildSidePanel();
    buildPopupMenu();

    // Left to right: the notes, the column beside them, then the side panel that lies over the
    // notes (tabbing into it opens it).
    setTabChain({suiMemo1, Edit1, suiButton7, Memo1, suiButton1, suiButton2, suiButton3, suiButton5, suiButton6,
                 suiButton9, suiButton8, suiButton10, suiButton4, suiSideChannel1->pinButton()});

    connectGuarded(suiButton7, &QPushButton::clicked, this, [this](bool) { suiButton7Click(); });
}

MainRemoteWindow::~MainRemoteWindow() = default;

void MainRemoteWindow::buildSidePanel()
{
    // Below the title bar, inside the 1-pixel border, over the notes.
    suiSideChannel1 = new SuiSideChannel(QStringLiteral("suiSideChannel1"), QStringLiteral("Quorvane Remote Control"), this);
    // The 2 taken off the height are the border's pixel at the top and the one at the bottom, so
    // the panel ends just inside the frame.
    place(suiSideChannel1, 1, 1 + TitleBarHeight, SuiSideChannel::ClosedWidth, height() - TitleBarHeight - 2);
    suiSideChannel1->raise();
    QWidget* body = suiSideChannel1->body();

    suiGroupBox1 = new SuiGroupBox(QStringLiteral("suiGroupBox1"), QString(), body);
    place(suiGroupBox1, 16, 32, 145, 265);
    // Lies under "Open neXgen FTP", which is created after it and so covers it.
    HTTP = new HiddenWebView(QStringLiteral("HTTP"), body);
    place(HTTP, 64, 192, 52, 6);

    struct Entry {
        // A reference to the member pointer itself: the loop below creates the button and stores
        // it in the member through this, even though the table is const.
        SuiButton*& button;
        const char* name;
        const char* caption;
        const char* tooltip;
        int top;
        void (MainRemoteWindow::*handler)();
    };
    const Entry entries[] = {
        {suiButton1, "suiButton1", "Show Log File", "Shows the neXgen log file.", 24, &MainRemoteWindow::suiButton1Click},
        {suiButton2, "suiButton2", "Turn XBOX Off", "Turns the XBOX off.", 56, &MainRemoteWindow::suiButton2Click},
        {suiButton3, "suiButton3", "Reboot XBOX", "Reboots the XBOX", 88, &MainRemoteWindow::suiButton3Click},
        {suiButton5, "suiButton5", "Eject DVD Tray", "Ejects the DVD tray.", 120, &MainRemoteWindow::suiButton5Click},
        {suiButton6, "suiButton6", "Close DVD Tray", "Closes the DVD tray.", 152, &MainRemoteWindow::suiButton6Click},
        {suiButton9, "suiButton9", "Open neXgen FTP", "", 184, &MainRemoteWindow::suiButton9Click},
        {suiButton8, "suiButton8", "Open EvoX Utilities", "", 216, &MainRemoteWindow::suiButton8Click},
        {suiButton10, "suiButton10", "Check for Updates", "", 248, &MainRemoteWindow::suiButton10Click},
        {suiButton4, "suiButton4", "About Remote", "", 280, &MainRemoteWindow::suiButton4Click},
    };
    // Table order is creation order, and thus stacking order. The tops are 32 apart and a button
    // is 27 high, which leaves 5 pixels between neighbours: the first ends at 51, the second
    // starts at 56.
    for (const Entry& e : entries) {
        e.button = new SuiButton(QString::fromLatin1(e.name), QString::fromLatin1(e.caption), body);
        place(e.button, 24, e.top, 129, 27);
        e.button->setToolTip(QString::fromLatin1(e.tooltip));
        // The lambda runs long after the table has gone out of scope, so it takes its own copy of
        // the member function pointer instead of referring to the entry.
        const auto handler = e.handler;
        connectGuarded(e.button, &QPushButton::clicked, this, [this, handler](bool) { (this->*handler)(); });
    }
    suiButton10->setFont(Skin::boldDialogFont());
}

void MainRemoteWindow::buildPopupMenu()
{
    suiPopupMenu1 = new SuiPopupMenu(QStringLiteral("suiPopupMenu1"), this);
    struct Entry {
        QAction*& action;
        const char* name;
        const char* caption;
        void (MainRemoteWindow::*handler)();
    };
    const Entry entries[] = {
        {Connect1, "Connect1", "Connect", &MainRemoteWindow::Connect1Click},
        {SaveSettings1, "SaveSettings1", "Save Settings", &MainRemoteWindow::SaveSettings1Click},
        {ShowLog1, "ShowLog1", "Show Log", &MainRemoteWindow::ShowLog1Click},
        {SaveLocalLogtoFile1, "SaveLocalLogtoFile1", "Save Local Log to File", &MainRemoteWindow::SaveLocalLogtoFile1Click},
        {RebootXBOX1, "RebootXBOX1", "Reboot XBOX", &MainRemoteWindow::RebootXBOX1Click},
        {urnOffXBOX1, "urnOffXBOX1", "Turn Off XBOX", &MainRemoteWindow::urnOffXBOX1Click},
        {EjectDVDTray1, "EjectDVDTray1", "Eject DVD Tray", &MainRemoteWindow::EjectDVDTray1Click},
        {CloseDVDTray1, "CloseDVDTray1", "Close DVD Tray", &MainRemoteWindow::CloseDVDTray1Click},
        {neXgenFTP1, "neXgenFTP1", "neXgen FTP", &MainRemoteWindow::neXgenFTP1Click},
        {EvoXFTP1, "EvoXFTP1", "Evo-X FTP", &MainRemoteWindow::EvoXFTP1Click},
        {ExitRemote1, "ExitRemote1", "Exit Remote", &MainRemoteWindow::ExitRemote1Click},
    };
    // Works like the side panel's table: the new action is stored through the reference in the
    // entry, and the handler is copied for the lambda. The order of the entries is the order in
    // which they are added to the menu.
    for (const Entry& e : entries) {
        e.action = suiPopupMenu1->addItem(QString::fromLatin1(e.name), QString::fromLatin1(e.caption));
        const auto handler = e.handler;
        connectGuarded(e.action, &QAction::triggered, this, [this, handler](bool) { (this->*handler)(); });
    }
}

void MainRemoteWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // Reached from every control that has no menu of its own; the text fields keep their edit
    // menu and the web view swallows its event.
    suiPopupMenu1->popup(event->globalPos());
    // An accepted event is not passed on to a parent widget, so the request ends here.
    event->accept();
}

// Runs after the constructor, since it fills Edit1. Until it has run, m_settings is null and no
// log folder is remembered; the methods below allow for both.
void MainRemoteWindow::formCreate()
{
    m_settings = std::make_unique<SettingsFile>(settingsFileName);
    Edit1->setText(m_settings->read(addressKey));
    m_logFolder = m_settings->read(logFolderKey());
}

// Shared by Connect and the four power and tray commands. It returns as soon as the request is
// handed over; the log line follows from the callback. An address of "xbox" with "/reboot.html"
// requests "xbox/reboot.html".
void MainRemoteWindow::command(const QString& page, const QString& logLine)
{
    // Blanks around the typed address (a pasted one) would end up inside the URL.
    const QString address = Edit1->text().trimmed();
    if (address.isEmpty()) {
        Memo1->appendLine(QStringLiteral("Type the console's address first."));
        return;
    }
    // Worked out now and captured by value, so a failure names the host that was asked even if the
    // address field has been edited meanwhile.
    const QString where = HiddenWebView::hostAndPort(HiddenWebView::requestUrl(address + page));
    // The line says what happened: a console that took the request (it may go down before it
    // answers), or nothing there at all.
    QPointer<LogPane> log = Memo1;
    HTTP->navigate(address + page, [log, logLine, where](bool reached) {
        // The answer may arrive after the log pane has been destroyed; the QPointer is null then
        // and the result is dropped.
        if (!log)
            return;
        // A failure is reported for every command, but success only when there is a line for it,
        // so a successful Connect adds nothing to the log.
        if (!reached)
            log->appendLine(QStringLiteral("No answer from ") + where);
        else if (!logLine.isEmpty())
            log->appendLine(logLine);
    });
}

// An empty page requests the bare address, and the empty log line keeps success silent.
void MainRemoteWindow::suiButton7Click() { command(QString(), QString()); }
void MainRemoteWindow::suiButton2Click() { command(QStringLiteral("/poweroff.html"), QStringLiteral("XBOX Turned Off - Lost Connection")); }
void MainRemoteWindow::suiButton3Click() { command(QStringLiteral("/reboot.html"), QStringLiteral("Rebooting XBOX - Lost Connection")); }
void MainRemoteWindow::suiButton5Click() { command(QStringLiteral("/trayeject.html"), QStringLiteral("XBOX DVD Tray Ejected")); }
void MainRemoteWindow::suiButton6Click() { command(QStringLiteral("/trayclose.html"), QStringLiteral("XBOX DVD Tray Closed")); }

void MainRemoteWindow::suiButton1Click() { showIfCreated(Form2); }
void MainRemoteWindow::suiButton9Click() { showIfCreated(Form5); }
void MainRemoteWindow::suiButton8Click() { showIfCreated(Form4); }
void MainRemoteWindow::suiButton10Click() { showIfCreated(Form10); }
void MainRemoteWindow::suiButton4Click() { showIfCreated(Form6); }

// The menu items forward to the button handlers, so a change to a button's action reaches its menu
// item too.
void MainRemoteWindow::Connect1Click() { suiButton7Click(); }
void MainRemoteWindow::ShowLog1Click() { suiButton1Click(); }
void MainRemoteWindow::RebootXBOX1Click() { suiButton3Click(); }
void MainRemoteWindow::urnOffXBOX1Click() { suiButton2Click(); }
void MainRemoteWindow::EjectDVDTray1Click() { suiButton5Click(); }
void MainRemoteWindow::CloseDVDTray1Click() { suiButton6Click(); }
void MainRemoteWindow::neXgenFTP1Click() { suiButton9Click(); }
void MainRemoteWindow::EvoXFTP1Click() { suiButton8Click(); }

void MainRemoteWindow::SaveSettings1Click()
{
    // Saving also works when formCreate() has not run: the settings object is then made here.
    if (!m_settings)
        m_settings = std::make_unique<SettingsFile>(settingsFileName);
    // Stored as typed, blanks included; command() trims at each use. If the write throws, the line
    // below is not reached and the log does not claim a save.
    m_settings->write(addressKey, Edit1->text());
    Memo1->appendLine(QStringLiteral("Settings saved"));
}

QString MainRemoteWindow::logFolder() const
{
    // The remembered folder may have been removed since it was stored, so it is checked at each
    // call. m_logFolder itself stays as it is and counts again once the folder is back.
    if (!m_logFolder.isEmpty() && QFileInfo(m_logFolder).isDir())
        return m_logFolder;
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

void MainRemoteWindow::SaveLocalLogtoFile1Click()
{
    const std::optional<QString> chosen = Dialogs::saveFile(
        this, Dialogs::SaveFileRequest{QStringLiteral("Text Files|*.txt|All Files|*.*"), logFolder(), localLogName});
    // Without a chosen file nothing has changed yet, neither the remembered folder nor the disk.
    if (!chosen)
        return;
    const QString path = *chosen;
    const QString folder = QFileInfo(path).absolutePath();
    if (folder != m_logFolder) {
        // Set before the settings are written, so the next proposal in this session uses the
        // folder even if that write fails. An unchanged folder costs no write.
        m_logFolder = folder;
        // Only a convenience: a settings file that cannot be written keeps no log from being saved.
        try {
            if (m_settings)
                m_settings->write(logFolderKey(), folder);
        } catch (const Failure&) {
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Failure(QStringLiteral("Cannot create file ") + QDir::toNativeSeparators(path));
    Memo1->flush();
    // Latin-1 gives one byte per character; characters beyond U+00FF do not survive the
    // conversion.
    const QByteArray bytes = Memo1->textWithCrLf().toLatin1();
    // write() may only fill QFile's buffer, so a full disk can show up as late as flush(); both
    // must succeed.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw Failure(QStringLiteral("Stream write error"));
    file.close();
    // Looked at after close(), so an error that appears only on closing still prevents the success
    // message.
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("Stream write error"));
    Dialogs::showMessageBox(QStringLiteral("Local Log saved to file ") + QDir::toNativeSeparators(path), this);
}

void MainRemoteWindow::ExitRemote1Click()
{
    // With no exit action set, the test stops here and no transfer is disturbed. A true result
    // means there is nothing to wait for and the action runs directly; otherwise the copy passed
    // in runs after the wait, if the user agreed.
    if (m_exitAction && stopTransfersThen(m_exitAction))
        m_exitAction();
}

bool MainRemoteWindow::confirmClose()
{
    // False does not have to mean that the user refused: when transfers are being stopped,
    // closeConfirmed() follows from the timer.
    return stopTransfersThen([this] { closeConfirmed(); });
}

bool MainRemoteWindow::stopTransfersThen(std::function<void()> end)
{
    // While a wait is under way, a further close or exit request is turned away, so there is no
    // second question and no second timer.
    if (m_ending)
        return false;
    // Weak pointers, because a window may be deleted during the wait; it then counts as stopped.
    QList<QPointer<FileManagerWindow>> stopping;
    for (FileManagerWindow* w : {Form5, Form4}) {
        if (!w || w->runningTransfer().isEmpty())
            continue;
        if (!w->confirmStopForClose())
            return false;
        stopping << w;
    }
    if (stopping.isEmpty())
        return true;
    // The aborted transfers end at their next block and keep their part files; the program ends
    // after them, or after a while should one of them hang.
    m_ending = true;
    auto* wait = new QTimer(this);
    wait->setInterval(20);
    // The lambda outlives this call, so it shares ownership of the clock instead of referring to a
    // local.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // Polling from a timer keeps the event loop running, so the windows stay responsive. With this
    // as context, the lambda is not called once the main window is gone.
    connect(wait, &QTimer::timeout, this, [this, wait, stopping, clock, end] {
        const bool stopped = std::all_of(stopping.begin(), stopping.end(), [](const QPointer<FileManagerWindow>& w) {
            return !w || w->runningTransfer().isEmpty();
        });
        // Checked about every 20 ms: transfers that end after 130 ms are noticed at the next tick,
        // near 140 ms. From 10000 ms on, the end goes ahead even if one still runs.
        if (!stopped && clock->elapsed() < 10000)
            return;
        // Deleting the timer directly would destroy the lambda while it is executing.
        wait->deleteLater();
        // Cleared before end runs, so that a close request made from within it is not turned away
        // by the check at the top.
        m_ending = false;
        runGuarded(end);
    });
    wait->start();
    // The end has only been scheduled, so the caller must not go on with it now.
    return false;
}
