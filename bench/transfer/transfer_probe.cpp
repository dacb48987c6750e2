// One download or upload through Form5, the way a user does it: Connect, "IMAGE", Refresh,
// select the row, Download (or Upload), the file dialog answered with the given path. Prints
// one line of figures for ./run:
//   seconds S cpu C idle-kib I peak-kib P first100-ms F last100-ms L bytes B
//
// Usage: transfer-probe download|upload PORT USER PASSWORD REMOTE_NAME LOCAL_PATH

#include "process_stats.h"
#include "app/application.h"
#include "app/window_set.h"
#include "filemanager/file_manager_window.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidgetItem>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: transfer-probe download|upload PORT USER PASSWORD REMOTE_NAME LOCAL_PATH\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    configureApplication(app);
    const bool download = QByteArray(argv[1]) == "download";
    const quint16 port = quint16(QByteArray(argv[2]).toUInt());
    const QString remoteName = QString::fromLocal8Bit(argv[5]);
    const QString localPath = QString::fromLocal8Bit(argv[6]);

    QStringList failures;
    Dialogs::Handler handler;
    handler.failureReport = [&](const QString& text) { failures << text; };
    // Download asks where to save, Upload which file to send; a replace question is answered yes.
    handler.openFile = [&](const Dialogs::OpenFileRequest&) -> std::optional<QString> { return localPath; };
    handler.saveFile = [&](const Dialogs::SaveFileRequest&) -> std::optional<QString> { return localPath; };
    handler.question = [](const Dialogs::QuestionRequest&) { return true; };
    Dialogs::setHandler(&handler);
    const auto fail = [&](const char* step) {
        const QStringList log = Form5->Memo1->toPlainText().split(QLatin1Char('\n'));
        std::fprintf(stderr, "%s failed: %s; log ends with: %s\n", step, qPrintable(failures.join(" / ")),
                     qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 3)).join(QStringLiteral(" | "))));
        return 1;
    };

    WindowSet::create();
    FileManagerWindow* window = Form5;
    window->showWindow();
    window->Edit1->setText(QStringLiteral("127.0.0.1"));
    window->Edit2->setText(QString::fromLocal8Bit(argv[3]));
    window->Edit3->setText(QString::fromLocal8Bit(argv[4]));
    window->XBOX2->Port = port;
    clickAndWait(window->suiButton4);
    if (!window->XBOX2->connected())
        return fail("Connect");
    window->suiRadioGroup1->setItemIndex(1);  // IMAGE

    // The size from the listing or the local file: a server need not announce it with RETR.
    qint64 expected = QFileInfo(localPath).size();
    if (download) {
        clickAndWait(window->suiButton14);
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < window->suiListView2->topLevelItemCount() && !row; ++i)
            if (window->suiListView2->topLevelItem(i)->text(0) == remoteName)
                row = window->suiListView2->topLevelItem(i);
        if (!row)
            return fail("Refresh (no row for the remote file)");
        window->suiListView2->setCurrentItem(row);
        expected = row->text(1).toLongLong();
        row->setSelected(true);
    }

    // Time stamps at the first and the last 100 MiB, taken beside the window's own handler.
    constexpr qint64 span = 100LL << 20;
    QElapsedTimer clock;
    qint64 firstDone = -1, lastStart = -1, lastBlock = 0, total = 0;
    QObject::connect(window, &FileManagerWindow::transferProgressed, window, [&](qint64 done, qint64) {
        total = expected;
        if (firstDone < 0 && done >= span)
            firstDone = clock.nsecsElapsed();
        lastBlock = clock.nsecsElapsed();
        if (lastStart < 0 && total > 2 * span && done >= total - span)
            lastStart = lastBlock;
    });

    const qint64 idleKib = statusKib("VmRSS:");
    const double cpuBefore = cpuSeconds();
    clock.start();
    clickAndWait(download ? window->suiButton9 : window->suiButton10);
    const qint64 elapsed = clock.nsecsElapsed();
    const double cpu = cpuSeconds() - cpuBefore;
    const QString outcome = download ? QStringLiteral("Download success") : QStringLiteral("Upload success");
    // An upload is followed by the listing that shows it.
    if (!failures.isEmpty() || !window->Memo1->toPlainText().split(QLatin1Char('\n')).contains(outcome))
        return fail(download ? "Download" : "Upload");

    std::printf("seconds %.4f cpu %.4f idle-kib %lld peak-kib %lld first100-ms %.1f last100-ms %.1f bytes %lld lines %lld\n",
                double(elapsed) / 1e9, cpu, idleKib, statusKib("VmHWM:"), double(firstDone) / 1e6,
                double(lastBlock - lastStart) / 1e6, total, qint64(window->Memo1->blockCount()));
    std::fflush(stdout);
    Dialogs::setHandler(nullptr);
    clickAndWait(window->suiButton4);  // disconnect
    WindowSet::destroy();
    return 0;
}
