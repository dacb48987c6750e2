/*
 * Puts modal questions and reports to the user, or to an installed handler in their place. The
 * functions that wait for an answer look at g_handler first and otherwise build a Qt dialog over
 * ownerWindow() and block in its nested event loop until it closes. The overwrite question is
 * split in three instead, so that its caller need not block: handledOverwrite() asks the handler,
 * overwriteBox() builds the box, and overwriteAnswer() reads the result. Custom buttons carry
 * object names, and answers are read from those names, not from captions. Where a dialog yields a
 * value, cancelling yields an empty optional.
 */
#include "platform/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace Dialogs {
namespace {
// Borrowed, not owned; null means that the real dialogs are shown. The functions below read it
// without a lock.
Handler* g_handler = nullptr;

QString title()
{
    // Read afresh for each box; Qt falls back to the application name when no display name was
    // set.
    return QApplication::applicationDisplayName();
}

// "All Files|*.*" becomes Qt's "All Files (*.*)"; pairs may repeat.
QString qtFilter(const QString& filter)
{
    // Even parts are descriptions and odd parts their patterns: "Logs|*.log;*.txt|All Files|*.*"
    // becomes "Logs (*.log *.txt);;All Files (*)". A last description without a pattern is
    // dropped, and an empty filter stays empty.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt matches "*.*" literally, which would hide names without a dot.
        if (pattern == QLatin1String("*.*"))
            pattern = QStringLiteral("*");
        out << parts[i] + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}
} // namespace

QString failureReportText(const QString& message)
{
    // The comparison is by character code: "!" (33) and a line break (10) lie below "." (46) and
    // leave the message as it is, while "5" (53) or a letter gets the full stop.
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + QLatin1Char('.');
}

QWidget* ownerWindow(QWidget* parent)
{
    // The parent may be any widget inside a window; its top-level window is what counts.
    if (parent)
        return parent->window();
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // An application-modal box is shown while no window has the focus (a report at start-up):
    // the first visible top-level window holds it.
    const auto windows = QApplication::topLevelWidgets();
    // Tooltips and popups are top-level widgets too, but they vanish by themselves and cannot hold
    // a box. With no suitable window the result is null, and the box opens without a parent.
    for (QWidget* w : windows)
        if (w->isVisible() && !w->isMinimized() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup)
            return w;
    return nullptr;
}

