#pragma once

// What the FTP window tests share: the dialog answers and a window bound to test servers.

#include "filemanager/file_manager_window.h"
#include "fixtures/recording_ftp_server.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/command_ftp_client.h"
#include "platform/dialogs.h"
#include "platform/failure.h"
#include "platform/guarded_task.h"
#include "fixtures/await_task.h"

#include <QtTest>
#include <deque>
#include <memory>

// Answers every dialog from queues and records what was asked. A dialog without a queued
// answer is cancelled.
struct DialogAnswers {
    QStringList reports;
    QList<Dialogs::OpenFileRequest> fileRequests;
    QList<Dialogs::TextPromptRequest> prompts;
    // Answers in turn; std::nullopt cancels.
    std::deque<std::optional<QString>> files;
    std::deque<std::optional<QString>> texts;
    // The Upload dialog's several files; while none is queued it takes one from `files`.
    std::deque<std::optional<QStringList>> fileLists;
    QList<Dialogs::FolderRequest> folderRequests;
    std::deque<std::optional<QString>> folders;
    // The overwrite question of a folder copy; Cancel when none is queued.
    QList<Dialogs::OverwriteRequest> overwriteRequests;
    std::deque<Dialogs::OverwriteAnswer> overwrites;
    // Questions before what cannot be undone; agreed to when no answer is queued.
    QList<Dialogs::QuestionRequest> questions;
    std::deque<bool> answers;
    // Save dialogs; their answers come from `files` too.
    QList<Dialogs::SaveFileRequest> saveRequests;
    Dialogs::Handler handler;

    DialogAnswers()
    {
        handler.failureReport = [this](const QString& text) { reports << text; };
        handler.messageBox = [this](const QString& text) { reports << QStringLiteral("message: ") + text; };
        handler.openFile = [this](const Dialogs::OpenFileRequest& r) { fileRequests << r; return next(files); };
        handler.openFiles = [this](const Dialogs::OpenFileRequest& r) -> std::optional<QStringList> {
            fileRequests << r;
            if (fileLists.empty()) {
                const std::optional<QString> one = next(files);
                return one ? std::optional<QStringList>(QStringList{*one}) : std::nullopt;
            }
            std::optional<QStringList> answer = std::move(fileLists.front());
            fileLists.pop_front();
            return answer;
        };
        handler.textPrompt = [this](const Dialogs::TextPromptRequest& r) { prompts << r; return next(texts); };
        handler.chooseFolder = [this](const Dialogs::FolderRequest& r) { folderRequests << r; return next(folders); };
        handler.overwrite = [this](const Dialogs::OverwriteRequest& r) {
            overwriteRequests << r;
            if (overwrites.empty())
                return Dialogs::OverwriteAnswer::Cancel;
            const Dialogs::OverwriteAnswer answer = overwrites.front();
            overwrites.pop_front();
            return answer;
        };
        handler.question = [this](const Dialogs::QuestionRequest& r) {
            questions << r;
            if (answers.empty())
                return true;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
        handler.saveFile = [this](const Dialogs::SaveFileRequest& r) { saveRequests << r; return next(files); };
        Dialogs::setHandler(&handler);
    }
    ~DialogAnswers() { Dialogs::setHandler(nullptr); }

    static std::optional<QString> next(std::deque<std::optional<QString>>& queue)
    {
        if (queue.empty())
            return std::nullopt;
        std::optional<QString> answer;
        answer.swap(queue.front());
        queue.pop_front();
        return answer;
    }
};

// The log pane's lines, without the empty one after the last line break.
inline QStringList logLines(const FileManagerWindow& w)
{
    QStringList lines = w.Memo1->lines();
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Rows of the listed entries as "name|size as listed|attributes"; the ".." row is not one.
inline QStringList rows(const FileManagerWindow& w)
{
    QStringList out;
    SuiListView* list = w.listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        if (DirectoryRows::isParent(item))
            continue;
        out << item->text(0) + QLatin1Char('|') + DirectoryRows::sizeText(item) + QLatin1Char('|') + item->text(2);
    }
    return out;
}

// The list's row of that entry, or null.
inline QTreeWidgetItem* rowNamed(const FileManagerWindow& w, const QString& name)
{
    SuiListView* list = w.listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (!DirectoryRows::isParent(list->topLevelItem(i)) && list->topLevelItem(i)->text(0) == name)
            return list->topLevelItem(i);
    return nullptr;
}

inline void addRow(FileManagerWindow& w, const QString& name, const QString& size, const QString& attributes)
{
    w.listView()->addTopLevelItem(new QTreeWidgetItem(QStringList{name, size, attributes}));
}

inline void selectRow(FileManagerWindow& w, int index)
{
    SuiListView* list = w.listView();
    list->clearSelection();
    if (index >= 0) {
        list->setCurrentItem(list->topLevelItem(index), 0, QItemSelectionModel::NoUpdate);
        list->topLevelItem(index)->setSelected(true);
    }
}

// Selects the index-th row of the listed entries: the ".." row is not one.
inline void selectEntry(FileManagerWindow& w, int index)
{
    SuiListView* list = w.listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (!DirectoryRows::isParent(list->topLevelItem(i)) && index-- == 0)
            return selectRow(w, i);
    selectRow(w, -1);
}

// Clicks, then lets the handler's task run to its end, as the user waits for the outcome.
// Until every handler coroutine started (by a click, a double-click, a menu or a drop) has ended.
inline void awaitHandlers()
{
    QTRY_VERIFY_WITH_TIMEOUT(GuardedTask::running() == 0, 60000);
}

inline void click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    awaitHandlers();
}

