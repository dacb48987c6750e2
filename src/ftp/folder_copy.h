#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "ftp/copy_queue.h"
#include "ftp/resume.h"
#include "ftp/wait_point.h"
#include "platform/local_files.h"

#include <memory>

class BrowsingFtpClient;
class Failure;
struct TFTPDirectoryEntry;

// Copies whole folders through the browsing client's own operations. A first pass finds the
// tree (remote folders with CWD and LIST, local ones on disk) so the progress covers every
// byte; then each file goes with RETR or STOR in binary type, one after the other.
//
// Remote names that could lead outside the copy ("..", "a/b", control characters) are skipped,
// and local files and folders are reached through the descriptor of the chosen folder, one name
// at a time, never through a link, so a link (or a name swapped for one meanwhile) leads nowhere.
// A file is downloaded into a hidden part file beside it, which replaces it only when complete. The
// copy gives the client its own observers for its listings and transfers, so the window's own
// follow-ups (the listing after a transfer, the per-block lines) stay out of it.
//
// Every entry the copy leaves out is counted by kind and named in the log (past the first 20 of a
// folder, one line says how many more); the summary says how many, and the window reports them.
// The listing pass stops with a failure beyond a million entries or 64 levels of folders.
//
// A copy that fails at a file stops there and throws Failure naming the file and the reason;
// an abort or a cancelled overwrite question stops it without one. Either way the files already
// copied stay, the summary line is logged and the server is back in the directory it started in.
class FolderCopy
{
public:
    enum class Overwrite { Replace, Skip, Cancel };
    // Why an entry was left out.
    enum class Skip {
        UnsafeName,
        Link,
        NotRegular,
        NotOnWire,      // a local name beyond Latin-1
        Unreadable,     // a local folder that cannot be read
        Unrecoverable,  // a listing line that does not show where the name begins
        Undecodable,    // a local name that is no text in the system's encoding
        InTheWay,       // a folder where a file goes, or the other way round
        Gone,           // a chosen entry that is no longer listed
        Kinds
    };
    using SkipCounts = std::array<qint64, size_t(Skip::Kinds)>;
    static constexpr qint64 MaxEntries = 1000000;
    static constexpr int MaxDepth = 64;
    static constexpr int SkipLinesPerFolder = 20;
    // Local entries the upload's scan looks at between two turns of the event loop.
    static constexpr int ScanSlice = 1000;
    struct Events {
        std::function<void(const QString& line)> log;
        // Per block: bytes of the whole copy done so far and in all.
        std::function<void(qint64 done, qint64 total)> progress;
        // Asked once per copy, at the first file to be written that exists already; the copy
        // waits for the answer. An owner that goes meanwhile ends that wait itself, with
        // Cancelled (cancel() ends only the copy's own waits). Without it, every such file is
        // replaced.
        std::function<QCoro::Task<Overwrite>(QString path)> askOverwrite;
        // While the tree is listed: folders and files found so far.
        std::function<void(qint64 folders, qint64 files)> listing;
        // Before a retry: "Waiting for the console: retry 4 in 8 s"; "" when the wait ends.
        std::function<void(const QString& text)> waiting;
        // The queue grew, or a file of it changed its state or moved more bytes (per block).
        std::function<void()> queueChanged;
    };
    struct Summary {
        int files = 0;
        qint64 bytes = 0;
        qint64 milliseconds = 0;
        bool aborted = false;
        bool cancelled = false;
        qint64 skipped = 0;
        SkipCounts skips{};
        // Aborted or failed: the line says where it stopped, counting the running file's part.
        bool stopped = false;
        QString partName{};  // the file that moved only partly, else empty
        qint64 partBytes = 0;
        qint64 partSize = 0;
        int parts = 0;  // files that moved only partly (partName names the one)
    };

