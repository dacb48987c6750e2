#pragma once

#include <QString>
#include <QStringView>

#include <initializer_list>

// What both FTP clients read out of, or keep out of, a server's reply text.
namespace ReplyText {

// The size of the file a transfer reply announces, for judging whether all of it arrived:
// the last "N bytes" (or "N byte") in the line, any letter case, so a file name such as
// "4096 bytes.bin" or a "BYTE mode" ahead of "(1000 bytes)" does not stand in for the size.
// -1 when the line names none; the largest qint64 when the number does not fit.
qint64 announcedBytes(QStringView line);

// The directory of a "257" reply: the text from the first double quote to the last one on the
// line, with each doubled quote ("") read as one. RFC 959 doubles a quote inside the path and
// leaves the rest of the line to commentary; some servers do not double, and ending at the
// last quote reads both kinds right. Empty without a quote; without a second one, the rest of
// the line.
QString quotedPath(QStringView line);

// Where bytes are counted one for one (a binary type), a download is whole only with exactly
// the announced size: what a failed one reports, or "" when it is whole or nothing was announced.
QString sizeMismatch(qint64 received, qint64 announced);

// A run of decimal digits as a number; the largest qint64 when it does not fit.
qint64 decimal(QStringView digits);

// The text with every secret of 4 characters or more replaced by "****". Shorter ones are
// left alone: masking them would mangle ordinary words.
QString masked(QString text, std::initializer_list<QStringView> secrets);

} // namespace ReplyText
