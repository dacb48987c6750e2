// Downloads through the EvoX and the neXgen FTP window, the way a user starts them: each window
// connected and its row selected, then "Download" in the first and, 200 ms later, in the second
// ("both"), or in the first alone ("one"). Every block's moment is recorded beside the windows'
// own handlers. Then Abort during a Connect to a console that accepts and never greets. Prints
// one line of figures for ./run:
//   mode M seconds S bytes B max-gap-ms G overlap-ms O abort-ms A
// max-gap: the longest stretch without a block of either transfer while both run.
//
// Usage: concurrent-probe one|both PORT USER PASSWORD REMOTE_NAME LOCAL_DIR

#include "platform/guarded_task.h"
#include "process_stats.h"
#include "app/application.h"
#include "app/window_set.h"
#include "filemanager/file_manager_window.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/command_ftp_client.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

bool selectRow(FileManagerWindow* window, const QString& name)
{
    SuiListView* list = window->listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name) {
            list->setCurrentItem(list->topLevelItem(i));
            list->topLevelItem(i)->setSelected(true);
            return true;
        }
    return false;
}

void waitUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: concurrent-probe one|both PORT USER PASSWORD REMOTE_NAME LOCAL_DIR\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    configureApplication(app);
    const bool both = QByteArray(argv[1]) == "both";
    const quint16 port = quint16(QByteArray(argv[2]).toUInt());
    const QString remoteName = QString::fromLocal8Bit(argv[5]);
    const QString localDir = QString::fromLocal8Bit(argv[6]);

    QStringList failures;
    int fileRequests = 0;
    Dialogs::Handler handler;
    handler.failureReport = [&](const QString& text) { failures << text; };
    // Each Download asks where to save.
    handler.saveFile = [&](const Dialogs::SaveFileRequest&) -> std::optional<QString> {
        return localDir + QStringLiteral("/download-%1.bin").arg(++fileRequests);
    };
    Dialogs::setHandler(&handler);
    const auto fail = [&](const char* step) {
        std::fprintf(stderr, "%s failed: %s\n", step, qPrintable(failures.join(" / ")));
        for (FileManagerWindow* w : {Form4, Form5}) {
            const QStringList log = w->Memo1->toPlainText().split(QLatin1Char('\n'));
            std::fprintf(stderr, "  %s log ends with: %s\n", qPrintable(w->objectName()),
                         qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 3)).join(QStringLiteral(" | "))));
        }
        return 1;
    };

    WindowSet::create();
    FileManagerWindow* windows[2] = {Form4, Form5};
    for (FileManagerWindow* w : windows) {
        w->showWindow();
        w->Edit1->setText(QStringLiteral("127.0.0.1"));
        w->Edit2->setText(QString::fromLocal8Bit(argv[3]));
        w->Edit3->setText(QString::fromLocal8Bit(argv[4]));
        w->client()->Port = port;
        if (w->XBE)
            w->XBE->setPort(port);
        clickAndWait(w->suiButton4);
        if (!w->client()->connected())
            return fail("Connect");
        w->suiRadioGroup1->setItemIndex(1);  // IMAGE
        if (!w->isEvox())
            clickAndWait(w->suiButton14);
        if (!selectRow(w, remoteName))
            return fail("Refresh (no row for the remote file)");
    }

    QElapsedTimer clock;
    std::vector<qint64> blocks[2];
    qint64 ended[2] = {-1, -1};
    qint64 bytes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        QObject::connect(windows[i], &FileManagerWindow::transferProgressed, windows[i], [&, i](qint64 done, qint64) {
            blocks[i].push_back(clock.nsecsElapsed());
            bytes[i] = done;
        });
        // The moment the window logs the download's success.
        QTextDocument* log = windows[i]->Memo1->document();
        QObject::connect(log, &QTextDocument::contentsChanged, windows[i], [&, i, log] {
            const QTextBlock last = log->lastBlock();
            const QString line = last.text().isEmpty() ? last.previous().text() : last.text();
            if (ended[i] < 0 && line == QLatin1String("Download success"))
                ended[i] = clock.nsecsElapsed();
        });
    }
    const int count = both ? 2 : 1;
    clock.start();
    windows[0]->suiButton9->click();
    if (both)
        QTimer::singleShot(qEnvironmentVariableIntValue("SECOND_MS") ? qEnvironmentVariableIntValue("SECOND_MS") : 200, [&] { windows[1]->suiButton9->click(); });
    waitUntil([&] { return (ended[0] >= 0 && (!both || ended[1] >= 0)) || !failures.isEmpty(); });
    waitUntil([] { return GuardedTask::running() == 0; });
    if (!failures.isEmpty())
        return fail("Download");
    const qint64 last = *std::max_element(ended, ended + count);

    // While both run: from the second's first block to the first's end.
    qint64 maxGap = 0;
    qint64 overlap = 0;
    if (both && !blocks[1].empty()) {
        const qint64 from = blocks[1].front();
        const qint64 to = std::min(ended[0], ended[1]);
        overlap = to - from;
        std::vector<qint64> all;
        for (const auto& b : blocks)
            for (qint64 t : b)
                if (t >= from && t <= to)
                    all.push_back(t);
        std::sort(all.begin(), all.end());
        for (size_t k = 1; k < all.size(); ++k)
            maxGap = std::max(maxGap, all[k] - all[k - 1]);
        // And each transfer's own stream of blocks in that span.
        for (const auto& b : blocks)
            for (size_t k = 1; k < b.size(); ++k)
                if (b[k - 1] >= from && b[k] <= to)
                    maxGap = std::max(maxGap, b[k] - b[k - 1]);
    }

    // Abort during a Connect to a console that never greets.
    FileManagerWindow* w = Form5;
    clickAndWait(w->suiButton4);  // disconnect
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection())
            held.emplace_back(s);
    });
    w->client()->Port = silent.serverPort();
    failures.clear();
    w->suiButton4->click();
    qint64 abortNs = -1;
    QElapsedTimer abortClock;
    QTimer::singleShot(200, [&] {
        abortClock.start();
        w->suiButton18->click();
    });
    waitUntil([] { return GuardedTask::running() == 0; });
    abortNs = abortClock.isValid() ? abortClock.nsecsElapsed() : -1;
    if (w->client()->connected() || failures.isEmpty())
        return fail("Abort during Connect");

    std::printf("mode %s seconds %.4f bytes %lld max-gap-ms %.2f overlap-ms %.1f abort-ms %.2f\n", both ? "both" : "one",
                double(last) / 1e9, bytes[0] + (both ? bytes[1] : 0), double(maxGap) / 1e6, double(overlap) / 1e6,
                double(abortNs) / 1e6);
    std::fflush(stdout);
    Dialogs::setHandler(nullptr);
    clickAndWait(Form4->suiButton4);
    WindowSet::destroy();
    return 0;
}
