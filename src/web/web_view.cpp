#include "web/web_view.h"

#include "platform/failure.h"

#include <QCoreApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

namespace WebView {

void prepareProcess()
{
    // The web engine renders through contexts shared with the widgets; this has to be set
    // before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // Chromium refuses to start its sandbox as root. Users are not root, so only then is it
    // turned off, and whatever flags were given already are kept.
    if (geteuid() == 0) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.split(' ').contains("--no-sandbox")) {
            if (!flags.isEmpty())
                flags += ' ';
            flags += "--no-sandbox";
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        }
    }
}

QUrl httpUrl(const QString& text, const QString& use)
{
    static const QRegularExpression withScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QString full = withScheme.match(text).hasMatch() ? text : QStringLiteral("http://") + text;
    const QUrl url(full);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw Failure(QStringLiteral("Unsupported address \"%1\": only http and https pages can be %2").arg(text, use));
    if (!url.isValid())
        throw Failure(QStringLiteral("Invalid address \"%1\"").arg(text));
    return url;
}

QUrl pageUrl(const QString& text)
{
    const QUrl url = httpUrl(text, QStringLiteral("shown"));
    // Chromium would read "http:///log.html" as the host "log.html": a hostless address is
    // refused instead of being sent somewhere else.
    if (url.host().isEmpty())
        throw Failure(QStringLiteral("Invalid address \"%1\"").arg(text));
    return url;
}

} // namespace WebView

namespace {

// The engine's own profile, shared by every view: nothing kept on disk, and no HTTP cache, so
// loading a page again always fetches it afresh.
QWebEngineProfile* sharedProfile()
{
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    static const bool configured = [profile] {
        profile->setHttpCacheType(QWebEngineProfile::NoCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        return true;
    }();
    Q_UNUSED(configured);
    return profile;
}

// Stands in for a new window a page asks for: its first navigation goes to the page that
// asked, so links stay inside the view.
class RedirectingPage : public QWebEnginePage
{
public:
    explicit RedirectingPage(QWebEnginePage* target)
        : QWebEnginePage(target->profile(), target)
        , m_target(target)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (!m_done) {
            m_done = true;
            // Loaded from here the address escapes the engine's own checks, so a page cannot
            // open a local file this way.
            const QString scheme = url.scheme().toLower();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                m_target->load(url);
            deleteLater();
        }
        return false;
    }

private:
    QWebEnginePage* m_target;
    bool m_done = false;
};

class InViewPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return new RedirectingPage(this); }
};

} // namespace

PageView::PageView(const QString& name, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(name);
    setAccessibleName(name);
}

void PageView::navigate(const QString& text)
{
    const QUrl url = WebView::pageUrl(text);
    if (!m_view) {
        m_view = new QWebEngineView(this);
        m_view->setObjectName(objectName() + QStringLiteral("Engine"));
        m_view->setPage(new InViewPage(sharedProfile(), m_view));
        m_view->setGeometry(rect());
        m_view->show();
    }
    m_view->load(url);
}

void PageView::paintEvent(QPaintEvent*)
{
    // Blank until the first page, as an empty browser is.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

void PageView::resizeEvent(QResizeEvent* event)
{
    if (m_view)
        m_view->setGeometry(rect());
    QWidget::resizeEvent(event);
}
