#include "tools/xml_editor_window.h"

#include "filemanager/file_manager_window.h"
#include "ftp/browsing_ftp_client.h"
#include "platform/failure.h"
#include "platform/guard.h"
#include "platform/local_files.h"
#include "tools/editor_layout.h"
#include "tools/working_copy.h"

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

    // They read as disabled like the neXgen window's own buttons while its client works.
    if (Form5)
        connect(Form5, &FileManagerWindow::commandsEnabledChanged, this, [this](bool enabled) {
            m_sharedCommandsEnabled = enabled;
            updateButtons();
        });
    // While the neXgen window's client works (for that window or for this one), Load and Save
    // are ignored like its disabled buttons: a refusal's report would open a modal box inside
    // the client's wait.
    connectGuarded(suiButton1, &QPushButton::clicked, this, [this](bool) {
        if (!sharedClientBusy())
            suiButton1Click();
    });
    connectGuarded(suiButton2, &QPushButton::clicked, this, [this](bool) {
        if (!sharedClientBusy())
            suiButton2Click();
    });
    connectGuarded(suiButton3, &QPushButton::clicked, this, [this](bool) { suiButton3Click(); });
}

BrowsingFtpClient& XmlEditorWindow::client() const
{
    if (m_client)
        return *m_client;
    if (Form5 && Form5->XBOX2)
        return *Form5->XBOX2;
    throw Failure(QStringLiteral("Not Connected"));
}

bool XmlEditorWindow::sharedClientBusy() const
{
    const BrowsingFtpClient* shared = m_client ? m_client : Form5 ? Form5->XBOX2 : nullptr;
    return shared && shared->busy();
}

// The browsing client keeps window events running while it transfers: keep this window's own
// load and save from starting a second transfer meanwhile.
template<typename F>
void XmlEditorWindow::runTransfer(F&& transfer)
{
    if (m_running)
        throw Failure(QStringLiteral("A load or save of nexgen.xml is already running."));
    struct Running {
        XmlEditorWindow* window;
        explicit Running(XmlEditorWindow* w) : window(w)
        {
            window->m_running = true;
            window->updateButtons();
        }
        ~Running()
        {
            window->m_running = false;
            window->updateButtons();
        }
    } running(this);
    transfer();
}

void XmlEditorWindow::updateButtons()
{
    const bool enabled = !m_running && m_sharedCommandsEnabled;
    suiButton1->setEnabled(enabled);
    suiButton2->setEnabled(enabled);
}

void XmlEditorWindow::suiButton1Click()
{
    const QString remotePath = suiEdit1->text() + workingCopyName();
    const auto hiddenMeanwhile = qScopeGuard([this] { removeIfHiddenMeanwhile(); });
    const LocalFolder& folder = WorkingCopy::folder(workingCopyName());
    runTransfer([&] { client().Download(remotePath, folder, workingCopyName().toLatin1()); });
    WorkingCopy::loadInto(suiMemo1, workingCopyName());
}

void XmlEditorWindow::suiButton2Click()
{
    const QString remotePath = suiEdit1->text() + workingCopyName();
    if (m_running)
        throw Failure(QStringLiteral("A load or save of nexgen.xml is already running."));
    WorkingCopy::saveFrom(suiMemo1, workingCopyName());
    const auto hiddenMeanwhile = qScopeGuard([this] { removeIfHiddenMeanwhile(); });
    runTransfer([&] { client().Upload(WorkingCopy::path(workingCopyName()), remotePath); });
    WorkingCopy::remove(workingCopyName());
}

// The window may be hidden while its transfer runs (events go on meanwhile); the transfer owns
// the working copy until it returns, so the hide's deletion waits for that.
void XmlEditorWindow::removeWorkingCopy()
{
    if (m_running) {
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
