// The web-engine module: the only code that links Qt WebEngine, loaded by PageView on its first
// navigation.
#include "web/page_engine.h"

#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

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

class WebEngineModule : public QObject, public PageEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PageEngine_iid)
    Q_INTERFACES(PageEngine)

public:
    QWidget* createView(QWidget* parent) override
    {
        auto* view = new QWebEngineView(parent);
        view->setPage(new InViewPage(sharedProfile(), view));
        return view;
    }

    void load(QWidget* view, const QUrl& url) override { static_cast<QWebEngineView*>(view)->load(url); }
};

#include "web_engine_module.moc"
