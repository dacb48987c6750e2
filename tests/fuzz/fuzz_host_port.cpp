// The console address as typed, split into host and port for both FTP clients. Whatever is
// typed: the host comes from the text, a port is taken only as the digits it was typed with,
// blanks around the address change nothing, and a host and port joined as a user types them
// split back into the same two.
//
// Input: one byte; with its low bit clear the rest is the typed text (UTF-8). With it set, a
// default port, a port and a host are built from the rest and joined.

#include "fuzz_check.h"
#include "platform/host_port.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

namespace {

void checkTyped(const QString& typed, quint16 defaultPort)
{
    const HostPort split = splitHostPort(typed, defaultPort);
    const QString text = typed.trimmed();
    FUZZ_CHECK(text.contains(split.host));
    FUZZ_CHECK(split == splitHostPort(text, defaultPort));
    FUZZ_CHECK(split == splitHostPort(QStringLiteral(" \t") + typed + QStringLiteral(" \r\n"), defaultPort));
    if (split.host == text || text == QStringLiteral("[") + split.host + QStringLiteral("]")) {
        FUZZ_CHECK(split.port == defaultPort);  // no port typed
        return;
    }
    // A port was typed: the text ends with it, after a ":" that follows the host (or its
    // closing bracket).
    FUZZ_CHECK(split.port >= 1);
    const qsizetype colon = text.lastIndexOf(u':');
    FUZZ_CHECK(colon >= 0);
    const QStringView digits = QStringView(text).sliced(colon + 1);
    FUZZ_CHECK(digits.size() >= 1 && digits.size() <= 5);
    FUZZ_CHECK(digits.toInt() == split.port);
    const QStringView before = QStringView(text).first(colon);
    FUZZ_CHECK(before == split.host || before == QStringLiteral("[") + split.host + QStringLiteral("]"));
}

void checkJoined(FuzzedDataProvider& input)
{
    const quint16 defaultPort = input.ConsumeIntegralInRange<quint16>(1, 65535);
    const quint16 port = input.ConsumeIntegralInRange<quint16>(1, 65535);
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    QString host = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    host.remove(u'[').remove(u']');
    host = host.trimmed();
    const QString withPort = QStringLiteral(":") + QString::number(port);
    if (host.contains(u':')) {
        // An IPv6 address goes in brackets, with a port or without.
        FUZZ_CHECK(splitHostPort(u'[' + host + u']' + withPort, defaultPort) == (HostPort{host, port}));
        FUZZ_CHECK(splitHostPort(u'[' + host + u']', defaultPort) == (HostPort{host, defaultPort}));
        if (host.count(u':') >= 2)
            FUZZ_CHECK(splitHostPort(host, defaultPort) == (HostPort{host, defaultPort}));
    } else {
        FUZZ_CHECK(splitHostPort(host + withPort + u' ', defaultPort) == (HostPort{host, port}));
        FUZZ_CHECK(splitHostPort(host, defaultPort) == (HostPort{host, defaultPort}));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        FuzzedDataProvider input(data + 1, size - 1);
        checkJoined(input);
    } else {
        const QString typed = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
        checkTyped(typed, 21);
    }
    return 0;
}
