#include "platform/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace Dialogs {
namespace {
Handler* g_handler = nullptr;

QString title()
{
    return QApplication::applicationDisplayName();
}

// "All Files|*.*" becomes Qt's "All Files (*.*)"; pairs may repeat.
QString qtFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (pattern == QLatin1String("*.*"))
            pattern = QStringLiteral("*");
        out << parts[i] + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}
} // namespace

QString failureReportText(const QString& message)
{
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + QLatin1Char('.');
}

void showFailureReport(const QString& message)
{
    const QString text = failureReportText(message);
    if (g_handler && g_handler->failureReport) {
        g_handler->failureReport(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title(), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void showMessageBox(const QString& text)
{
    if (g_handler && g_handler->messageBox) {
        g_handler->messageBox(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, title(), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request)
{
    if (g_handler && g_handler->openFile)
        return g_handler->openFile(request);
    QFileDialog dialog(parent, QString(), QString(), qtFilter(request.filter));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.proposedName.isEmpty())
        dialog.selectFile(request.proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> textPrompt(QWidget* parent, const TextPromptRequest& request)
{
    if (g_handler && g_handler->textPrompt)
        return g_handler->textPrompt(request);
    bool ok = false;
    const QString text = QInputDialog::getText(parent, request.caption, request.prompt,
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
    const QString folder = QFileDialog::getExistingDirectory(parent, request.caption);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

OverwriteAnswer askOverwrite(QWidget* parent, const OverwriteRequest& request)
{
    if (g_handler && g_handler->overwrite)
        return g_handler->overwrite(request);
    QMessageBox box(QMessageBox::Question, title(),
                    request.path + QStringLiteral(" exists already.\n\nReplace the files of this copy that exist, "
                                                  "skip those of the same size there (one of another size "
                                                  "is replaced), or cancel the copy?"),
                    QMessageBox::NoButton, parent);
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
    QPushButton* skip = box.addButton(QStringLiteral("Skip Existing"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(skip);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    if (box.clickedButton() == replace)
        return OverwriteAnswer::Replace;
    if (box.clickedButton() == skip)
        return OverwriteAnswer::SkipExisting;
    return OverwriteAnswer::Cancel;
}

void setHandler(Handler* handler)
{
    g_handler = handler;
}

} // namespace Dialogs
