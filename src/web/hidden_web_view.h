#pragma once

#include <QNetworkAccessManager>
#include <QUrl>
#include <QWidget>

#include <functional>

// A web view that is never seen: navigating sends one HTTP GET for the page and returns at
// once. The answer is read by nobody; each request is cleaned up when it is done.
class HiddenWebView : public QWidget
{
    Q_OBJECT
public:
    HiddenWebView(const QString& name, QWidget* parent);
    // Requests still under way end with the view, their handlers no longer run.
    ~HiddenWebView() override;

    // Starts the request and returns. Throws Failure when the text cannot be requested at all
    // (see requestUrl); nothing is sent then. `reached`, when given, is called once: true as
    // soon as the console took the connection (what it answers, if anything, is not awaited),
    // false when nothing took it (refused, no such host, the time limit passed).
    void navigate(const QString& text, std::function<void(bool reached)> reached = {});

    // "192.168.1.20:80": the host and port a request for the URL goes to.
    static QString hostAndPort(const QUrl& url);

    // The URL typed text stands for: text without a scheme is an http URL whose host part is
    // the start of the text, so it is never taken for a local file. The text is kept as typed,
    // an empty host included (that request simply fails on the wire). Throws Failure for text
    // that makes no valid URL and for schemes other than http and https.
    static QUrl requestUrl(const QString& text);

    // What goes out for a plain http URL: the request line carries the path exactly as built.
    static QByteArray plainRequest(const QUrl& url);

    // How many requests are still under way.
    int pendingRequests() const { return m_pending; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void sendPlain(const QUrl& url, std::function<void(bool)> reached);
    void sendSecure(const QUrl& url, std::function<void(bool)> reached);

    QNetworkAccessManager m_manager;
    int m_pending = 0;
};
