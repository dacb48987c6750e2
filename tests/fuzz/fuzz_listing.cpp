// The listing-line parse of the browsing client and the file-manager windows' name recovery.
//
// Input: one byte, then the rest. With its low bit clear the rest is one listing line as it
// comes off the wire (Latin-1); the parse must agree with a plain split at runs of blanks, and
// the recovered name is the end of the line. With it set the rest builds a line of eight fields
// and a name, and the recovery must give that name back with its blanks.

#include "fuzz_check.h"
#include "ftp/browsing_ftp_client.h"
#include "ftp/listing_parser.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QStringList>

namespace {

// Fields at runs of blanks: a leading blank gives an empty first field, a trailing one an empty
// last field.
QStringList fieldsOf(const QString& line)
{
    QStringList fields{QString()};
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != u' ') {
            fields.last() += line[i];
            continue;
        }
        while (i + 1 < line.size() && line[i + 1] == u' ')
            ++i;
        fields.append(QString());
    }
    return fields;
}

void checkRawLine(const QString& line)
{
    const std::optional<TFTPDirectoryEntry> entry = BrowsingFtpClient::parseListingLine(line);
    const QStringList fields = fieldsOf(line);
    FUZZ_CHECK(entry.has_value() == (fields.size() >= 8));
    const QString recovered = Listing::recoverName(line);
    FUZZ_CHECK(line.endsWith(recovered));
    // The name column is the line's end, never empty, after a size field of the line.
    if (const std::optional<Listing::Columns> columns = Listing::nameColumn(line)) {
        FUZZ_CHECK(!columns->name.isEmpty() && line.endsWith(columns->name));
        FUZZ_CHECK(fields.contains(columns->size));
    }
    if (!entry)
        return;
    FUZZ_CHECK(entry->attributes == fields.first());
    FUZZ_CHECK(entry->name == fields.last());
    FUZZ_CHECK(entry->size == fields[fields.size() - 5]);
    TFTPDirectoryEntry shown = *entry;
    Listing::recoverEntry(line, shown);
    FUZZ_CHECK(shown.name == recovered);
    FUZZ_CHECK(shown.size == entry->size || fields.contains(shown.size));
    Listing::isShown(shown);
}

void checkBuiltLine(FuzzedDataProvider& input)
{
    QStringList fields;
    QString line;
    bool plainBlanks = true;
    for (int i = 0; i < 8; ++i) {
        QString field;
        for (char c : input.ConsumeRandomLengthString(16)) {
            if (static_cast<unsigned char>(c) > 0x20)
                field += QChar(static_cast<unsigned char>(c));
        }
        if (field.isEmpty())
            field = QStringLiteral("x");
        fields.append(field);
        line += field;
        // One blank, then any run of blanks and control characters.
        line += u' ';
        const int more = input.ConsumeIntegralInRange(0, 3);
        for (int k = 0; k < more; ++k) {
            const char c = input.ConsumeIntegralInRange<char>(0, 0x20);
            plainBlanks = plainBlanks && c == ' ';
            line += QChar(c);
        }
    }
    const std::vector<char> rest = input.ConsumeRemainingBytes<char>();
    QString name = QString::fromLatin1(rest.data(), qsizetype(rest.size()));
    while (!name.isEmpty() && name.front().unicode() <= 0x20)
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("name");
    line += name;

    FUZZ_CHECK(Listing::recoverName(line) == name);
    const std::optional<TFTPDirectoryEntry> entry = BrowsingFtpClient::parseListingLine(line);
    FUZZ_CHECK(entry.has_value());
    FUZZ_CHECK(entry->attributes == fields.first());
    TFTPDirectoryEntry shown = *entry;
    Listing::recoverEntry(line, shown);
    FUZZ_CHECK(shown.name == name);
    // A name of several words on a line of blanks only still shows the size column.
    if (plainBlanks && name.split(u' ', Qt::SkipEmptyParts).size() >= 2)
        FUZZ_CHECK(shown.size == fields[4]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        FuzzedDataProvider input(data + 1, size - 1);
        checkBuiltLine(input);
    } else {
        checkRawLine(QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    }
    return 0;
}
