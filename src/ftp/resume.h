#pragma once

#include "platform/failure.h"

#include <QString>
#include <QStringView>

// Going on where a transfer stopped: the decisions, without the sockets. The clients and the
// folder copies ask these; what goes on the wire follows from the answers.
namespace Resume {

// --- downloads ---

// Where a download goes on: the part file's size, or 0 (from the start, in a fresh part)
// when there is none or TYPE A is in force (its byte counts are not the file's).
qint64 downloadOffset(qint64 partSize, bool asciiType);
// Only "350" means the server goes on at the offset; any other reply starts the file over.
bool restAccepted(int code);
// A part longer than the file (its size from SIZE, else as the reply to RETR announces it)
// holds something else: it is never appended to. `fileSize` -1: the server did not say.
bool partLongerThanFile(qint64 partSize, qint64 fileSize);

// --- uploads ---

// The size "SIZE" gives ("213 1048576"), or -1 for a refusal or a reply without one.
qint64 sizeFromReply(int code, QStringView line);
// Where an upload goes on: the remote file's size when it holds less than the local file,
// else 0. A remote file as long or longer is a replace (or a skip), never resumed.
qint64 uploadOffset(qint64 remoteSize, qint64 localSize);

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

// --- retries ---

// A failure that a new session may well get past: the connection closed, reset, refused or
// timed out; the server's "421", "425", "426", "450" or "451"; any 5xx after which the server
// hung up (a session whose server process died). Another refusal of the file, a local error (a
// full disk) or a broken protocol is final.
bool isTransient(const Failure& failure);

// The wait before retry `retry` (1, 2, 3): base, twice, four times.
int retryDelayMs(int retry, int baseMs);

// --- log lines ---

// "195.3 KB": binary units, one decimal ("512 bytes" below 1 KB).
QString formatOffset(qint64 bytes);
// "Resuming game.xbe at 195.3 KB"
QString resumingLine(const QString& name, qint64 offset);
// "Connection lost at E/Games/x.xbe; retry 1 of 3 in 1 s"
QString retryLine(const QString& shownPath, int retry, int tries, int delayMs);

} // namespace Resume
