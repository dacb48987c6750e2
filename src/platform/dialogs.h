#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QMessageBox;
class QWidget;

// Every modal interaction of the program goes through here, so that tests can answer it
// without a modal loop: install a handler and the real dialogs are never shown.
namespace Dialogs {

// The failure report's text: the message with a full stop added unless it is empty or already
// ends in "." or a character below it.
QString failureReportText(const QString& message);

// Every box and dialog is centred on the window it belongs to: the given parent, else the window
// the user is working in.
QWidget* ownerWindow(QWidget* parent);

// Modal error box titled with the application title, "OK" only, application-modal.
void showFailureReport(const QString& message, QWidget* parent = nullptr);
// Modal box without icon, "OK" only.
void showMessageBox(const QString& text, QWidget* parent = nullptr);

// A question before something that cannot be undone. The safe answer (decline) is the default
// button and Escape chooses it.
struct QuestionRequest {
    QString text;
    QString confirm = QStringLiteral("Yes");
    QString decline = QStringLiteral("No");
};
// True only when the user chose the confirming button.
bool ask(QWidget* parent, const QuestionRequest& request);
// The box ask() shows, not yet shown.
std::unique_ptr<QMessageBox> questionBox(QWidget* parent, const QuestionRequest& request);

struct SaveFileRequest {
    QString filter;        // in the "Description|*.ext" form
    QString folder;        // where the dialog starts
    QString proposedName;  // bare file name to start with
};
// "Save As" dialog with a "Save" button; an existing file is chosen only after the dialog's own
// question. Returns the full chosen path, or nothing when cancelled.
std::optional<QString> saveFile(QWidget* parent, const SaveFileRequest& request);
// The dialog saveFile() shows, not yet shown.
std::unique_ptr<QFileDialog> saveFileDialog(QWidget* parent, const SaveFileRequest& request);

struct OpenFileRequest {
    QString filter;        // in the "Description|*.ext" form
    QString proposedName;  // full or bare file name to start with
    QString folder{};      // where the dialog starts, unless proposedName names a folder
};
// Open-file dialog that also accepts a name of a file that does not exist yet and never asks
// before an existing file is chosen. Returns the full chosen path, or nothing when cancelled.
std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request);
// The open-file dialog for one file or several, each of which exists. Returns the full chosen
// paths, or nothing when cancelled.
std::optional<QStringList> openFiles(QWidget* parent, const OpenFileRequest& request);

struct TextPromptRequest {
    QString caption;
    QString prompt;
    bool masked = false;
};
// Text prompt with OK and Cancel; nothing when cancelled.
std::optional<QString> textPrompt(QWidget* parent, const TextPromptRequest& request);

struct FolderRequest {
    QString caption;
};
// Folder dialog for an existing folder. Returns its full path, or nothing when cancelled.
std::optional<QString> chooseFolder(QWidget* parent, const FolderRequest& request);

// The question a folder copy asks once, at the first file it would write that exists already.
enum class OverwriteAnswer { Replace, SkipExisting, Cancel };
struct OverwriteRequest {
    QString path;  // that first file, as the log names it
};
// The box of that question, not yet shown: application-modal, "Skip Existing" the default,
// Escape cancels. Shown with show(), its answer read when it has finished: no modal loop.
std::unique_ptr<QMessageBox> overwriteBox(QWidget* parent, const OverwriteRequest& request);
// The button the box was answered with; Cancel when it was closed otherwise.
OverwriteAnswer overwriteAnswer(const QMessageBox& box);
// With a test handler that answers the question installed: its answer, and no box.
std::optional<OverwriteAnswer> handledOverwrite(const OverwriteRequest& request);

// Test hook: while set, the calls above go to the handler instead of a modal dialog.
struct Handler {
    std::function<void(const QString& text)> failureReport;  // receives the final report text
    std::function<void(const QString& text)> messageBox;
    std::function<std::optional<QString>(const OpenFileRequest&)> openFile;
    // Without it, openFiles() takes openFile's answer as one file.
    std::function<std::optional<QStringList>(const OpenFileRequest&)> openFiles;
    std::function<std::optional<QString>(const TextPromptRequest&)> textPrompt;
    std::function<std::optional<QString>(const FolderRequest&)> chooseFolder;
    std::function<OverwriteAnswer(const OverwriteRequest&)> overwrite;
    // Without it, an installed handler declines every question.
    std::function<bool(const QuestionRequest&)> question;
    std::function<std::optional<QString>(const SaveFileRequest&)> saveFile;
};
void setHandler(Handler* handler);

} // namespace Dialogs