    FolderCopy(BrowsingFtpClient& client, Events events);
    // A step that fails for a reason a new session may get past (Resume::isTransient: a dropped,
    // reset or refused connection, a timeout, 421, 425, 426, 450, 451, a 5xx and a hang-up) is
    // tried again on a new session (QUIT, close, log in again) and goes on where it stopped: a
    // file's transfer, a folder's listing, a CWD, MKD or the PWD at the start. Up to `retries`
    // times, after the waits of `retryWaits` (in seconds when `retryDelayMs` is 1000, so about
    // two minutes in all; tests make them short); any other failure stops the copy.
    static constexpr std::array<int, 8> DefaultRetryWaits{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    std::vector<int> retryWaits{DefaultRetryWaits.begin(), DefaultRetryWaits.end()};
    int retries = int(DefaultRetryWaits.size());
    int retryDelayMs = 1000;
    // How long QUIT may take on a session being left, and a 5xx may take to be followed by the
    // server hanging up.
    static constexpr int QuitWaitMs = 2000;
    static constexpr int HangUpWaitMs = 300;
    // Sessions a copy may use at once, the window's own included (1 to 4). The others log in as
    // the window's did, with TYPE I, and only transfer files; one the console refuses is no
    // error, the copy goes on with those it took.
    int connections = 1;
    static constexpr int MostConnections = 4;
    // Files of at least this size go first, the biggest first, when several sessions copy.
    static constexpr qint64 BigFile = qint64(1) << 20;
    ~FolderCopy();
    FolderCopy(const FolderCopy&) = delete;
    FolderCopy& operator=(const FolderCopy&) = delete;

    // The remote folder `name`, in the server's current directory, into localParent/name.
    QCoro::Task<Summary> download(QString name, QString localParent);
    // Files and folders of the server's current directory, by name, into localParent; a name
    // that its listing no longer shows is left out.
    QCoro::Task<Summary> downloadEntries(QStringList names, QString localParent);
    // Local files and folders into the server's current directory; existing folders are used.
    QCoro::Task<Summary> upload(QStringList localPaths);
    // Stops the running copy at once, in the middle of the running file.
    void abort();
    // Its owner goes: a waiting copy resumes at once with Cancelled and touches nothing more.
    void cancel();
    // While a copy runs: a waiting file of its queue never goes; a moving one's transfer is
    // aborted on its session only, its part kept. The file ends Stopped ("Stopped <path>" in
    // the log) and the copy goes on.
    void stopFile(qsizetype index);
    // After a copy ended with files that are neither done nor skipped: those files go again,
    // over the same plan (the tree is not listed again), resuming their parts.
    bool canRetryFailed() const;
    QCoro::Task<Summary> retryFailed();

    bool running() const { return m_running; }
    // The files of the running copy, or of the last one until the next begins. A file that never
    // started stays Waiting; the one an abort or a cancelled question ended is Stopped.
    const CopyQueue& queue() const { return m_queue; }
    qint64 bytesDone() const { return m_done; }
    qint64 bytesTotal() const { return m_total; }
    qint64 elapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

    // Not ".", "..", empty, and free of "/", "\", control characters and NUL.
    static bool isSafeName(QStringView name);
    // Throws Failure for a folder to download whose own name is not safe.
    static void checkFolderName(const QString& name);
    // "512 bytes", "64.0 KB", "4.21 GB": decimal units, three figures.
    static QString formatBytes(qint64 bytes);
    // "Copied 312 files, 4.21 GB in 61 s, 69.0 MB/s"
    // "Copied 312 files, 4.21 GB in 61 s, 69.0 MB/s; 3 skipped (see the log)"
    // "Stopped after 12 files, 2.30 GB (one file partly: big.iso, 2.30 of 4.00 GB)"
    // "Stopped after 12 files, 2.30 GB (3 files partly)"
    static QString summaryLine(const Summary& summary);
    // "3 entries were not copied: 2 unsafe names, 1 link (see the log)"
    static QString skipReport(const Summary& summary);
    // "1,000,000"
    static QString count(qint64 n);

private:
    struct File {
        QString name;       // remote name in its folder
        QString localPath;  // upload: the file to read
        qint64 size = 0;
    };
    // A folder's files, kept compact (their names as Latin-1 bytes one after the other), so a
    // tree of a great many files costs a few dozen bytes for each.
    class FileList
    {
    public:
        // Upload: the folder on disk the files lie in; empty for files dropped one by one.
        explicit FileList(QString localFolder = QString()) : m_folder(std::move(localFolder)) {}
        void add(const QString& name, qint64 size, const QString& localPath = QString());
        bool empty() const { return m_sizes.empty(); }
        size_t size() const { return m_sizes.size(); }
        File at(size_t index) const;
        QString nameAt(size_t index) const;

        class Iterator
        {
        public:
            Iterator(const FileList& list, size_t index, qsizetype offset) : m_list(&list), m_index(index), m_offset(offset) {}
            File operator*() const;
            Iterator& operator++();
            bool operator!=(const Iterator& other) const { return m_index != other.m_index; }

        private:
            const FileList* m_list;
            size_t m_index;
            qsizetype m_offset;
        };
        Iterator begin() const { return Iterator(*this, 0, 0); }
        Iterator end() const { return Iterator(*this, m_sizes.size(), m_names.size()); }

    private:
        QString m_folder;
        QByteArray m_names;          // each name followed by a NUL, which no safe name holds
        std::vector<quint32> m_offsets;  // where each name begins
        std::vector<qint64> m_sizes;
        std::vector<QString> m_paths;  // files dropped one by one
    };
    // A folder is made (or entered where it exists) before any of its files go.
    enum class Ready : quint8 { No, Yes, Skipped };
    struct Folder {
        QString rel;  // below the copy's start ("Games/Halo"); empty for the start itself
        FileList files;
        // Upload: the local folder it came from, as names below one of m_roots.
        int root = -1;
        QString localRel;
        Ready ready = Ready::No;
        quint32 left = 0;  // files not yet ended
        QString why;       // Skipped: the line that said why
    };
    struct Session;
    struct Here;
    struct RemoteEntry {
        QString name;
        bool directory = false;
        bool link = false;
        bool unrecoverable = false;
        qint64 size = 0;
    };
    class Progress;
    class Lines;

    void begin();
    // What every run of a copy starts from: no bytes, no answer, the window's session alone.
    void startRun();
    // A retry of the last copy's files that did not arrive: its plan kept, the rest afresh.
    void beginAgain();
    // The file the session moves is stopped: its entry ends, the session goes on.
    void fileStopped(Session& s, qsizetype index);
    QCoro::Task<Summary> finish();
    QString remotePath(const QString& rel) const;
    QString shown(const QString& rel) const;  // "E/Games/Halo/default.xbe"
    void log(const QString& line);
    // Counts an entry left out; the line goes to the log for the first few of a folder.
    void skip(Skip kind, const QString& folder, const QString& line);
    void closeSkipFolder();
    // The listing pass's bounds and its progress.
    void listed(qint64 folders, qint64 files);
    void listLine(const BrowsingFtpClient& client, const QString& line, TFTPDirectoryEntry* entry);
    Summary summary() const;
    Session& main() { return *m_sessions.front(); }
    QCoro::Task<> cd(Session& s, QString absolute);
    QCoro::Task<std::vector<RemoteEntry>> listHere(QString rel);
    QCoro::Task<> listRemoteTree(QString rel, int depth);
    // Download: the chosen names of the start directory, its files as a folder of their own.
    QCoro::Task<> listChosen(QStringList names);
    // names: one folder, or with `entries` the chosen names of the start directory.
    QCoro::Task<Summary> downloadTree(QStringList names, bool entries, QString localParent);
    // The plan's files into the queue, in the order they go.
    void fillQueue();
    // Every session takes files from the queue until none is left; the window's session also
    // makes the folders, in their order, before their files go.
    QCoro::Task<> runQueue();
    // An extra session: logged in, then working like the window's.
    QCoro::Task<> extraWorker(Session& s);
    // A session's work; a failure is kept for the copy, and the other sessions stop.
    QCoro::Task<> runWorker(Session& s);
    QCoro::Task<> work(Session& s);
    // The extra sessions send QUIT and close.
    QCoro::Task<> endSessions();
    // A session gave up its file: back to the front of the queue, for the others.
    void requeue(Session& s, qsizetype index);
    // The extra sessions' log-ins have all ended: how many the console took, if not all.
    void settled();
    // The sessions that wait for the queue or for an answer look again.
    void wakeIdle();
    void haltOthers(const Session& except);
    bool halting() const;
    bool othersAlive(const Session& s) const;
    bool othersHoldFiles(const Session& s) const;
    qsizetype firstWaiting();
    // A line of the file the session moves: held while several sessions move files, and
    // written with the rest of that file's lines once it ends.
    void log(Session* s, const QString& line);
    void flush(Session& s);
    // The next file for the session to copy, taken from the queue; -1 when none is left.
    QCoro::Task<qsizetype> nextFile(Session& s);
    QCoro::Task<> readyFolders(size_t upTo);
    QCoro::Task<> readyFolder(size_t index);
    // The local side of a folder, entered again where no session has it open now.
    std::shared_ptr<Here> here(size_t folder);
    QCoro::Task<> copyFile(Session& s, qsizetype index);
    QCoro::Task<> downloadFile(Session& s, qsizetype index, const Here& here, File file);
    // The queue's entry ends in `state`; its folder's files left are counted down.
    void fileEnded(qsizetype index, CopyQueue::State state, const QString& why = QString());
    // A file left out: counted, logged as skip() does, and dropped from the total.
    void skipFile(qsizetype index, Skip kind, const QString& folder, const QString& line, qint64 size);
    void queueChanged();
    // Every file of the folder has ended.
    void folderDone(size_t index);
    // A copy's body, after begin(): an abort or a cancelled question ends it with the summary;
    // a failure first takes the server back to the start.
    QCoro::Task<Summary> run(std::function<QCoro::Task<>()> body);
    // Why a listed entry is left out of a download, if it is.
    bool leftOut(const RemoteEntry& e, const QString& rel);
    // A listed entry joins its folder's files, or the subfolders still to list.
    void take(const RemoteEntry& e, Folder& folder, QStringList& subfolders, qint64& files);
    // Upload: the chosen paths and the folders below them, into m_folders. The walk lets the
    // event loop run after every ScanSlice entries, and an abort ends it there.
    QCoro::Task<> scanLocal(QStringList localPaths);
    QCoro::Task<> walkLocal(const LocalFolder& dir, QString rel, int root, QString localRel, int depth);
    QCoro::Task<> nextSlice();
    struct LocalName {
        QString name;
        LocalFolder::Entry entry;
    };
    // A folder's entries by name; one whose name is no text is counted and left out.
    QCoro::Task<std::vector<LocalName>> namedEntries(std::vector<LocalFolder::Entry> entries, QString here);
    enum class Taken { Out, File, Folder };
    // One entry of a walked folder: a file of it, a folder to walk, or left out (counted).
    Taken takeLocal(const LocalFolder& dir, const LocalName& entry, Folder& folder, const QString& here);
    // The entry a listing of the server showed for rel/name, if any.
    const RemoteEntry* existing(const QString& rel, const QString& name) const;
    // The remote folder of m_folders[index]: made, or listed where it exists.
    QCoro::Task<> remoteFolderReady(size_t index);
    LocalFile openToUpload(const Folder& folder, const LocalFolder& local, const File& file, QString* why) const;
    QCoro::Task<> uploadFile(Session& s, qsizetype index, const Here& here, File file);
    // The remote name an upload writes, or nothing when the file is left out.
    QCoro::Task<std::optional<QString>> uploadTarget(Session& s, qsizetype index, const Folder& folder, const File& file, LocalFile& source,
                                                     qint64* listedSize);
    // The message for a local link: out of the copy's folder, or within it.
    QString linkSkipped(const QString& shownName, const QString& path, const QString& root) const;
    // Download: the local folder for rel, made where missing, entered name by name from the
    // chosen folder; an invalid one (logged) where a link or a file stands in the way.
    LocalFolder localFolderReady(const QString& rel);
    // Upload: the walked folder entered again the same way.
    LocalFolder reenter(const Folder& folder, QString* why) const;
    // Runs one client step; an abort ends the copy, a failure stops it naming rel.
    QCoro::Task<> step(QString rel, QString verb, std::function<QCoro::Task<>()> action);
    void blockMoved(Session& s, qint64 bytesOfFile);
    // The file's transfer begins on the session: the summary names it if it stops there.
    void fileStarts(Session& s, qsizetype index, const QString& name);
    void dropFromTotal(qint64 bytes);
    // The question's answer for one existing target; false skips it. Cancel ends the copy.
    // "Skip Existing" skips every file there but one that `cut` says an earlier upload of
    // the same file left cut short.
    QCoro::Task<bool> mayWrite(Session& s, qsizetype index, QString rel, qint64 size, bool cut = false);
    QCoro::Task<> answered(Session& s);
    // Runs one file's transfer (its argument: whether this is a retry), with the retries above.
    QCoro::Task<> transferWithRetries(Session& s, QString rel, QString verb, std::function<QCoro::Task<>(bool again)> transfer);
    QCoro::Task<> retrying(Session& s, QString rel, QString verb, std::function<QCoro::Task<>(bool again)> action, bool transfer);
    // After a failure: whether it is retried, with the wait before it; else the copy stops.
    QCoro::Task<> beforeRetry(Session& s, const QString& rel, const QString& verb, Failure failed, int retry, bool reconnectFailed,
                              bool transfer);
    // The wait before a retry; with lookMeanwhile, it ends early once the server listens again.
    QCoro::Task<> waitForTheConsole(Session& s, int delayMs, bool lookMeanwhile);
    static constexpr int ConsoleLookMs = 250;
    QCoro::Task<> closeSession(Session& s);
    QCoro::Task<> openSession(Session& s);
    // The size the folder's listing shows for a file, -1 when it shows none.
    QCoro::Task<qint64> sizeListed(Session& s, QString rel, QString name);
    void transferred(Session& s, qint64 size);
    [[noreturn]] void stop(const QString& rel, const QString& verb, const QString& reason, Session* s = nullptr);
    QCoro::Task<> startWhereTheServerIs();
    QCoro::Task<> returnToStart();

    BrowsingFtpClient& m_client;
    Events m_events;
    std::vector<Folder> m_folders;
    enum class Direction : quint8 { Download, Upload };
    Direction m_direction = Direction::Download;
    CopyQueue m_queue;
    qsizetype m_next = 0;     // the first entry of the queue no session has taken yet
    std::vector<qsizetype> m_again;  // files given up by a lost session, to go first
    QHash<qsizetype, Resume::Cut> m_cuts;  // their cut uploads
    size_t m_foldersReady = 0;  // folders made, in their order
    size_t m_folderWanted = 0;  // upload: folders another session waits for
    int m_opening = 0;  // extra sessions logging in
    int m_refused = 0;  // and those the console refused
    Session* m_asking = nullptr;  // the session whose question is open
    std::exception_ptr m_failure;  // what stopped the copy in a session
    std::vector<std::unique_ptr<Session>> m_sessions;  // the window's first
    std::vector<std::shared_ptr<Here>> m_here;  // local folders entered, a few at a time
    static constexpr size_t HereKept = 4;
    QString m_lastSkip;  // the last skip's line
    QHash<QString, std::vector<RemoteEntry>> m_existing;  // upload: listings of folders that exist
    QString m_start;  // the server's directory when the copy began
    QString m_cwd;
    QString m_localRoot;  // download: the chosen folder, canonical
    LocalFolder m_localRootFolder;     // download: the chosen folder, entered once
    std::vector<LocalFolder> m_roots;  // upload: the folders chosen, entered
    QElapsedTimer m_clock;
    qint64 m_done = 0;
    qint64 m_total = 0;
    qint64 m_copiedBytes = 0;
    // A failure stopped the copy; its summary line waits for the other sessions to stop.
    enum class Failing : quint8 { No, Yes, SummaryOwed };
    Failing m_failing = Failing::No;
    int m_files = 0;
    std::optional<Overwrite> m_answer;  // to the question, once asked
    SkipCounts m_skips{};
    QString m_skipFolder;     // the folder the last skip lines were about
    int m_skipLinesHere = 0;
    SkipCounts m_moreHere{};  // skips of that folder past its lines
    qint64 m_listedFolders = 0;
    qint64 m_listedFiles = 0;
    qint64 m_listedEntries = 0;
    int m_sliceEntries = 0;  // looked at since the scan last let the event loop run
    std::vector<qsizetype> m_unrecoverable;  // entries of the running listing
    WaitPoint m_pause;  // the scan's turns of the event loop; Abort wakes it
    bool m_running = false;
    bool m_abortRequested = false;
    bool m_cancelled = false;
};
