// Reply assembly of both FTP clients: the command client's FtpReplyAssembler and the shared
// RFC 959 rules (multi-line replies, code, size announced for a transfer).
//
// Input: one byte, then the rest. With its low bit clear the rest is what a server sent on the
// control connection, cut into lines at LF as the clients read it. With it set the rest builds
// a multi-line reply and a "150 ... (N bytes)" line, whose code and size must come out.

#include "fuzz_check.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/command_ftp_client.h"
#include "ftp/ftp_wire.h"
#include "ftp/reply_text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>

namespace {

bool stripped(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// The lines as both clients take them off the wire: up to and with the LF, no longer than the
// clients accept.
QList<QByteArray> linesOf(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0 || end - start > CommandFtpClient::MaxLineLength)
            return lines;
        lines.append(bytes.mid(start, end + 1 - start));
        start = end + 1;
    }
}

void checkCommandReply(const QByteArray& line, FtpReplyAssembler& reply)
{
    QByteArray raw = line;
    raw.chop(1);  // the client's reader drops the LF
    const bool complete = reply.addLine(raw);
    FUZZ_CHECK(complete == reply.complete());
    FUZZ_CHECK(reply.code() >= 0 && reply.code() <= 999);
    const QByteArray text = reply.text().toLatin1();
    if (!text.isEmpty()) {
        FUZZ_CHECK(!stripped(text.front()) && !stripped(text.back()));
        FUZZ_CHECK(raw.contains(text) || !complete);
    }
}

void checkWire(const QByteArray& bytes)
{
    const QList<QByteArray> lines = linesOf(bytes);

    FtpReplyAssembler commandReply;
    for (const QByteArray& line : lines)
        checkCommandReply(line, commandReply);

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& first = lines[i];
        // -1 marks a line that is no reply.
        const int code = BrowsingFtpClient::replyCode(first);
        FUZZ_CHECK(code == -1 || (code >= 0 && code <= 999));
        if (FtpWire::opensMultiLineReply(first))
            while (i + 1 < lines.size() && !FtpWire::endsReply(first, lines[i + 1]))
                ++i;
        if (i + 1 < lines.size() && FtpWire::opensMultiLineReply(first))
            ++i;
        FUZZ_CHECK(BrowsingFtpClient::announcedSize(QString::fromLatin1(lines[i])) >= 0);
        // The directory of a PWD reply comes from inside the line and never holds its end.
        const QString line = QString::fromLatin1(lines[i]);
        const QString path = ReplyText::quotedPath(line);
        FUZZ_CHECK(path.size() < line.size() && !path.contains(u'\n'));
        FUZZ_CHECK(line.contains(u'"') || path.isEmpty());
    }
}

QByteArray digits(int code)
{
    return QByteArray::number(code).rightJustified(3, '0');
}

void checkBuilt(FuzzedDataProvider& input)
{
    const int code = input.ConsumeIntegralInRange(100, 599);
    const QByteArray number = digits(code);

    // "NNN-" opens a multi-line reply; lines in between neither start with "NNN " nor are
    // shorter than four characters; "NNN text" ends it.
    FtpReplyAssembler commandReply;
    QByteArray browsingFirst = number + '-' + QByteArray::fromStdString(input.ConsumeRandomLengthString(40));
    browsingFirst.replace('\n', ' ');
    FUZZ_CHECK(!commandReply.addLine(browsingFirst));
    FUZZ_CHECK(FtpWire::opensMultiLineReply(browsingFirst + "\r\n"));
    const int middle = input.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < middle; ++k) {
        QByteArray text = QByteArray::fromStdString(input.ConsumeRandomLengthString(40));
        text.replace('\n', ' ').replace('\r', ' ');
        const QByteArray line = ' ' + number + "-x" + text;
        FUZZ_CHECK(!commandReply.addLine(line));
        FUZZ_CHECK(!FtpWire::endsReply(browsingFirst, line + "\r\n"));
    }
    const QByteArray last = number + " end";
    FUZZ_CHECK(commandReply.addLine(last + "\r"));
    FUZZ_CHECK(commandReply.code() == code);
    FUZZ_CHECK(commandReply.text() == QString::fromLatin1(last));
    FUZZ_CHECK(FtpWire::endsReply(browsingFirst, last + "\r\n"));
    FUZZ_CHECK(BrowsingFtpClient::replyCode(browsingFirst) == code);

    // The size a transfer's reply announces, whatever name precedes it.
    const qint64 size = input.ConsumeIntegralInRange<qint64>(0, std::numeric_limits<qint64>::max());
    const std::vector<char> rest = input.ConsumeRemainingBytes<char>();
    QString name = QString::fromLatin1(rest.data(), qsizetype(rest.size()));
    // Whether the file came whole is judged by the size stated last, whatever the name holds.
    FUZZ_CHECK(ReplyText::announcedBytes(QStringLiteral("150 Opening BINARY mode data connection for ") + name
                                         + QStringLiteral(" (") + QString::number(size) + QStringLiteral(" bytes).\r\n"))
               == size);
    // The bar's total takes the digits before the first "BYTE", so there the name must hold none.
    while (name.contains(QLatin1String("byte"), Qt::CaseInsensitive))
        name.remove(QLatin1String("byte"), Qt::CaseInsensitive);
    const QString announcement = QStringLiteral("150 Opening BINARY mode data connection for ") + name
                                 + QStringLiteral(" (") + QString::number(size) + QStringLiteral(" bytes).\r\n");
    FUZZ_CHECK(BrowsingFtpClient::announcedSize(announcement) == size);
    FUZZ_CHECK(BrowsingFtpClient::replyCode(announcement.toLatin1()) == 150);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        FuzzedDataProvider input(data + 1, size - 1);
        checkBuilt(input);
    } else {
        checkWire(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    }
    return 0;
}
