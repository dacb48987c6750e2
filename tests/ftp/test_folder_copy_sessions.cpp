// Folder copies of the engine against the console simulator (pyftpdlib): the queue of a copy's
// files, and the sessions that carry them.

#include "fixtures/await_task.h"
#include "fixtures/console_simulator.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/copy_queue.h"
#include "ftp/folder_copy.h"
#include "platform/failure.h"

#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed + i / 251) & 0xFF);
    return bytes;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct QueueRow {
    QString path;
    qint64 size;
    CopyQueue::State state;
};

QList<QueueRow> rows(const CopyQueue& queue)
{
    QList<QueueRow> out;
    for (qsizetype i = 0; i < queue.count(); ++i)
        out.push_back({queue.path(i), queue.size(i), queue.state(i)});
    return out;
}

std::unique_ptr<BrowsingFtpClient> connectTo(const ConsoleSimulator& console)
{
    auto client = std::make_unique<BrowsingFtpClient>();
    client->Host = QStringLiteral("127.0.0.1");
    client->Port = console.ftpPort();
    client->UserID = ConsoleSimulator::user();
    client->Password = ConsoleSimulator::password();
    awaitTask(client->Connect());
    return client;
}

// The files below root: their names, sizes and a hash of their bytes.
QStringList files(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(root).relativeFilePath(path) + "=" + QString::number(QFileInfo(path).size()) + ":"
                   + QString::fromLatin1(QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex());
    }
    out.sort();
    return out;
}

} // namespace

class FolderCopySessionsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_console.start(), qPrintable(m_console.error())); }

    void init()
    {
        m_client = connectTo(m_console);
        QVERIFY(m_client->connected());
        m_log.clear();
        m_changes = 0;
    }
    void cleanup() { m_client.reset(); }

    // Every file is an entry in the order it goes: with several sessions the files of 1 MiB or
    // more first, the biggest first, then the rest as listed, folder by folder; with one, the
    // listing's order. Each ends Done with its bytes, or Skipped with the log's reason.
    void queueOrderAndStates_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<QStringList>("order");
        const QStringList listed{"E/Q/a.bin", "E/Q/big1.bin", "E/Q/z.bin", "E/Q/Sub/big2.bin", "E/Q/Sub/c.bin"};
        QTest::newRow("one session") << 1 << listed;
        QTest::newRow("two sessions") << 2
                                      << QStringList{"E/Q/Sub/big2.bin", "E/Q/big1.bin", "E/Q/a.bin", "E/Q/z.bin", "E/Q/Sub/c.bin"};
    }
    void queueOrderAndStates()
    {
        QFETCH(int, connections);
        QFETCH(QStringList, order);
        const QMap<QString, qint64> sizes{{"Q/a.bin", 1000},
                                          {"Q/big1.bin", FolderCopy::BigFile},
                                          {"Q/z.bin", 70000},
                                          {"Q/Sub/big2.bin", 2 * FolderCopy::BigFile + 5},
                                          {"Q/Sub/c.bin", 0}};
        int seed = 0;
        for (auto it = sizes.begin(); it != sizes.end(); ++it)
            put("E/" + it.key(), pattern(it.value(), ++seed));
        QTemporaryDir target;
        // One file is there already: skipped at the question.
        QVERIFY(QDir(target.path()).mkpath("Q"));
        QFile there(target.filePath("Q/z.bin"));
        QVERIFY(there.open(QIODevice::WriteOnly));
        there.write("old");
        there.close();

        awaitTask(m_client->ChangeDir(QStringLiteral("/E")));
        FolderCopy copy(*m_client, events(FolderCopy::Overwrite::Skip));
        copy.connections = connections;
        FolderCopy::Summary summary;
        try {
            summary = awaitTask(copy.download(QStringLiteral("Q"), target.path()));
        } catch (const Failure& f) {
            QFAIL(qPrintable(f.message() + "\n" + m_log.join('\n')));
        }
        QCOMPARE(summary.files, 4);

        const CopyQueue& queue = copy.queue();
        QStringList paths;
        for (const QueueRow& row : rows(queue))
            paths << row.path;
        QCOMPARE(paths, order);
        QCOMPARE(queue.count(CopyQueue::State::Done), 4);
        QCOMPARE(queue.count(CopyQueue::State::Skipped), 1);
        QCOMPARE(queue.count(CopyQueue::State::Waiting), 0);
        for (qsizetype i = 0; i < queue.count(); ++i) {
            const QString rel = queue.path(i).mid(2);
            QCOMPARE(queue.size(i), sizes.value(rel));
            if (rel == "Q/z.bin") {
                QCOMPARE(queue.state(i), CopyQueue::State::Skipped);
                QCOMPARE(queue.why(i), QString("Skipping E/Q/z.bin: it exists"));
                QCOMPARE(readAll(target.filePath(rel)), QByteArray("old"));
            } else {
                QCOMPARE(queue.state(i), CopyQueue::State::Done);
                QCOMPARE(queue.done(i), queue.size(i));
                QVERIFY(queue.why(i).isEmpty());
                QCOMPARE(readAll(target.filePath(rel)), m_console.file("E/" + rel));
            }
        }
        QVERIFY(m_changes >= queue.count());
    }

    // The copy that fails at a file marks that one Failed with the log's line; the files after
    // it never started and stay Waiting.
    void failedFileAndWaitingRest()
    {
        for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
            put(QStringLiteral("E/F/") + name, pattern(5000, name[0]));
        QTemporaryDir target;
        awaitTask(m_client->ChangeDir(QStringLiteral("/E")));
        FolderCopy::Events e = events(FolderCopy::Overwrite::Replace);
        FolderCopy* running = nullptr;
        // Gone from the console once the first file moves: its RETR is refused.
        e.queueChanged = [&] {
            if (running && running->queue().count() == 4 && running->queue().state(0) == CopyQueue::State::Moving)
                QFile::remove(m_console.root() + "/E/F/b.bin");
        };
        FolderCopy copy(*m_client, e);
        running = &copy;
        QString failure;
        try {
            awaitTask(copy.download(QStringLiteral("F"), target.path()));
        } catch (const Failure& f) {
            failure = f.message();
        }
        QVERIFY2(failure.startsWith("Cannot download E/F/b.bin: "), qPrintable(failure));
        const CopyQueue& queue = copy.queue();
        QCOMPARE(queue.count(), 4);
        QCOMPARE(queue.state(0), CopyQueue::State::Done);
        QCOMPARE(queue.state(1), CopyQueue::State::Failed);
        QCOMPARE(queue.why(1), failure);
        QVERIFY(m_log.contains(failure));
        QCOMPARE(queue.state(2), CopyQueue::State::Waiting);
        QCOMPARE(queue.state(3), CopyQueue::State::Waiting);
        QCOMPARE(queue.count(CopyQueue::State::Waiting), 2);
    }

    // Two sessions carry files at the same moment, every file arrives whole, and the summary
    // counts them all.
    void twoSessionsAtOnce()
    {
        ConsoleSimulator console;
        console.setRate(150000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        six(console);
        auto client = connectTo(console);
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        QTemporaryDir target;
        FolderCopy copy(*client, events(FolderCopy::Overwrite::Replace));
        copy.connections = 2;
        const FolderCopy::Summary summary = awaitTask(copy.download(QStringLiteral("Six"), target.path()));
        QCOMPARE(summary.files, 6);
        QCOMPARE(files(target.filePath("Six")), files(console.root() + "/E/Six"));
        QCOMPARE(console.mostFileTransfers(), 2);
        QVERIFY(console.mostSessions() <= 2);
        QVERIFY(m_log.filter("The console took").isEmpty());
        // One file's lines after another, never two files' mixed.
        const QStringList lines = m_log.filter(QRegularExpression("^(Downloading E/Six/|Copied)"));
        QCOMPARE(lines.size(), 7);
    }

    // A console that answers a second session's USER with 421: the copy goes over one, and
    // says so once.
    void consoleTakesOneSession_data()
    {
        QTest::addColumn<ConsoleSimulator::Refusal>("where");
        QTest::newRow("at USER") << ConsoleSimulator::Refusal::AtUser;
        QTest::newRow("at the greeting") << ConsoleSimulator::Refusal::AtGreeting;
    }
    void consoleTakesOneSession()
    {
        QFETCH(ConsoleSimulator::Refusal, where);
        ConsoleSimulator console;
        console.setRate(150000);
        console.setMaxSessions(1, where);
        QVERIFY2(console.start(), qPrintable(console.error()));
        six(console);
        auto client = connectTo(console);
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        QTemporaryDir target;
        FolderCopy copy(*client, events(FolderCopy::Overwrite::Replace));
        copy.connections = 3;
        const FolderCopy::Summary summary = awaitTask(copy.download(QStringLiteral("Six"), target.path()));
        QCOMPARE(summary.files, 6);
        QCOMPARE(files(target.filePath("Six")), files(console.root() + "/E/Six"));
        QCOMPARE(m_log.filter("The console took").join('\n'), QString("The console took 1 connection; copying one file at a time"));
        QCOMPARE(console.mostFileTransfers(), 1);
    }

    // A moving file's rate is read over its last seconds, never over the first burst an upload
    // hands to the socket's buffers at once: 4 MB in the first instant, then 1 MB a second.
    void rateOfAMovingFile_data()
    {
        QTest::addColumn<qint64>("atMs");
        QTest::addColumn<qint64>("rate");
        QTest::newRow("first half second: unknown") << qint64(400) << qint64(0);
        QTest::newRow("first second: still unknown") << qint64(900) << qint64(0);
        QTest::newRow("second second: the steady rate") << qint64(1400) << qint64(1000000);
        QTest::newRow("a stall lowers it") << qint64(8000) << qint64(500000 * 1000 / 5500);
    }
    void rateOfAMovingFile()
    {
        QFETCH(qint64, atMs);
        QFETCH(qint64, rate);
        CopyQueue queue;
        queue.reset([](CopyQueue::Place) { return QStringLiteral("E/up.bin"); });
        queue.add({0, 0}, 100000000);
        queue.setState(0, CopyQueue::State::Moving);
        // Blocks every 100 ms: 4 MB within the first 100 ms, then 100 kB each; none after 3 s.
        queue.movedAt(0, 65536, 0);
        queue.movedAt(0, 4000000, 50);
        for (qint64 ms = 100; ms <= std::min<qint64>(atMs, 3000); ms += 100)
            queue.movedAt(0, 4000000 + (ms / 100) * 100000, ms);
        QCOMPARE(queue.rateAt(0, atMs), rate);
    }

    // A console that serves one session at a time and leaves the next one unanswered: once
    // no file is left for it, the session still waiting for its greeting is given up, and the
    // copy ends with its files instead of at the session's time limit.
    void unansweredSessionDoesNotHoldTheEnd()
    {
        ConsoleSimulator console;
        console.setMaxSessions(1, ConsoleSimulator::Refusal::Silent);
        QVERIFY2(console.start(), qPrintable(console.error()));
        six(console);
        auto client = connectTo(console);
        client->connectTimeoutMs = client->idleTimeoutMs = 600000;
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        QTemporaryDir target;
        FolderCopy copy(*client, events(FolderCopy::Overwrite::Replace));
        copy.connections = 2;
        const FolderCopy::Summary summary = awaitTask(copy.download(QStringLiteral("Six"), target.path()));
        QCOMPARE(summary.files, 6);
        QCOMPARE(files(target.filePath("Six")), files(console.root() + "/E/Six"));
        QVERIFY2(summary.milliseconds < 300000, qPrintable(QString::number(summary.milliseconds)));
        QVERIFY(!copy.running());
        // The session left waiting says nothing of how many the console takes.
        QVERIFY(m_log.filter("The console took").isEmpty());
        QVERIFY(client->connected());
    }

    // Fifty files in nested folders go up over three sessions: every one whole, each folder
    // made once, by the window's session before its files.
    void uploadOverThreeSessions()
    {
        QTemporaryDir source;
        const QString top = source.filePath("Up");
        for (int i = 0; i < 50; ++i) {
            const QString rel = QStringLiteral("Up/d%1/s%2/file%3.bin").arg(i % 4).arg(i % 3).arg(i);
            QVERIFY(QDir().mkpath(QFileInfo(source.filePath(rel)).absolutePath()));
            QFile f(source.filePath(rel));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pattern(i == 7 ? 3 * FolderCopy::BigFile : 1000 * i, i));
        }
        awaitTask(m_client->ChangeDir(QStringLiteral("/E")));
        const qsizetype before = m_console.commands().size();
        FolderCopy copy(*m_client, events(FolderCopy::Overwrite::Replace));
        copy.connections = 3;
        const FolderCopy::Summary summary = awaitTask(copy.upload({top}));
        QCOMPARE(summary.files, 50);
        QCOMPARE(files(m_console.root() + "/E/Up"), files(top));
        const QStringList made = m_console.commands().mid(before).filter(QRegularExpression("^MKD "));
        // Up, d0 to d3, and three below each: every one there, and one MKD for each.
        QCOMPARE(made.size(), 1 + 4 + 12);
        QDirIterator folders(m_console.root() + "/E/Up", QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        int there = 0;
        for (; folders.hasNext(); folders.next())
            ++there;
        QCOMPARE(there, 4 + 12);
        QCOMPARE(copy.queue().count(CopyQueue::State::Done), 50);
    }

    // A session dropped in the middle of a file: the file goes on where it stopped, on that
    // session or another, and the copy completes with it whole. The console is down a moment,
    // so an extra session that cannot log in again leaves its file to the others.
    void droppedSessionResumes_data()
    {
        QTest::addColumn<double>("downSeconds");
        QTest::newRow("back at once") << 0.0;
        QTest::newRow("down a moment") << 1.0;
    }
    void droppedSessionResumes()
    {
        QFETCH(double, downSeconds);
        ConsoleSimulator console;
        console.setRate(4000000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        put(console, "E/Drop/a.bin", pattern(3 * FolderCopy::BigFile, 1));
        put(console, "E/Drop/b.bin", pattern(2 * FolderCopy::BigFile, 2));
        put(console, "E/Drop/c.bin", pattern(5000, 3));
        console.cutAt({FolderCopy::BigFile}, QStringLiteral("b.bin"), downSeconds);
        auto client = connectTo(console);
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        QTemporaryDir target;
        FolderCopy copy(*client, events(FolderCopy::Overwrite::Replace));
        copy.connections = 2;
        copy.retryDelayMs = 100;
        const FolderCopy::Summary summary = awaitTask(copy.download(QStringLiteral("Drop"), target.path()));
        QCOMPARE(summary.files, 3);
        QCOMPARE(files(target.filePath("Drop")), files(console.root() + "/E/Drop"));
        // The console going down drops every session: each file cut goes on where it stopped.
        QVERIFY2(!console.commands().filter(QRegularExpression("^REST [1-9]")).isEmpty(), qPrintable(m_log.join('\n')));
        QVERIFY(m_log.contains("Resuming b.bin at 1.0 MB"));
        QVERIFY(console.mostSessions() <= 2);
    }

    // The overwrite question comes once for the whole copy, though three sessions reach
    // existing files while it is open.
    void questionAskedOnce()
    {
        ConsoleSimulator console;
        console.setRate(150000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        six(console);
        QTemporaryDir target;
        QVERIFY(QDir(target.path()).mkpath("Six"));
        for (int i = 1; i <= 6; ++i) {
            QFile f(target.filePath(QStringLiteral("Six/f%1.bin").arg(i)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        auto client = connectTo(console);
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        FolderCopy::Events e = events(FolderCopy::Overwrite::Replace);
        int asked = 0;
        e.askOverwrite = [&asked](QString) -> QCoro::Task<FolderCopy::Overwrite> {
            ++asked;
            // The user takes a while: the other sessions reach their files meanwhile.
            co_await QCoro::sleepFor(std::chrono::milliseconds(800));
            co_return FolderCopy::Overwrite::Replace;
        };
        FolderCopy copy(*client, e);
        copy.connections = 3;
        const FolderCopy::Summary summary = awaitTask(copy.download(QStringLiteral("Six"), target.path()));
        QCOMPARE(asked, 1);
        QCOMPARE(summary.files, 6);
        QCOMPARE(files(target.filePath("Six")), files(console.root() + "/E/Six"));
    }

    // Abort stops every session at once, while the extra ones still log in or while all move
    // files; the summary says how far the copy got, counting each running file's part.
    void abortStopsEverySession_data()
    {
        QTest::addColumn<int>("movingWhenAborted");
        QTest::newRow("while logging in") << 0;
        QTest::newRow("while three move files") << 3;
    }
    void abortStopsEverySession()
    {
        QFETCH(int, movingWhenAborted);
        ConsoleSimulator console;
        console.setRate(150000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        six(console);
        auto client = connectTo(console);
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        QTemporaryDir target;
        FolderCopy::Events e = events(FolderCopy::Overwrite::Replace);
        FolderCopy* running = nullptr;
        e.queueChanged = [&] {
            if (!running || running->queue().count() == 0)
                return;
            int moved = 0;
            for (qsizetype i = 0; i < running->queue().count(); ++i)
                moved += running->queue().done(i) > 0 ? 1 : 0;
            if (moved >= movingWhenAborted)
                running->abort();
        };
        FolderCopy copy(*client, e);
        running = &copy;
        copy.connections = 3;
        const FolderCopy::Summary summary = awaitTask(copy.download(QStringLiteral("Six"), target.path()));
        QVERIFY(summary.aborted);
        QVERIFY(summary.files < 6);
        QCOMPARE(summary.parts, movingWhenAborted);
        QCOMPARE(copy.queue().count(CopyQueue::State::Moving), 0);
        QCOMPARE(m_log.filter("Copy aborted").size(), 1);
        if (movingWhenAborted > 1)
            QVERIFY2(m_log.last().endsWith(QStringLiteral("(%1 files partly)").arg(movingWhenAborted)), qPrintable(m_log.last()));
        QTRY_COMPARE_WITH_TIMEOUT(console.mostSessions(), 3, 30000);
        // The client is the window's again: the next operation goes.
        awaitTask(client->List());
    }

    // The window goes in the middle of a copy over three sessions: every session's step ends
    // at once and nothing more is touched.
    void ownerGoesMidCopy()
    {
        ConsoleSimulator console;
        console.setRate(150000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        six(console);
        auto client = connectTo(console);
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        QTemporaryDir target;
        auto copy = std::make_unique<FolderCopy>(*client, events(FolderCopy::Overwrite::Replace));
        copy->connections = 3;
        bool ended = false;
        auto run = [&]() -> QCoro::Task<> {
            try {
                co_await copy->download(QStringLiteral("Six"), target.path());
            } catch (...) {
            }
            ended = true;
        };
        QCoro::Task<> task = run();
        QTRY_VERIFY_WITH_TIMEOUT(copy->queue().count(CopyQueue::State::Moving) >= 2, 30000);
        copy->cancel();
        client->cancel();
        QVERIFY(ended);
        copy.reset();
        client.reset();
    }

    // A moving file stopped ends Stopped with its part kept and the copy goes on, as does a
    // waiting one that never goes; Retry then copies just those, resuming the part.
    void stopFileThenRetry_data()
    {
        QTest::addColumn<int>("connections");
        QTest::newRow("one session") << 1;
        QTest::newRow("two sessions") << 2;
    }
    void stopFileThenRetry()
    {
        QFETCH(int, connections);
        ConsoleSimulator console;
        console.setRate(150000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        six(console);
        // The first one big enough for its part to be resumed.
        put(console, "E/Six/f1.bin", pattern(400000, 9));
        auto client = connectTo(console);
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        QTemporaryDir target;
        FolderCopy::Events e = events(FolderCopy::Overwrite::Replace);
        FolderCopy* running = nullptr;
        e.queueChanged = [&] {
            if (!running || running->queue().count() != 6)
                return;
            const CopyQueue& q = running->queue();
            if (q.state(5) == CopyQueue::State::Waiting)
                running->stopFile(5);
            if (q.state(0) == CopyQueue::State::Moving && q.done(0) > 200000)
                running->stopFile(0);
        };
        FolderCopy copy(*client, e);
        running = &copy;
        copy.connections = connections;
        const FolderCopy::Summary first = awaitTask(copy.download(QStringLiteral("Six"), target.path()));
        QVERIFY(!first.stopped);
        QCOMPARE(first.files, 4);
        const CopyQueue& queue = copy.queue();
        QCOMPARE(queue.state(0), CopyQueue::State::Stopped);
        QCOMPARE(queue.state(5), CopyQueue::State::Stopped);
        QCOMPARE(queue.count(CopyQueue::State::Done), 4);
        QVERIFY(m_log.contains("Stopped E/Six/f1.bin"));
        QVERIFY(m_log.contains("Stopped E/Six/f6.bin"));
        QVERIFY(!QFileInfo::exists(target.filePath("Six/f1.bin")));
        QVERIFY(copy.canRetryFailed());

        running = nullptr;
        m_log.clear();
        const FolderCopy::Summary again = awaitTask(copy.retryFailed());
        QCOMPARE(again.files, 2);
        QCOMPARE(files(target.filePath("Six")), files(console.root() + "/E/Six"));
        QCOMPARE(queue.count(CopyQueue::State::Done), 6);
        QVERIFY2(m_log.filter(QRegularExpression("^Resuming f1\\.bin at ")).size() == 1, qPrintable(m_log.join('\n')));
        QVERIFY(!copy.canRetryFailed());
    }

    // A failure that stops the copy stops the other sessions' files too, their parts kept, and
    // the summary comes last, counting the parts.
    void failureStopsEverySession()
    {
        ConsoleSimulator console;
        console.setRate(150000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        const QList<qint64> sizes{60000, 300000, 300000, 5000, 5000, 5000};
        for (int i = 0; i < sizes.size(); ++i)
            put(console, QStringLiteral("E/T/f%1.bin").arg(i + 1), pattern(sizes[i], i));
        auto client = connectTo(console);
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        QTemporaryDir target;
        FolderCopy::Events e = events(FolderCopy::Overwrite::Replace);
        bool removed = false;
        // Gone once listed: the session that comes to it first is refused.
        e.queueChanged = [&] {
            if (!removed)
                removed = QFile::remove(console.root() + "/E/T/f4.bin");
        };
        FolderCopy copy(*client, e);
        copy.connections = 3;
        QString failure;
        try {
            awaitTask(copy.download(QStringLiteral("T"), target.path()));
        } catch (const Failure& f) {
            failure = f.message();
        }
        QVERIFY2(failure.startsWith("Cannot download E/T/f4.bin: 550"), qPrintable(failure));
        const CopyQueue& queue = copy.queue();
        QCOMPARE(queue.state(0), CopyQueue::State::Done);
        QCOMPARE(queue.state(1), CopyQueue::State::Stopped);
        QCOMPARE(queue.state(2), CopyQueue::State::Stopped);
        QCOMPARE(queue.state(3), CopyQueue::State::Failed);
        QCOMPARE(queue.count(CopyQueue::State::Waiting), 2);
        QVERIFY2(QRegularExpression("^Stopped after 1 file, [0-9.]+ KB \\(2 files partly\\)$").match(m_log.last()).hasMatch(),
                 qPrintable(m_log.join('\n')));
        QCOMPARE(m_log.filter(QRegularExpression("^Aborted E/T/f[23]\\.bin$")).size(), 2);
        QCOMPARE(m_log.filter("Stopped after").size(), 1);
        QVERIFY(m_log.indexOf(failure) < m_log.size() - 1);
    }

    // An upload cut in the middle on a session the console then keeps out a moment: the file
    // goes on where the console's copy stops, on whichever session carries it on.
    void droppedUploadResumes()
    {
        ConsoleSimulator console;
        console.setRate(4000000);
        QVERIFY2(console.start(), qPrintable(console.error()));
        QTemporaryDir source;
        const QString top = source.filePath("Cut");
        QVERIFY(QDir().mkpath(top));
        for (const auto& [name, size] : {std::pair{"a.bin", 3 * FolderCopy::BigFile}, std::pair{"b.bin", 2 * FolderCopy::BigFile}}) {
            QFile f(top + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pattern(size, int(size % 251)));
        }
        console.cutAt({FolderCopy::BigFile}, QStringLiteral("b.bin"), 1.0);
        auto client = connectTo(console);
        awaitTask(client->ChangeDir(QStringLiteral("/E")));
        FolderCopy copy(*client, events(FolderCopy::Overwrite::Replace));
        copy.connections = 2;
        copy.retryDelayMs = 100;
        const FolderCopy::Summary summary = awaitTask(copy.upload({top}));
        QCOMPARE(summary.files, 2);
        QCOMPARE(files(console.root() + "/E/Cut"), files(top));
        QVERIFY2(m_log.filter(QRegularExpression("^Resuming b\\.bin at ")).size() == 1, qPrintable(m_log.join('\n')));
    }

private:
    void put(const QString& rel, const QByteArray& bytes) { put(m_console, rel, bytes); }
    static void put(const ConsoleSimulator& console, const QString& rel, const QByteArray& bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(console.root() + "/" + rel).absolutePath()));
        console.writeFile(rel, bytes);
    }
    // Six files of 60 kB in E/Six, which a console at 150 kB/s sends in 0.4 s each.
    static void six(const ConsoleSimulator& console)
    {
        for (int i = 1; i <= 6; ++i)
            put(console, QStringLiteral("E/Six/f%1.bin").arg(i), pattern(60000 + i, i));
    }

    FolderCopy::Events events(FolderCopy::Overwrite answer)
    {
        FolderCopy::Events e;
        e.log = [this](const QString& line) { m_log << line; };
        e.askOverwrite = [answer](QString) -> QCoro::Task<FolderCopy::Overwrite> { co_return answer; };
        e.queueChanged = [this] { ++m_changes; };
        return e;
    }

    ConsoleSimulator m_console;
    std::unique_ptr<BrowsingFtpClient> m_client;
    QStringList m_log;
    int m_changes = 0;
};

Q_DECLARE_METATYPE(ConsoleSimulator::Refusal)

QTEST_GUILESS_MAIN(FolderCopySessionsTest)
#include "test_folder_copy_sessions.moc"
