#pragma once

#include <QString>

// A console address as typed in an address field, split into host and port: "192.168.1.20",
// "192.168.1.20:2121", "[::1]:2121", "[::1]". Without a port, or with text after the last ":"
// that is no port (1 to 65535), the whole text stays the host, so a bare IPv6 address and a
// mistyped port reach the host lookup as typed and are reported there. Blanks around the
// address (a field filled by pasting) are no part of it.
struct HostPort {
    QString host;
    quint16 port = 0;
    bool operator==(const HostPort&) const = default;
};

inline HostPort splitHostPort(const QString& typed, quint16 defaultPort)
{
    const QString text = typed.trimmed();
    const auto portOf = [](QStringView digits) -> int {
        if (digits.isEmpty() || digits.size() > 5)
            return 0;
        int value = 0;
        for (QChar c : digits) {
            if (c < u'0' || c > u'9')
                return 0;
            value = value * 10 + (c.unicode() - u'0');
        }
        return value <= 65535 ? value : 0;
    };
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close > 0) {
            const QStringView rest = QStringView(text).sliced(close + 1);
            if (rest.isEmpty())
                return {text.mid(1, close - 1), defaultPort};
            if (rest.startsWith(u':')) {
                if (const int port = portOf(rest.sliced(1)))
                    return {text.mid(1, close - 1), quint16(port)};
            }
        }
        return {text, defaultPort};
    }
    const qsizetype colon = text.indexOf(u':');
    if (colon >= 0 && colon == text.lastIndexOf(u':')) {
        if (const int port = portOf(QStringView(text).sliced(colon + 1)))
            return {text.left(colon), quint16(port)};
    }
    return {text, defaultPort};
}