// A window of either kind shown offscreen, its address fields filled, its clients pointed at
// the given ports on loopback.
inline std::unique_ptr<FileManagerWindow> makeWindow(FileManagerKind kind, quint16 port, quint16 commandPort = 0)
{
    auto w = std::make_unique<FileManagerWindow>(kind);
    w->client()->Port = port;
    w->client()->connectTimeoutMs = 30000;
    w->client()->idleTimeoutMs = 30000;
    if (w->XBE) {
        w->XBE->setPort(commandPort);
        w->XBE->setConnectTimeout(30000);
        w->XBE->setIdleTimeout(30000);
    }
    w->Edit1->setText(QStringLiteral("127.0.0.1"));
    w->Edit2->setText(QStringLiteral("xbox"));
    w->Edit3->setText(QStringLiteral("secret"));
    // The scripted servers answer one session: copies go one file at a time over it.
    w->setConnections(1);
    w->showWindow();
    return w;
}

// The neXgen console's log-in as a recording server answers it (user "xbox", password "secret").
inline RecordingFtpServer& scriptNexgenLogin(RecordingFtpServer& server)
{
    return server.reply("220 neXgen").expect().reply("331 password").expect().reply("230 in");
}

// Form5 logged in to the server, set as the global the XML editor uses.
inline std::unique_ptr<FileManagerWindow> nexgenWindow(RecordingFtpServer& server)
{
    auto w = makeWindow(FileManagerKind::Nexgen, server.port());
    click(w->suiButton4);
    Form5 = w.get();
    return w;
}

// Form5's Connect as the console answers it: the log-in and the listing that follows it (SYST,
// PORT, LIST sending `listing`, PWD answered with `pwdReply`).
inline RecordingFtpServer& scriptNexgenConnect(RecordingFtpServer& server, const QByteArray& listing = {},
                                               const QByteArray& pwdReply = "257 \"/\"")
{
    return scriptNexgenLogin(server)
        .expect().reply("215 UNIX Type: L8")
        .expect().reply("200 PORT ok")
        .expect().reply("150 Here it comes.")
        .sendData(listing)
        .reply("226 Transfer complete.")
        .expect().reply(pwdReply);
}