void showFailureReport(const QString& message, QWidget* parent)
{
    // Completed before the handler is looked at, so that a handler gets exactly the text the box
    // would show.
    const QString text = failureReportText(message);
    if (g_handler && g_handler->failureReport) {
        g_handler->failureReport(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title(), text, QMessageBox::Ok, ownerWindow(parent));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void showMessageBox(const QString& text, QWidget* parent)
{
    if (g_handler && g_handler->messageBox) {
        g_handler->messageBox(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, title(), text, QMessageBox::Ok, ownerWindow(parent));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

std::unique_ptr<QMessageBox> questionBox(QWidget* parent, const QuestionRequest& request)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, title(), request.text, QMessageBox::NoButton,
                                             ownerWindow(parent));
    QPushButton* confirm = box->addButton(request.confirm, QMessageBox::AcceptRole);
    // The captions come from the request, so ask() recognises the confirming button by this name;
    // changing it here alone would turn every answer into a decline.
    confirm->setObjectName(QStringLiteral("confirm"));
    QPushButton* decline = box->addButton(request.decline, QMessageBox::RejectRole);
    decline->setObjectName(QStringLiteral("decline"));
    box->setDefaultButton(decline);
    box->setEscapeButton(decline);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

bool ask(QWidget* parent, const QuestionRequest& request)
{
    // Stricter than the other functions: any installed handler keeps the box away, even one
    // without a question callback.
    if (g_handler)
        return g_handler->question ? g_handler->question(request) : false;
    const std::unique_ptr<QMessageBox> box = questionBox(parent, request);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    return clicked && clicked->objectName() == QLatin1String("confirm");
}

std::unique_ptr<QFileDialog> saveFileDialog(QWidget* parent, const SaveFileRequest& request)
{
    auto dialog = std::make_unique<QFileDialog>(ownerWindow(parent), QStringLiteral("Save As"), request.folder,
                                                qtFilter(request.filter));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user type a name that does not exist yet.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    // Not the desktop's own dialog: its placement and texts are the desktop's to choose.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (!request.folder.isEmpty())
        dialog->setDirectory(request.folder);
    // Comes after the folder is set, since a bare name is taken relative to the dialog's current
    // directory.
    if (!request.proposedName.isEmpty())
        dialog->selectFile(request.proposedName);
    return dialog;
}

std::optional<QString> saveFile(QWidget* parent, const SaveFileRequest& request)
{
    if (g_handler && g_handler->saveFile)
        return g_handler->saveFile(request);
    const std::unique_ptr<QFileDialog> dialog = saveFileDialog(parent, request);
    // An accepted dialog without a selection counts as cancelled, which keeps first() below from
    // meeting an empty list.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().first();
}

// The open dialog in `mode` (AnyFile: one name, ExistingFiles: several files); nothing when
// cancelled.
static std::optional<QStringList> chooseToOpen(QWidget* parent, const OpenFileRequest& request, QFileDialog::FileMode mode)
{
    QFileDialog dialog(ownerWindow(parent), QString(), QString(), qtFilter(request.filter));
    dialog.setFileMode(mode);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (mode == QFileDialog::AnyFile)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.folder.isEmpty())
        dialog.setDirectory(request.folder);
    // Comes last so that a full path in proposedName moves the dialog to its own folder,
    // overriding request.folder.
    if (!request.proposedName.isEmpty())
        dialog.selectFile(request.proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // Never empty here; openFile() relies on that when it takes the first entry.
    return dialog.selectedFiles();
}

std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request)
{
    if (g_handler && g_handler->openFile)
        return g_handler->openFile(request);
    const std::optional<QStringList> chosen = chooseToOpen(parent, request, QFileDialog::AnyFile);
    return chosen ? std::optional<QString>(chosen->first()) : std::nullopt;
}

std::optional<QStringList> openFiles(QWidget* parent, const OpenFileRequest& request)
{
    if (g_handler && g_handler->openFiles)
        return g_handler->openFiles(request);
    // Tried only after openFiles, so a handler with both callbacks answers with its list. A
    // cancelled answer stays empty and does not become a list with no entries.
    if (g_handler && g_handler->openFile) {
        const std::optional<QString> one = g_handler->openFile(request);
        return one ? std::optional<QStringList>(QStringList{*one}) : std::nullopt;
    }
    return chooseToOpen(parent, request, QFileDialog::ExistingFiles);
}

std::optional<QString> textPrompt(QWidget* parent, const TextPromptRequest& request)
{
    if (g_handler && g_handler->textPrompt)
        return g_handler->textPrompt(request);
    // Tells an empty text confirmed with OK from Cancel, as getText() returns an empty string for
    // both.
    bool ok = false;
    const QString text = QInputDialog::getText(ownerWindow(parent), request.caption, request.prompt,
                                               request.masked ? QLineEdit::Password : QLineEdit::Normal,
                                               QString(), &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> chooseFolder(QWidget* parent, const FolderRequest& request)
{
    if (g_handler && g_handler->chooseFolder)
        return g_handler->chooseFolder(request);
    const QString folder = QFileDialog::getExistingDirectory(ownerWindow(parent), request.caption);
    // Qt reports a cancelled folder dialog as a null string, which isEmpty() covers.
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

std::unique_ptr<QMessageBox> overwriteBox(QWidget* parent, const OverwriteRequest& request)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Question, title(),
        request.path + QStringLiteral(" exists already.\n\nReplace the files of this copy that exist, "
                                      "skip those of the same size there (one of another size "
                                      "is replaced), or cancel the copy?"),
        QMessageBox::NoButton, ownerWindow(parent));
    // Replace and Skip Existing share the accept role, so only their object names tell them apart
    // in overwriteAnswer().
    QPushButton* replace = box->addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
    replace->setObjectName(QStringLiteral("replace"));
    QPushButton* skip = box->addButton(QStringLiteral("Skip Existing"), QMessageBox::AcceptRole);
    skip->setObjectName(QStringLiteral("skipExisting"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(skip);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

OverwriteAnswer overwriteAnswer(const QMessageBox& box)
{
    // Null while no button has been clicked; that and the unnamed Cancel button both fall through
    // to Cancel, so no file is replaced without an explicit choice.
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked->objectName() == QLatin1String("replace"))
        return OverwriteAnswer::Replace;
    if (clicked && clicked->objectName() == QLatin1String("skipExisting"))
        return OverwriteAnswer::SkipExisting;
    return OverwriteAnswer::Cancel;
}

std::optional<OverwriteAnswer> handledOverwrite(const OverwriteRequest& request)
{
    if (g_handler && g_handler->overwrite)
        return g_handler->overwrite(request);
    // Empty means that nobody answered and the caller has to show the box; it differs from an
    // answer of Cancel.
    return std::nullopt;
}

void setHandler(Handler* handler)
{
    // Only the pointer is kept: the handler must outlive its installation, which ends with
    // setHandler(nullptr) or another handler.
    g_handler = handler;
}

} // namespace Dialogs
