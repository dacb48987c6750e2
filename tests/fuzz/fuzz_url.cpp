// A typed address into the URLs of the visible pages and of the hidden view's commands.
// Whatever is typed, what is accepted is an http or https URL, and no CR, LF, blank, other
// control character or NUL reaches the request line or the headers.
//
// Input: the typed text, UTF-8.

#include "fuzz_check.h"
#include "platform/failure.h"
#include "platform/host_port.h"
#include "web/hidden_web_view.h"
#include "web/web_view.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace {

bool clean(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

template<typename Make>
std::optional<QUrl> accepted(Make make)
{
    try {
        return make();
    } catch (const Failure& failure) {
        FUZZ_CHECK(!failure.message().isEmpty());
        return std::nullopt;
    }
}

void checkWebUrl(const QUrl& url)
{
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    // What the engine and the network access manager are given.
    FUZZ_CHECK(clean(url.toEncoded()));
}

// "GET <target> HTTP/1.1", "Host: <host>", then fixed lines only.
void checkPlainRequest(const QByteArray& request)
{
    const QByteArray tail = "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    FUZZ_CHECK(request.startsWith("GET ") && request.endsWith(tail));
    const qsizetype lineEnd = request.indexOf("\r\n");
    const QByteArray requestLine = request.left(lineEnd);
    FUZZ_CHECK(requestLine.endsWith(" HTTP/1.1"));
    const QByteArray target = requestLine.mid(4, requestLine.size() - 4 - 9);
    FUZZ_CHECK(!target.isEmpty() && clean(target));
    const QByteArray hostLine = request.mid(lineEnd + 2, request.size() - lineEnd - 2 - tail.size());
    FUZZ_CHECK(hostLine.startsWith("Host: "));
    FUZZ_CHECK(clean(hostLine.mid(6)));
}

// An address typed with a port reaches the pages at that port, as it reaches FTP: the split
// both FTP clients use and the page URL agree on it.
void checkPortAgrees(const QString& text, const QUrl& url)
{
    const HostPort split = splitHostPort(text, 80);
    FUZZ_CHECK(split.port != 0);
    // Blanks around the address are no part of it.
    const QString typed = text.trimmed();
    if (split.host == typed)
        return;  // no port typed
    FUZZ_CHECK(!split.host.contains(u':') || typed.startsWith(u'['));
    if (split.host.contains(u'/') || split.host.contains(u'@') || split.host.contains(u'?') || split.host.contains(u'#')
        || split.host.contains(u'\\'))
        return;
    FUZZ_CHECK(url.port(80) == split.port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const std::optional<QUrl> page = accepted([&] { return WebView::pageUrl(text); })) {
        checkWebUrl(*page);
        FUZZ_CHECK(!page->host().isEmpty());
        if (!text.contains(QLatin1String("://")))
            checkPortAgrees(text, *page);
    }

    if (const std::optional<QUrl> command = accepted([&] { return HiddenWebView::requestUrl(text); })) {
        checkWebUrl(*command);
        if (command->scheme() == QLatin1String("http"))
            checkPlainRequest(HiddenWebView::plainRequest(*command));
    }
    return 0;
}
