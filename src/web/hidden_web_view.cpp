#include "web/hidden_web_view.h"

#include "platform/failure.h"
#include "web/web_view.h"

#include <QContextMenuEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {
// A console that never answers would otherwise keep its request open for good.
constexpr int RequestTimeoutMs = 30000;
} // namespace

HiddenWebView::HiddenWebView(const QString& name, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(name);
    setAccessibleName(name);
}

HiddenWebView::~HiddenWebView()
{
    // A socket closed by QObject's child clean-up, or a reply by the manager's, still signals
    // its handlers, which would then run on a view that is half gone.
    const auto sockets = findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets) {
        socket->disconnect();
        delete socket;
    }
    const auto replies = m_manager.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->disconnect(this);
}

QUrl HiddenWebView::requestUrl(const QString& text)
{
    // A hostless address is still requested: the command logs its line all the same.
    return WebView::httpUrl(text, QStringLiteral("requested"));
}

void HiddenWebView::navigate(const QString& text, std::function<void(bool reached)> reached)
{
    const QUrl url = requestUrl(text);
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
        sendPlain(url, std::move(reached));
    else
        sendSecure(url, std::move(reached));
}

QString HiddenWebView::hostAndPort(const QUrl& url)
{
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QString host = url.host();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(url.port(secure ? 443 : 80));
}

// Plain http goes out on a connection of its own, so the request line carries the path exactly
// as it was built: QNetworkAccessManager would fold an address's trailing "/" and the page's
// leading one into a single "/".
QByteArray HiddenWebView::plainRequest(const QUrl& url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

// The answer is read and dropped.
void HiddenWebView::sendPlain(const QUrl& url, std::function<void(bool)> reached)
{
    const QByteArray request = plainRequest(url);
    auto* socket = new QTcpSocket(this);
    ++m_pending;
    auto finished = std::make_shared<bool>(false);
    // Told once: on the connection, or on the end of a request that never had one.
    auto tell = std::make_shared<std::function<void(bool)>>(std::move(reached));
    auto finish = [this, socket, finished, tell] {
        if (std::exchange(*finished, true))
            return;
        --m_pending;
        socket->abort();
        socket->deleteLater();
        if (auto told = std::exchange(*tell, nullptr))
            told(false);
    };
    connect(socket, &QTcpSocket::connected, socket, [socket, request, tell] {
        socket->write(request);
        if (auto told = std::exchange(*tell, nullptr))
            told(true);
    });
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, finish);
    connect(socket, &QTcpSocket::errorOccurred, socket, finish);
    QTimer::singleShot(RequestTimeoutMs, socket, finish);
    socket->connectToHost(url.host(), quint16(url.port(80)));
}

void HiddenWebView::sendSecure(const QUrl& url, std::function<void(bool)> reached)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(RequestTimeoutMs);
    QNetworkReply* reply = m_manager.get(request);
    ++m_pending;
    connect(reply, &QNetworkReply::finished, this, [this, reply, reached] {
        --m_pending;
        reply->deleteLater();
        if (!reached)
            return;
        switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            reached(false);
            break;
        default:
            reached(true);
        }
    });
}

void HiddenWebView::contextMenuEvent(QContextMenuEvent* event)
{
    // The view has no menu of its own and offers none of its window's either.
    event->accept();
}
