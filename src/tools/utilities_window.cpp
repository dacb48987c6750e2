/*
 * Sends single command lines that format a drive or flash the BIOS of a console. Each click
 * handler builds its line, asks the user with the target spelled out, and passes the line to
 * send(), which holds both command buttons while the client works. A static helper makes each
 * line, and the question is worded from the same choice, so the two cannot differ. The connection
 * is looked up only in send(), so a question can appear with no client there, and the failure
 * follows the answer.
 */
#include "tools/utilities_window.h"

#include "filemanager/file_manager_window.h"
#include "ftp/command_ftp_client.h"
#include "platform/dialogs.h"
#include "platform/failure.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "skin/controls_hold.h"
#include "skin/skin.h"

#include <QRadioButton>

UtilitiesWindow* Form9 = nullptr;

namespace {

// The position in this list is the radio group's item index, and formatLine() and the format
// question both index it. Reordering it changes the buttons and the commands together; index 1 is
// E, not D.
const QStringList DriveItems{QStringLiteral("C"), QStringLiteral("E"), QStringLiteral("F"),
                             QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};

WindowFrame windowFrame()
{
    return WindowFrame{QStringLiteral("Form9"), QStringLiteral("EvoX Utilities"), QSize(274, 172),
                      TitleButtons{false, false, false, true}, false, QPoint(223, 162)};
}

// The controls sit on the skinned frame, which starts one pixel in from the window's left edge.
void onFrame(QWidget* w, int left, int top, int width, int height)
{
    place(w, left + 1, top, width, height);
}

} // namespace

UtilitiesWindow::UtilitiesWindow(QWidget* parent)
    : SkinnedWindow(windowFrame(), parent)
{
    suiButton3 = new SuiButton(QStringLiteral("suiButton3"), QStringLiteral("Format Individual Drives"), this);
    suiButton3->setToolTip(QStringLiteral("Choose your drive from the right and click me..."));
    onFrame(suiButton3, 8, 32, 201, 35);

    suiButton4 = new SuiButton(QStringLiteral("suiButton4"), QStringLiteral("Flash Bios *USE AT YOUR OWN RISK"), this);
    suiButton4->setToolTip(
        QStringLiteral("Soon as you click 'Open' in the dialog it will Flash he BIOS. So make sure you get it RIGHT!!"));
    onFrame(suiButton4, 8, 80, 201, 35);

    suiButton2 = new SuiButton(QStringLiteral("suiButton2"), QStringLiteral("Close"), this);
    onFrame(suiButton2, 8, 128, 201, 35);
    // Close is left out, so a running command does not hold it.
    m_commands = new HeldControls([this] { return QList<QWidget*>{suiButton3, suiButton4}; }, this);

    suiRadioGroup1 = new SuiRadioGroup(QStringLiteral("suiRadioGroup1"), QStringLiteral("Drive"), DriveItems, this);
    const QFont bold = Skin::boldDialogFont();
    suiRadioGroup1->setFont(bold);
    suiRadioGroup1->setItemFont(bold);
    suiRadioGroup1->setStyleSheet(QStringLiteral("SuiRadioGroup { color: black; padding-top: 8px; }"));
    suiRadioGroup1->setFocusPolicy(Qt::NoFocus);
    onFrame(suiRadioGroup1, 216, 24, 49, 137);

    // The buttons in their designed order; the drive items follow, so keyboard users reach them.
    QList<QWidget*> chain{suiButton2, suiButton3, suiButton4};
    for (QWidget* item : suiRadioGroup1->items())
        chain << item;
    setTabChain(chain);

    connectGuardedTask(suiButton3, &QPushButton::clicked, this, [this](bool) { return suiButton3Click(); });
    connectGuardedTask(suiButton4, &QPushButton::clicked, this, [this](bool) { return suiButton4Click(); });
    connectGuarded(suiButton2, &QPushButton::clicked, this, [this](bool) { suiButton2Click(); });
}

