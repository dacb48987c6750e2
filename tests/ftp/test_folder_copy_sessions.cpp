// Folder copies of the engine against the console simulator (pyftpdlib): the queue of a copy's
// files, and the sessions that carry them.

#include "fixtures/await_task.h"
#include "fixtures/console_simulator.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/copy_queue.h"
#include "ftp/folder_copy.h"
#include "platform/failure.h"

#include <QDir>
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

} // namespace

class FolderCopySessionsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_console.start(), qPrintable(m_console.error())); }

    void init()
    {
        m_client = std::make_unique<BrowsingFtpClient>();
        m_client->Host = QStringLiteral("127.0.0.1");
        m_client->Port = m_console.ftpPort();
        m_client->UserID = ConsoleSimulator::user();
        m_client->Password = ConsoleSimulator::password();
        awaitTask(m_client->Connect());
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

private:
    void put(const QString& rel, const QByteArray& bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_console.root() + "/" + rel).absolutePath()));
        m_console.writeFile(rel, bytes);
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

QTEST_GUILESS_MAIN(FolderCopySessionsTest)
#include "test_folder_copy_sessions.moc"
