#include "tools/xml_editor_window.h"

#include "filemanager/file_manager_window.h"
#include "ftp/browsing_ftp_client.h"
#include "platform/cancelled.h"
#include "platform/failure.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "platform/local_files.h"
#include "skin/controls_hold.h"
#include "tools/editor_layout.h"
#include "tools/working_copy.h"

#include "platform/scope_exit.h"

#include <QScopeGuard>

XmlEditorWindow* Form8 = nullptr;

static WindowFrame windowFrame()
{
    return WindowFrame{QStringLiteral("Form8"), QStringLiteral("Edit neXgen XML"), QSize(583, 397),
                      TitleButtons{true, true, true, true}, true, QPoint(375, 303)};
}

XmlEditorWindow::XmlEditorWindow(QWidget* parent)
    : SkinnedWindow(windowFrame(), parent)
{
    const EditorControls controls = buildEditorControls(
        this, QStringLiteral("Enter your neXgen directroy here...."), 167, /*verticalScrollBar=*/false,
        {QStringLiteral("suiButton1"), QStringLiteral("Load XML")}, {QStringLiteral("suiButton2"), QStringLiteral("Save")},
        {QStringLiteral("suiButton3"), QStringLiteral("Close")});
    Label1 = controls.label;
    suiEdit1 = controls.directory;
    suiMemo1 = controls.text;
    suiButton1 = controls.load;
    suiButton2 = controls.save;
    suiButton3 = controls.close;

    m_transfers = new HeldControls([this] { return QList<QWidget*>{suiButton1, suiButton2}; }, this);
    // They read as disabled like the neXgen window's own buttons while its client works.
    if (Form5)
        m_transfers->follow(Form5->commands());
    // While held, Load and Save are ignored like disabled buttons.
    connectGuardedTask(suiButton1, &QPushButton::clicked, this, [this](bool) -> QCoro::Task<void> {
        if (!m_transfers->held())
            co_await suiButton1Click();
    });
    connectGuardedTask(suiButton2, &QPushButton::clicked, this, [this](bool) -> QCoro::Task<void> {
        if (!m_transfers->held())
            co_await suiButton2Click();
    });
    connectGuarded(suiButton3, &QPushButton::clicked, this, [this](bool) { suiButton3Click(); });
}

XmlEditorWindow::~XmlEditorWindow()
{
    // A load or save still awaiting the neXgen window's client ends now, before this goes.
    if (m_transferClient)
        m_transferClient->cancelOperation();
}

BrowsingFtpClient& XmlEditorWindow::client() const
{
    if (m_client)
        return *m_client;
    if (Form5 && Form5->XBOX2)
        return *Form5->XBOX2;
    throw Failure(QStringLiteral("Not Connected"));
}

// Window events go on while the transfer runs: keep this window's own load and save from
// starting a second transfer meanwhile.
QCoro::Task<void> XmlEditorWindow::runTransfer(std::function<QCoro::Task<void>(BrowsingFtpClient&)> transfer)
{
    if (transferRunning())
        throw Failure(QStringLiteral("A load or save of nexgen.xml is already running."));
    BrowsingFtpClient& shared = client();
    m_transferClient = &shared;
    ScopeExit done{[this] { m_transferClient = nullptr; }};
    const ControlsHold hold(m_transfers);
    try {
        co_await transfer(shared);
    } catch (const Failure& failure) {
        // The user's Abort in the neXgen FTP window is no failure: that window says so.
        if (Form5 && &shared == Form5->XBOX2 && Form5->transferAborted())
            throw Failure::aborted(failure.message());
        throw;
    }
}

