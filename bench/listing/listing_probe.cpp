// "Refresh" in Form5, the way a user does it: connected and in the directory beforehand (one
// listing there already done), then clicks on the button, each timed from the click until the
// filled list has been drawn. Prints one line per click for ./run:
//   dir D round R received-ms A filled-ms F drawn-ms P cpu-ms C rows N entries E
// received: the click until the listing's success arrives (data read and parsed); filled: until
// the click returns (rows put in, "PWD" answered); drawn: until the pending events (the list's
// layout among them) have run and the list has painted itself; cpu: the program's own CPU time
// over the same span, the part of the time that is not spent waiting for the server.
//
// Usage: listing-probe PORT USER PASSWORD ROUNDS DIRECTORY...

#include "process_stats.h"
#include "app/application.h"
#include "app/window_set.h"
#include "filemanager/file_manager_window.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: listing-probe PORT USER PASSWORD ROUNDS DIRECTORY...\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    configureApplication(app);
    const quint16 port = quint16(QByteArray(argv[1]).toUInt());
    const int rounds = QByteArray(argv[4]).toInt();

    QStringList failures;
    Dialogs::Handler handler;
    handler.failureReport = [&](const QString& text) { failures << text; };
    Dialogs::setHandler(&handler);

    WindowSet::create();
    FileManagerWindow* window = Form5;
    BrowsingFtpClient* client = window->XBOX2;
    const auto fail = [&](const QString& step) {
        const QStringList log = window->Memo1->toPlainText().split(QLatin1Char('\n'));
        std::fprintf(stderr, "%s failed: %s; log ends with: %s\n", qPrintable(step), qPrintable(failures.join(" / ")),
                     qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 3)).join(QStringLiteral(" | "))));
        return 1;
    };

    window->showWindow();
    window->Edit1->setText(QStringLiteral("127.0.0.1"));
    window->Edit2->setText(QString::fromLocal8Bit(argv[2]));
    window->Edit3->setText(QString::fromLocal8Bit(argv[3]));
    client->Port = port;
    clickAndWait(window->suiButton4);
    if (!client->connected())
        return fail(QStringLiteral("Connect"));
    QCoreApplication::processEvents();

    // The moment the listing has arrived: the window replaces its rows at once.
    QElapsedTimer clock;
    qint64 received = -1;
    QObject::connect(window->suiListView2->model(), &QAbstractItemModel::modelAboutToBeReset, window, [&] {
        if (received < 0)
            received = clock.nsecsElapsed();
    });

    for (int d = 5; d < argc; ++d) {
        const QString directory = QString::fromLocal8Bit(argv[d]);
        // Going there lists it (twice, as a double-click would): the listing code is warm.
        awaitOperation(window->command(client->ChangeDir(QStringLiteral("/") + directory)));
        QCoreApplication::processEvents();
        if (!failures.isEmpty() || !window->Path->text().endsWith(directory))
            return fail(QStringLiteral("ChangeDir ") + directory);
        for (int r = 1; r <= rounds; ++r) {
            received = -1;
            const double cpuBefore = cpuSeconds() * 1e3;
            clock.start();
            clickAndWait(window->suiButton14);
            const qint64 filled = clock.nsecsElapsed();
            QCoreApplication::processEvents();
            window->suiListView2->viewport()->repaint();
            const qint64 drawn = clock.nsecsElapsed();
            const double cpu = cpuSeconds() * 1e3 - cpuBefore;
            if (!failures.isEmpty() || received < 0)
                return fail(QStringLiteral("Refresh in ") + directory);
            std::printf("dir %s round %d received-ms %.2f filled-ms %.2f drawn-ms %.2f cpu-ms %.2f rows %d entries %lld\n",
                        qPrintable(directory), r, double(received) / 1e6, double(filled) / 1e6, double(drawn) / 1e6, cpu,
                        window->suiListView2->topLevelItemCount(), qint64(client->directoryList()->size()));
            std::fflush(stdout);
        }
    }
    Dialogs::setHandler(nullptr);
    clickAndWait(window->suiButton4);  // disconnect
    WindowSet::destroy();
    return 0;
}
