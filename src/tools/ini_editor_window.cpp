/*
 * Moves one remote text file into an edit pane and back, with a local working copy as the stop
 * between the network and the pane. Load downloads to the copy and then fills the pane; Save
 * writes the pane to the copy, uploads it and deletes it. A load leaves its copy in place until a
 * save, a hide or a close removes it. Both directions build the remote path from the directory
 * field and get their client through client().
 */
#include "tools/ini_editor_window.h"

#include "filemanager/file_manager_window.h"
#include "ftp/command_ftp_client.h"
#include "platform/failure.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "skin/controls_hold.h"
#include "tools/editor_layout.h"
#include "tools/working_copy.h"

IniEditorWindow* Form7 = nullptr;

static WindowFrame windowFrame()
{
    return WindowFrame{QStringLiteral("Form7"), QStringLiteral("Edit EvoX INI"), QSize(575, 363),
                      TitleButtons{false, false, false, true}, false, std::nullopt};
}

IniEditorWindow::IniEditorWindow(QWidget* parent)
    : SkinnedWindow(windowFrame(), parent)
{
    const EditorControls controls = buildEditorControls(
        this, QStringLiteral("Enter your EvoX Directory here....."), 161, /*verticalScrollBar=*/true,
        {QStringLiteral("suiButton3"), QStringLiteral("Load INI")}, {QStringLiteral("suiButton1"), QStringLiteral("Save")},
        {QStringLiteral("suiButton2"), QStringLiteral("Close")});
    Label1 = controls.label;
    suiEdit1 = controls.directory;
    suiMemo1 = controls.text;
    suiButton3 = controls.load;
    suiButton1 = controls.save;
    suiButton2 = controls.close;
    m_transfers = new HeldControls([this] { return QList<QWidget*>{suiButton3, suiButton1}; }, this);

    connectGuardedTask(suiButton3, &QPushButton::clicked, this, [this](bool) { return suiButton3Click(); });
    connectGuardedTask(suiButton1, &QPushButton::clicked, this, [this](bool) { return suiButton1Click(); });
    connectGuarded(suiButton2, &QPushButton::clicked, this, [this](bool) { suiButton2Click(); });
}

CommandFtpClient& IniEditorWindow::client() const
{
    // Chosen anew at each call, so a connection made after this window was built is found. A
    // client set on the window wins over Form4's.
    if (m_client)
        return *m_client;
    if (Form4 && Form4->XBE)
        return *Form4->XBE;
    throw Failure(QStringLiteral("Connection Closed Gracefully."));
}

QCoro::Task<void> IniEditorWindow::suiButton3Click()
{
    // Joined as typed, with no separator added: "E:/dash/" gives "E:/dash/evox.ini", but "E:/dash"
    // gives "E:/dashevox.ini".
    const QString remotePath = suiEdit1->text() + workingCopyName();
    // Refuses while the working copy exists, and otherwise leaves it behind even on failure.
    const ControlsHold hold(m_transfers);
    co_await client().getFile(remotePath, WorkingCopy::folder(workingCopyName()), workingCopyName().toLatin1(), this);
    WorkingCopy::loadInto(suiMemo1, workingCopyName());
}

QCoro::Task<void> IniEditorWindow::suiButton1Click()
{
    const QString remotePath = suiEdit1->text() + workingCopyName();
    // Written before the upload starts, replacing any copy a load left; if this throws, nothing is
    // sent.
    WorkingCopy::saveFrom(suiMemo1, workingCopyName());
    const ControlsHold hold(m_transfers);
    co_await client().putFile(WorkingCopy::folder(workingCopyName()), workingCopyName().toLatin1(), remotePath, this);
    // Reached only when putFile did not throw. After a failed upload the copy stays until the next
    // save replaces it or the window is hidden or closed.
    WorkingCopy::remove(workingCopyName());
}

void IniEditorWindow::suiButton2Click()
{
    hideWindow();
}

void IniEditorWindow::formHide()
{
    WorkingCopy::remove(workingCopyName());
}

void IniEditorWindow::formClose()
{
    WorkingCopy::remove(workingCopyName());
}
