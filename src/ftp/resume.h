#pragma once

#include "platform/failure.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Going on where a transfer stopped: the decisions, without the sockets. The clients and the
// folder copies ask these; what goes on the wire follows from the answers.
namespace Resume {

// --- downloads ---

// Only "350" means the server goes on at the offset; any other reply starts the file over.
bool restAccepted(int code);

// --- uploads ---

// The size "SIZE" gives ("213 1048576"), or -1 for a refusal or a reply without one.
qint64 sizeFromReply(int code, QStringView line);

// The ways an upload is stored, tried in this order until the server accepts one.
enum class UploadStep {
    RestStor,  // "REST <offset>", then "STOR": the server writes from the offset on
    Append,    // "APPE": the server appends to what it holds
    Fresh,     // "STOR" from byte 0
    Failed,    // the last way was refused: the upload fails with its reply
};
UploadStep firstUploadStep(qint64 offset);
// The step after a refusal of `step` (a REST answered otherwise than 350, a refused STOR or
// APPE).
UploadStep afterRefusal(UploadStep step);

// --- the same file, both ways ---

// What a download's part file is a part of, kept with the part: where it came from and what
// the server said of the file then. A resume goes on only onto the same file.
struct Origin {
    QString address;   // host and port as connected to
    QString user;
    QString path;      // the server's directory, "/", the name; empty when the directory is unknown
    qint64 size = -1;  // "SIZE"; -1 when not answered
    QString modified;  // "MDTM"'s time stamp; empty when not answered
    bool operator==(const Origin&) const = default;
};
// A few lines of text, and back; nothing for text that is no record (an older part, garbage).
QByteArray encodeOrigin(const Origin& origin);
std::optional<Origin> decodeOrigin(QByteArrayView bytes);
// The time stamp "MDTM" gives ("213 20261226023800" or with ".123"), or "" for a refusal.
QString modifiedFromReply(int code, QStringView line);
// The same address, user and path, and the same size and time stamp: a server that answered
// one of them only then or only now is not taken for the same file.
bool sameOrigin(const Origin& recorded, const Origin& now);

// A resumed download asks for this many bytes again before the part's end and compares them
// with the part: a server that accepts REST but sends from byte 0, or another file, shows there.
inline constexpr qint64 kOverlap = 65536;

// How a download begins: `resumeAt` 0 is from byte 0 in a fresh part; otherwise the part goes
// on at `resumeAt` after "REST <restAt>" (the overlap before it).
struct DownloadPlan {
    qint64 resumeAt = 0;
    qint64 restAt = 0;
    bool operator==(const DownloadPlan&) const = default;
};
// `partSize` -1: no part; `recorded` the part's origin, if it has one. A part of the overlap or
// less is fetched again whole; one longer than the file (SIZE) holds something else.
DownloadPlan planDownload(qint64 partSize, bool asciiType, const std::optional<Origin>& recorded, const Origin& now);

// What a download asks the server before RETR. `listedSize` is the size a folder listing gave
// (-1: none), which is what SIZE says of a file in a binary type. Only a part longer than the
// overlap can go on, and only a file longer than it can leave such a part: without one on disk
// the listed size stands for SIZE, and MDTM is asked only for a file a later download could go
// on from, so that its part records the time stamp.
struct DownloadQuestions {
    bool size = true;
    bool modified = true;
    bool operator==(const DownloadQuestions&) const = default;
};
DownloadQuestions questionsBeforeDownload(qint64 partSize, qint64 listedSize);

// What the first bytes after "REST <restAt>" were: the part's own bytes there (Matches), the
// file's first bytes (FromStart: the server ignored REST, the data is the whole file from
// byte 0), or neither (Other: another file).
enum class Overlap { Matches, FromStart, Other };
Overlap judgeOverlap(QByteArrayView received, QByteArrayView partAtRest, QByteArrayView partHead);

// The size a transfer reply announces: "(1048576 bytes)", or pure-ftpd's "57735.9 kbytes",
// rounded to a tenth of a KiB, so within `slack` bytes. `bytes` -1: none.
struct Announced {
    qint64 bytes = -1;
    qint64 slack = 0;
    bool operator==(const Announced&) const = default;
};
Announced announcedSize(QStringView line);

// Whether a download that began at byte `from` and brought `received` bytes holds the whole
// file: "" when it does (or nothing tells), else the failure's text. With SIZE (`fileSize`)
// the whole size decides. Without, the announced size is the rest (after REST, proftpd and
// pure-ftpd) or the whole file (vsftpd, inetutils), whichever `from` and `received` agree with.
QString judgeDownload(qint64 from, qint64 received, qint64 fileSize, Announced announced);

// An upload that ended after the server had begun to take it, or the one about to go.
struct Cut {
    QString address;
    QString user;
    QString directory;   // empty when unknown
    QString remoteName;
    QString localPath;
    qint64 localSize = -1;
    qint64 localModified = -1;  // ns since the epoch
    qint64 from = 0;  // where the cut attempt began on the server
    qint64 sent = 0;  // where it stopped: the server holds at most this much
};
// The same file to the same place, unchanged on this side since it was cut.
bool sameUpload(const Cut& cut, const Cut& now);
// Where an upload of `now` goes on (0: the whole file with STOR): only after a cut of this very
// file, when the server holds less than the file and no more than the cut can have left.
qint64 uploadResumeAt(const std::optional<Cut>& cut, const Cut& now, qint64 remoteSize);
// After the closing reply: "" when the console's size is the local size, else the failure's
// text. `consoleSize` -1: the server told nothing.
QString judgeUpload(const QString& remoteName, qint64 consoleSize, qint64 localSize);

// --- retries ---

// A failure that a new session may well get past: the connection closed, reset, refused or
// timed out; the server's "421", "425", "426", "450" or "451"; any 5xx after which the server
// hung up (a session whose server process died). Another refusal of the file, a local error (a
// full disk), a broken protocol or the user's Abort is final.
bool isTransient(const Failure& failure);


// --- log lines ---

// "195.3 KB": binary units, one decimal ("512 bytes" below 1 KB).
QString formatOffset(qint64 bytes);
// "Resuming game.xbe at 195.3 KB"
QString resumingLine(const QString& name, qint64 offset);
// "Connection lost at E/Games/x.xbe: 10054:Connection reset by peer"
QString retryLine(const QString& shownPath, const QString& reason);
// "Waiting for the console: retry 4 in 8 s"
QString waitingLine(int retry, int delayMs);

} // namespace Resume
