// The resume decisions of both kinds of transfer: what a part file records and reads back, when
// a download or an upload goes on where it stopped, and whether what arrived is the whole file.
// Whatever the numbers and texts, a resume goes on only onto the same file, never past its end,
// and a transfer judged whole has the file's size.
//
// Input: one byte choosing the decision, then the values it is given.

#include "fuzz_check.h"
#include "ftp/resume.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <cstdlib>
#include <limits>
#include <optional>

namespace {

QString text(FuzzedDataProvider& input, size_t max = 40)
{
    const std::string bytes = input.ConsumeRandomLengthString(max);
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// Sizes as a record keeps them: -1 for "not answered", else up to 18 digits.
qint64 recordedSize(FuzzedDataProvider& input)
{
    return input.ConsumeIntegralInRange<qint64>(-1, 999'999'999'999'999'999);
}

Resume::Origin origin(FuzzedDataProvider& input)
{
    Resume::Origin o;
    o.address = text(input);
    o.user = text(input);
    o.path = text(input);
    o.size = recordedSize(input);
    o.modified = text(input, 20);
    return o;
}

// Often the same origin as `base`, sometimes one field apart.
Resume::Origin nearby(FuzzedDataProvider& input, const Resume::Origin& base)
{
    Resume::Origin o = base;
    switch (input.ConsumeIntegralInRange(0, 5)) {
    case 0: o.address = text(input); break;
    case 1: o.user = text(input); break;
    case 2: o.path = text(input); break;
    case 3: o.size = recordedSize(input); break;
    case 4: o.modified = text(input, 20); break;
    default: break;
    }
    return o;
}

void checkOrigin(FuzzedDataProvider& input)
{
    const Resume::Origin o = origin(input);
    const std::optional<Resume::Origin> back = Resume::decodeOrigin(Resume::encodeOrigin(o));
    FUZZ_CHECK(back && *back == o);
    // Whatever else a part's record holds, what it reads as is what it would be written as.
    const std::string raw = input.ConsumeRemainingBytesAsString();
    if (const std::optional<Resume::Origin> read = Resume::decodeOrigin(QByteArrayView(raw.data(), qsizetype(raw.size())))) {
        const std::optional<Resume::Origin> again = Resume::decodeOrigin(Resume::encodeOrigin(*read));
        FUZZ_CHECK(again && *again == *read);
    }
}

void checkDownloadPlan(FuzzedDataProvider& input)
{
    const qint64 partSize = input.ConsumeIntegralInRange<qint64>(-1, qint64(1) << 40);
    const bool ascii = input.ConsumeBool();
    const Resume::Origin now = origin(input);
    std::optional<Resume::Origin> recorded;
    if (input.ConsumeBool())
        recorded = nearby(input, now);
    const Resume::DownloadPlan plan = Resume::planDownload(partSize, ascii, recorded, now);
    if (plan == Resume::DownloadPlan{})
        return;
    // Going on: only a binary part of this very file, no longer than the file, asked again
    // from the overlap before its end.
    FUZZ_CHECK(!ascii && recorded && Resume::sameOrigin(*recorded, now) && !now.path.isEmpty());
    FUZZ_CHECK(plan.resumeAt == partSize && plan.restAt == partSize - Resume::kOverlap && plan.restAt > 0);
    FUZZ_CHECK(now.size < 0 || partSize <= now.size);
}

void checkOverlap(FuzzedDataProvider& input)
{
    const std::string received = input.ConsumeRandomLengthString(64);
    const std::string atRest = input.ConsumeBool() ? received : input.ConsumeRandomLengthString(64);
    const std::string head = input.ConsumeBool() ? received : input.ConsumeRandomLengthString(64);
    const auto view = [](const std::string& s) { return QByteArrayView(s.data(), qsizetype(s.size())); };
    const Resume::Overlap judged = Resume::judgeOverlap(view(received), view(atRest), view(head));
    FUZZ_CHECK((judged == Resume::Overlap::Matches) == (received == atRest));
    FUZZ_CHECK(judged != Resume::Overlap::FromStart || received == head);
    FUZZ_CHECK(judged != Resume::Overlap::Other || (received != atRest && received != head));
}

void checkAnnounced(FuzzedDataProvider& input)
{
    // Up to 2^49 bytes: pure-ftpd's figure then has at most the 12 digits a reply is read with.
    const qint64 size = input.ConsumeIntegralInRange<qint64>(0, qint64(1) << 49);
    // pure-ftpd's kbytes to one decimal, and the usual "(N bytes)", after any name.
    const QString name = text(input);
    const Resume::Announced kbytes = Resume::announcedSize(
        QStringLiteral("150 ") + QString::number(double(size) / 1024.0, 'f', 1) + QStringLiteral(" kbytes to download"));
    FUZZ_CHECK(kbytes.bytes >= 0 && kbytes.slack >= 0);
    FUZZ_CHECK(std::llabs(kbytes.bytes - size) <= kbytes.slack);
    const Resume::Announced exact = Resume::announcedSize(QStringLiteral("150 Opening BINARY mode data connection for ") + name
                                                          + QStringLiteral(" (") + QString::number(size)
                                                          + QStringLiteral(" bytes)."));
    FUZZ_CHECK(exact == (Resume::Announced{size, 0}));
    const Resume::Announced any = Resume::announcedSize(text(input, 200));
    FUZZ_CHECK(any.bytes >= -1 && any.slack >= 0 && (any.bytes >= 0 || any.slack == 0));
}

void checkJudgeDownload(FuzzedDataProvider& input)
{
    const qint64 from = input.ConsumeIntegralInRange<qint64>(0, qint64(1) << 40);
    const qint64 received = input.ConsumeIntegralInRange<qint64>(0, qint64(1) << 40);
    const qint64 fileSize = input.ConsumeIntegralInRange<qint64>(-1, qint64(1) << 41);
    Resume::Announced announced;
    if (input.ConsumeBool())
        announced = {input.ConsumeIntegralInRange<qint64>(0, qint64(1) << 41), input.ConsumeIntegralInRange<qint64>(0, 512)};
    const bool whole = Resume::judgeDownload(from, received, fileSize, announced).isEmpty();
    // With SIZE the whole size decides, to the byte.
    if (fileSize >= 0) {
        FUZZ_CHECK(whole == (from + received == fileSize));
        return;
    }
    if (announced.bytes < 0) {
        FUZZ_CHECK(whole);  // nothing tells
        return;
    }
    // The announced size is the whole file or, after a resume, the rest.
    const auto near = [&](qint64 count) { return std::llabs(count - announced.bytes) <= announced.slack; };
    FUZZ_CHECK(whole == (near(from + received) || (from > 0 && near(received))));
}

// An upload goes on only after a cut of this very file, from what the console holds, and that
// no more than the cut can have left.
void checkUploadResume(FuzzedDataProvider& input)
{
    Resume::Cut now;
    now.address = text(input, 8);
    now.user = text(input, 8);
    now.directory = text(input, 8);
    now.remoteName = text(input, 8);
    now.localPath = text(input, 8);
    now.localSize = input.ConsumeIntegralInRange<qint64>(-1, qint64(1) << 40);
    now.localModified = input.ConsumeIntegral<qint64>();
    std::optional<Resume::Cut> cut;
    if (input.ConsumeBool()) {
        cut = now;
        switch (input.ConsumeIntegralInRange(0, 8)) {
        case 0: cut->address = text(input, 8); break;
        case 1: cut->directory = text(input, 8); break;
        case 2: cut->remoteName = text(input, 8); break;
        case 3: cut->localSize = input.ConsumeIntegralInRange<qint64>(-1, qint64(1) << 40); break;
        case 4: cut->localModified = input.ConsumeIntegral<qint64>(); break;
        default: break;
        }
        cut->from = input.ConsumeIntegralInRange<qint64>(0, qint64(1) << 40);
        cut->sent = input.ConsumeIntegralInRange<qint64>(0, qint64(1) << 40);
    }
    const qint64 remoteSize = input.ConsumeIntegralInRange<qint64>(-1, qint64(1) << 41);
    const qint64 at = Resume::uploadResumeAt(cut, now, remoteSize);
    FUZZ_CHECK(at == 0 || at == remoteSize);
    if (at > 0) {
        FUZZ_CHECK(cut && Resume::sameUpload(*cut, now) && !cut->directory.isEmpty());
        FUZZ_CHECK(at < now.localSize && at >= cut->from && at <= cut->sent);
    }

    // After the closing reply the console's size must be the file's, whenever it is known.
    const qint64 consoleSize = input.ConsumeIntegralInRange<qint64>(-1, qint64(1) << 41);
    const bool complete = Resume::judgeUpload(now.remoteName, consoleSize, now.localSize).isEmpty();
    FUZZ_CHECK(complete == (consoleSize < 0 || consoleSize == now.localSize));

    // The ways an upload is stored end, each tried once.
    Resume::UploadStep step = Resume::firstUploadStep(at);
    int steps = 0;
    while (step != Resume::UploadStep::Failed) {
        FUZZ_CHECK(++steps <= 3);
        step = Resume::afterRefusal(step);
    }
}

void checkReplies(FuzzedDataProvider& input)
{
    const int code = input.ConsumeIntegralInRange(0, 999);
    const qint64 size = input.ConsumeIntegralInRange<qint64>(0, 999'999'999'999'999'999);
    FUZZ_CHECK(Resume::sizeFromReply(213, QStringLiteral("213 ") + QString::number(size) + QStringLiteral("\r\n")) == size);
    const QString line = text(input, 60);
    const qint64 any = Resume::sizeFromReply(code, line);
    FUZZ_CHECK(any >= -1 && (code == 213 || any == -1));
    const QString stamp = Resume::modifiedFromReply(code, line);
    FUZZ_CHECK(stamp.isEmpty() || (code == 213 && stamp.size() >= 14 && line.contains(stamp)));

    // Offsets in the log read below 1024 of their unit.
    const qint64 bytes = input.ConsumeIntegralInRange<qint64>(0, std::numeric_limits<qint64>::max());
    const QString shown = Resume::formatOffset(bytes);
    if (bytes >= 1024 && bytes < (qint64(1) << 50)) {
        const double figure = shown.section(QLatin1Char(' '), 0, 0).toDouble();
        FUZZ_CHECK(figure >= 1.0 && figure < 1024.0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange(0, 6)) {
    case 0: checkOrigin(input); break;
    case 1: checkDownloadPlan(input); break;
    case 2: checkOverlap(input); break;
    case 3: checkAnnounced(input); break;
    case 4: checkJudgeDownload(input); break;
    case 5: checkUploadResume(input); break;
    default: checkReplies(input); break;
    }
    return 0;
}