// Looked up for each command rather than kept, since Form4's connection may come and go while this
// window lives.
CommandFtpClient& UtilitiesWindow::client() const
{
    if (m_client)
        return *m_client;
    if (Form4 && Form4->XBE)
        return *Form4->XBE;
    throw Failure(QStringLiteral("Connection Closed Gracefully."));
}

// Index 2 gives "FORMAT F:". An index outside 0 to 5, such as -1, gives an empty string, which the
// click handler takes as no drive chosen.
QString UtilitiesWindow::formatLine(int itemIndex)
{
    if (itemIndex < 0 || itemIndex >= DriveItems.size())
        return QString();
    return QStringLiteral("FORMAT ") + DriveItems[itemIndex] + QLatin1Char(':');
}

QString UtilitiesWindow::flashLine(const QString& chosenPath)
{
    // For "C:\bios\evox.bin" the last positions are 7, 1 and -1, so the name starts at 8:
    // "evox.bin". With no separator all three are -1 and mid(0) keeps the whole text.
    const qsizetype cut = std::max({chosenPath.lastIndexOf(QLatin1Char('\\')), chosenPath.lastIndexOf(QLatin1Char(':')),
                                    chosenPath.lastIndexOf(QLatin1Char('/'))});
    return QStringLiteral("FLASHBIOS ") + chosenPath.mid(cut + 1);
}

// The line is taken by value because it must outlive the caller's string while the command is
// awaited.
QCoro::Task<void> UtilitiesWindow::send(QString line)
{
    const ControlsHold hold(m_commands);
    co_await client().sendCommand(line, this);
}

// Follows the same order as client() but does not throw. If Form4's client has no host, the
// address typed in Edit1 stands in, and without Form4 the result is empty.
QString UtilitiesWindow::consoleAddress() const
{
    if (m_client)
        return m_client->host();
    if (Form4 && Form4->XBE && !Form4->XBE->host().isEmpty())
        return Form4->XBE->host();
    return Form4 ? Form4->Edit1->text() : QString();
}

QCoro::Task<void> UtilitiesWindow::suiButton3Click()
{
    // Read once, so the question and the command name the same drive whatever happens to the
    // selection while the dialog is open. Past the empty check below, the index is known to be
    // within DriveItems.
    const int index = suiRadioGroup1->itemIndex();
    const QString line = formatLine(index);
    if (line.isEmpty()) {
        Dialogs::showMessageBox(QStringLiteral("Choose the drive to format first."), this);
        co_return;
    }
    // Asked every time: nothing brings a formatted drive back.
    const QString question = QStringLiteral("Format drive %1: of the console at %2? Everything on it is erased.")
                                 .arg(DriveItems[index], consoleAddress());
    if (!Dialogs::ask(this, Dialogs::QuestionRequest{question}))
        co_return;
    co_await send(line);
}

QCoro::Task<void> UtilitiesWindow::suiButton4Click()
{
    const std::optional<QString> chosen =
        Dialogs::openFile(this, Dialogs::OpenFileRequest{QStringLiteral("BIN Files (*.bin)|*.bin"), m_lastBiosFile});
    if (!chosen)
        co_return;
    // Stored before the question, so the dialog starts here next time even if the user declines
    // the flash.
    m_lastBiosFile = *chosen;
    const QString line = flashLine(*chosen);
    // Cut back out of the finished line, so the question shows exactly the name that will be sent.
    // Only this name goes to the console; the chosen file's content is not uploaded here.
    const QString name = line.mid(QStringLiteral("FLASHBIOS ").size());
    const QString question =
        QStringLiteral("Flash the console's BIOS with %1? The console flashes the file of that name on its own drive; "
                       "a wrong or damaged file can leave the console unable to start.")
            .arg(name);
    if (!Dialogs::ask(this, Dialogs::QuestionRequest{question}))
        co_return;
    co_await send(line);
}

void UtilitiesWindow::suiButton2Click()
{
    hideWindow();
}
