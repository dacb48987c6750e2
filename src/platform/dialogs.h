#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

// Every modal interaction of the program goes through here, so that tests can answer it
// without a modal loop: install a handler and the real dialogs are never shown.
namespace Dialogs {

// The failure report's text: the message with a full stop added unless it is empty or already
// ends in "." or a character below it.
QString failureReportText(const QString& message);

// Modal error box titled with the application title, "OK" only, application-modal.
void showFailureReport(const QString& message);
// Modal box without icon, "OK" only.
void showMessageBox(const QString& text);

struct OpenFileRequest {
    QString filter;        // in the "Description|*.ext" form
    QString proposedName;  // full or bare file name to start with
};
// Open-file dialog that also accepts a name of a file that does not exist yet and never asks
// before an existing file is chosen. Returns the full chosen path, or nothing when cancelled.
std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request);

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
OverwriteAnswer askOverwrite(QWidget* parent, const OverwriteRequest& request);

// Test hook: while set, the calls above go to the handler instead of a modal dialog.
struct Handler {
    std::function<void(const QString& text)> failureReport;  // receives the final report text
    std::function<void(const QString& text)> messageBox;
    std::function<std::optional<QString>(const OpenFileRequest&)> openFile;
    std::function<std::optional<QString>(const TextPromptRequest&)> textPrompt;
    std::function<std::optional<QString>(const FolderRequest&)> chooseFolder;
    std::function<OverwriteAnswer(const OverwriteRequest&)> overwrite;
};
void setHandler(Handler* handler);

} // namespace Dialogs