namespace {

// The neXgen window reports what its client does, for this window too.
FileManagerWindow* reporterOf(const BrowsingFtpClient& client)
{
    return Form5 && &client == Form5->XBOX2 ? Form5 : nullptr;
}

QCoro::Task<void> mode(BrowsingFtpClient& client, int mode)
{
    if (FileManagerWindow* window = reporterOf(client))
        co_await window->command(client.Mode(mode));
    else
        co_await client.Mode(mode);
}

QCoro::Task<void> transfer(BrowsingFtpClient& client, QCoro::Task<TransferResult> operation)
{
    if (FileManagerWindow* window = reporterOf(client))
        co_await window->transfer(std::move(operation));
    else
        co_await std::move(operation);
}

// A new session's type is A, in which servers convert line ends: the file travels in TYPE I,
// so it arrives and goes exactly as it is. A save always sends the whole file: a cut earlier
// save of another text is no start for this one.
QCoro::Task<void> loadBinary(BrowsingFtpClient& client, QString remotePath, const LocalFolder& folder)
{
    co_await mode(client, 2);
    TransferObserver* progress = reporterOf(client) ? reporterOf(client)->transferProgress(TCmdType::Download) : nullptr;
    co_await transfer(client, client.Download(remotePath, folder, XmlEditorWindow::workingCopyName().toLatin1(), false, progress));
}

QCoro::Task<void> saveBinary(BrowsingFtpClient& client, QString remotePath)
{
    co_await mode(client, 2);
    TransferObserver* progress = reporterOf(client) ? reporterOf(client)->transferProgress(TCmdType::Upload) : nullptr;
    co_await transfer(client, client.Upload(WorkingCopy::path(XmlEditorWindow::workingCopyName()), remotePath, /*resume=*/false, progress));
}

} // namespace

QCoro::Task<void> XmlEditorWindow::suiButton1Click()
{
    const QString remotePath = suiEdit1->text() + workingCopyName();
    const auto hiddenMeanwhile = qScopeGuard([this] { removeIfHiddenMeanwhile(); });
    const LocalFolder& folder = WorkingCopy::folder(workingCopyName());
    // Named: g++ 12 destroys the captures of a lambda temporary in a co_await expression twice.
    const std::function<QCoro::Task<void>(BrowsingFtpClient&)> download = [remotePath, &folder](BrowsingFtpClient& c) {
        return loadBinary(c, remotePath, folder);
    };
    co_await runTransfer(download);
    WorkingCopy::loadInto(suiMemo1, workingCopyName());
}

QCoro::Task<void> XmlEditorWindow::suiButton2Click()
{
    const QString remotePath = suiEdit1->text() + workingCopyName();
    if (transferRunning())
        throw Failure(QStringLiteral("A load or save of nexgen.xml is already running."));
    WorkingCopy::saveFrom(suiMemo1, workingCopyName());
    const auto hiddenMeanwhile = qScopeGuard([this] { removeIfHiddenMeanwhile(); });
    const std::function<QCoro::Task<void>(BrowsingFtpClient&)> upload = [remotePath](BrowsingFtpClient& c) {
        return saveBinary(c, remotePath);
    };
    co_await runTransfer(upload);
    WorkingCopy::remove(workingCopyName());
}

// The window may be hidden while its transfer runs (events go on meanwhile); the transfer owns
// the working copy until it returns, so the hide's deletion waits for that.
void XmlEditorWindow::removeWorkingCopy()
{
    if (transferRunning()) {
        m_removeWhenDone = true;
        return;
    }
    WorkingCopy::remove(workingCopyName());
}

void XmlEditorWindow::removeIfHiddenMeanwhile()
{
    if (!m_removeWhenDone)
        return;
    m_removeWhenDone = false;
    if (!isVisible())
        WorkingCopy::remove(workingCopyName());
}

void XmlEditorWindow::suiButton3Click()
{
    hideWindow();
}

void XmlEditorWindow::formHide()
{
    removeWorkingCopy();
}

void XmlEditorWindow::formClose()
{
    removeWorkingCopy();
}

void attachXmlEditorButton(FileManagerWindow* window)
{
    if (!window || !window->suiButton2)
        return;
    connectGuarded(window->suiButton2, &QPushButton::clicked, window, [](bool) {
        if (Form8)
            Form8->showWindow();
    });
}
