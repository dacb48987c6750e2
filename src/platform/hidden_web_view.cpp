#include "platform/hidden_web_view.h"

#include "platform/failure.h"

#include <QContextMenuEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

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

QUrl HiddenWebView::requestUrl(const QString& text)
{
    // "name:port/page" is a host and port, so a scheme counts only with "://" after it.
    static const QRegularExpression withScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QString full = withScheme.match(text).hasMatch() ? text : QStringLiteral("http://") + text;
    const QUrl url(full);
    if (!url.isValid())
        throw Failure(QStringLiteral("Invalid address \"%1\": %2").arg(text, url.errorString()));
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw Failure(QStringLiteral("Unsupported address \"%1\": only http and https pages can be requested").arg(text));
    return url;
}

void HiddenWebView::navigate(const QString& text)
{
    QNetworkRequest request(requestUrl(text));
    request.setTransferTimeout(RequestTimeoutMs);
    QNetworkReply* reply = m_manager.get(request);
    ++m_pending;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        --m_pending;
        reply->deleteLater();
    });
}

void HiddenWebView::contextMenuEvent(QContextMenuEvent* event)
{
    // The view has no menu of its own and offers none of its window's either.
    event->accept();
}
