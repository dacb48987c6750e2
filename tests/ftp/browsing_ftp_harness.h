#pragma once

// What the browsing client's tests share: a client pointed at a recording server, with every
// event written down in the order it fired.

#include "fixtures/await_task.h"
#include "fixtures/recording_ftp_server.h"
#include "ftp/browsing_ftp_client.h"
#include "platform/failure.h"

#include <QStringList>

#include <functional>
#include <type_traits>

using Lines = QList<QByteArray>;

inline QString cmdName(TCmdType type)
{
    static const char* const names[] = {"ChangeDir", "MakeDir", "Delete", "RemoveDir", "List", "Rename",
                                        "UploadRestore", "DownloadRestore", "Download", "Upload", "UploadAppend",
                                        "Reinitialize", "Allocate", "NList", "DoCommand", "CurrentDir"};
    return QString::fromLatin1(names[int(type)]);
}

// The failure an action ends with, or "" when it ends normally.
template<typename F>
QString failureOf(F&& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return {};
}

// The same, marked with what windows decide by: "aborted: " before the text of the user's
// Abort, and " (no report)" after it where windows show no failure report for it.
template<typename F>
QString outcomeOf(F&& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        if (failure.kind() != Failure::Kind::Aborted)
            return failure.message();
        return QStringLiteral("aborted: ") + failure.message() + (failure.reported() ? QString() : QStringLiteral(" (no report)"));
    }
    return {};
}

// Harness is the listings' and the transfers' observer as well: pass it to List, Download, Upload.
struct Harness : ListingObserver, TransferObserver {
    RecordingFtpServer server;
    BrowsingFtpClient client;
    QStringList events;

    Harness()
    {
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = server.port();
        client.UserID = QStringLiteral("bob");
        client.Password = QStringLiteral("secret");
        client.connectTimeoutMs = 30000;
        client.idleTimeoutMs = 30000;
        client.OnHostResolved = [this] { events << "HostResolved"; };
        client.OnConnectionFailed = [this] { events << "ConnectionFailed"; };
        client.OnConnect = [this] { events << "Connect"; };
        client.OnDisconnect = [this] { events << "Disconnect"; };
    }

    void systemAnswered(bool accepted) override { events << (accepted ? "Success DoCommand" : "Failure DoCommand"); }
    void listed(const QString& line, TFTPDirectoryEntry*) override
    {
        if (onLine)
            onLine(line);
        else if (recordLines)
            events << "ListItem " + line;
    }
    void progress(qint64, qint64) override
    {
        if (onBlock)
            onBlock();
    }
    void statusLine(const QString& line) override
    {
        if (onStatus)
            onStatus(line);
    }
    std::function<void()> onBlock;
    std::function<void(const QString& line)> onStatus;
    // Instead of writing the listing's lines down: nothing, or this.
    bool recordLines = true;
    std::function<void(const QString& line)> onLine;

    // Awaits an operation and writes down how it ended, as the windows read it: "Success
    // <outcome>", else what the failure names ("ConnectionRequired", "InvalidHost", "Failure
    // <outcome>"), the failure then thrown again.
    template<typename T>
    T run(QCoro::Task<T>&& task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                awaitTask(std::move(task));
            } else {
                T result = awaitTask(std::move(task));
                record(result);
                return result;
            }
        } catch (const OperationFailure& failure) {
            if (failure.cause() == OperationFailure::Cause::NotConnected)
                events << "ConnectionRequired";
            if (failure.cause() == OperationFailure::Cause::InvalidHost)
                events << "InvalidHost";
            if (failure.outcome())
                events << "Failure " + cmdName(*failure.outcome());
            throw;
        }
    }
    void record(const CommandResult& result) { events << "Success " + cmdName(result.outcome); }
    void record(const TransferResult& result) { events << "Success " + cmdName(result.outcome); }
    void record(const TFTPDirectoryList&) { events << "Success List"; }
    void record(const QString&) { events << "Success CurrentDir"; }

    // 220, USER, 331, PASS, 230.
    RecordingFtpServer& login()
    {
        return server.reply("220 console ready").expect().reply("331 Password required").expect().reply("230 Logged in");
    }
    static Lines loginLines() { return {"USER bob\r\n", "PASS secret\r\n"}; }

    // PORT, LIST with the data, the closing reply; SYST first when asked.
    RecordingFtpServer& listing(const QByteArray& data, bool syst)
    {
        if (syst)
            server.expect().reply("215 UNIX Type: L8");
        return server.expect().reply("200 PORT command successful").expect().reply("150 Here comes the listing").sendData(data).reply("226 Transfer complete");
    }

    // Starts the script and logs in; the events of the log-in are forgotten.
    void connect()
    {
        server.start();
        awaitTask(client.Connect());
        events.clear();
    }

    // The lines after the log-in, once the script has run.
    Lines sentAfterLogin()
    {
        if (!server.waitFinished())
            return {QByteArray("script: ") + server.error().toLatin1()};
        return server.lines().mid(2);
    }
};
