// One folder copy through Form5, the way a user does it: Connect, into the remote directory,
// then a right-click on the folder's row and "Download Folder..." (the folder dialog answered
// with the local folder), or the local folder dropped on the list. Prints one line for ./run:
//   seconds S cpu C idle-kib I peak-kib P files N skipped K log-lines L retries R
// A copy that left entries out ends with its report of them; that report is no failure here,
// ./run judges the count. R: the copy's "Connection lost" lines, one for each retry after a
// dropped connection.
//
// Usage: folder-probe [--host ADDRESS] [--connections N] download|upload PORT USER PASSWORD REMOTE_DIR NAME LOCAL_FOLDER
//   download: the remote folder NAME in REMOTE_DIR into LOCAL_FOLDER
//   upload:   LOCAL_FOLDER/NAME into REMOTE_DIR
//   --host: the server's address (127.0.0.1 unless given)
//   --connections: the sessions a copy may use (1 to 4, 1 unless given), set as the window's
//     "Connections" choice

#include "platform/guarded_task.h"
#include "process_stats.h"
#include "app/application.h"
#include "app/window_set.h"
#include "filemanager/file_manager_window.h"
#include "filemanager/folder_transfers.h"
#include "platform/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QTreeWidgetItem>
#include <QTextDocument>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QString host = QStringLiteral("127.0.0.1");
    int connections = 1;
    while (argc >= 3 && (QByteArray(argv[1]) == "--host" || QByteArray(argv[1]) == "--connections")) {
        if (QByteArray(argv[1]) == "--host")
            host = QString::fromLocal8Bit(argv[2]);
        else
            connections = QByteArray(argv[2]).toInt();
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc != 8) {
        std::fprintf(stderr, "usage: folder-probe [--host ADDRESS] [--connections N] download|upload PORT USER PASSWORD "
                             "REMOTE_DIR NAME LOCAL_FOLDER\n");
        return 2;
    }
    if (connections < 1 || connections > FileManagerWindow::MaxConnections) {
        std::fprintf(stderr, "folder-probe: --connections takes 1 to %d, not %d\n", FileManagerWindow::MaxConnections,
                     connections);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    configureApplication(app);
    const bool download = QByteArray(argv[1]) == "download";
    const QString remoteDir = QString::fromLocal8Bit(argv[5]);
    const QString name = QString::fromLocal8Bit(argv[6]);
    const QString localFolder = QString::fromLocal8Bit(argv[7]);

    QStringList failures;
    Dialogs::Handler handler;
    QString skipReport;
    const QRegularExpression skipped(QStringLiteral("^[\\d,]+ entr(y was|ies were) not copied: "));
    handler.failureReport = [&](const QString& text) {
        if (skipped.match(text).hasMatch())
            skipReport = text;
        else
            failures << text;
    };
    handler.chooseFolder = [&](const Dialogs::FolderRequest&) -> std::optional<QString> { return localFolder; };
    handler.overwrite = [&](const Dialogs::OverwriteRequest& r) {
        failures << QStringLiteral("asked to overwrite ") + r.path;
        return Dialogs::OverwriteAnswer::Cancel;
    };
    Dialogs::setHandler(&handler);

    WindowSet::create();
    FileManagerWindow* window = Form5;
    const auto fail = [&](const char* step) {
        const QStringList log = window->Memo1->toPlainText().split(QLatin1Char('\n'));
        std::fprintf(stderr, "%s failed: %s; log ends with: %s\n", step, qPrintable(failures.join(" / ")),
                     qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 4)).join(QStringLiteral(" | "))));
        return 1;
    };
    window->showWindow();
    window->setConnections(connections);
    if (window->connections() != connections)
        return fail("Setting the connections");
    window->Edit1->setText(host);
    window->Edit2->setText(QString::fromLocal8Bit(argv[3]));
    window->Edit3->setText(QString::fromLocal8Bit(argv[4]));
    window->XBOX2->Port = quint16(QByteArray(argv[2]).toUInt());
    clickAndWait(window->suiButton4);
    if (!window->XBOX2->connected())
        return fail("Connect");
    clickAndWait(window->suiButton14);
    if (remoteDir != QLatin1String("."))
        awaitOperation(window->command(window->XBOX2->ChangeDir(remoteDir)));  // lists it
    if (!failures.isEmpty())
        return fail("Listing");

    SuiListView* list = window->suiListView2;
    QWidget* viewport = list->viewport();
    const qint64 idleKib = statusKib("VmRSS:");
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    if (download) {
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < list->topLevelItemCount() && !row; ++i)
            if (list->topLevelItem(i)->text(0) == name)
                row = list->topLevelItem(i);
        if (!row)
            return fail("Finding the folder's row");
        const QPoint at = list->visualItemRect(row).center();
        clock.start();
        QContextMenuEvent menuRequest(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &menuRequest);
        window->folders()->DownloadFolder->trigger();
        while (GuardedTask::running() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(localFolder + QLatin1Char('/') + name)});
        clock.start();
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        if (!drop.isAccepted())
            return fail("Drop");
        // The copy starts from the event loop once the drop has been taken (or a line says the
        // connection was busy), then runs as one task to its summary. Each pass sleeps until
        // there is something to do and looks at nothing the size of the log.
        const int linesBefore = window->Memo1->document()->blockCount();
        while (GuardedTask::running() == 0 && window->Memo1->document()->blockCount() == linesBefore)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        while (GuardedTask::running() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const qint64 elapsed = clock.nsecsElapsed();
    const double cpu = cpuSeconds() - cpuBefore;
    const QString log = window->Memo1->toPlainText();
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral("Copied (\\d+) files?[^\n]*?(?:; ([\\d,]+) skipped \\(see the log\\))?\n")).match(log);
    if (!failures.isEmpty() || !summary.hasMatch())
        return fail(download ? "Download Folder" : "Upload by drop");

    const QString files = summary.captured(1);
    const QString skips = summary.captured(2).isEmpty() ? QStringLiteral("0") : summary.captured(2).remove(QLatin1Char(','));
    const qsizetype retries = log.count(QStringLiteral("Connection lost at "));
    std::printf("seconds %.4f cpu %.4f idle-kib %lld peak-kib %lld files %s skipped %s log-lines %d retries %lld\n",
                double(elapsed) / 1e9, cpu, idleKib, statusKib("VmHWM:"), qPrintable(files), qPrintable(skips),
                window->Memo1->document()->blockCount(), qlonglong(retries));
    std::fflush(stdout);
    Dialogs::setHandler(nullptr);
    clickAndWait(window->suiButton4);  // disconnect
    WindowSet::destroy();
    return 0;
}
