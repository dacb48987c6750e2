#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

// The embedded web views of the program.
namespace WebView {

// Process set-up the web engine needs before the application object exists.
void prepareProcess();

// The web-engine module is looked for beside the executable (the build tree), then in
// ../lib/quorvane-remote from it (an installed program). A program run from elsewhere, a test,
// names the file here before the first navigation.
void setEngineModule(const QString& file);

// The URL a typed address stands for: text without a scheme is an http URL (never a local
// file), and a scheme counts only with "://" after it, so "name:port/page" stays a host and
// port. An invalid URL, or one whose scheme is not http or https, throws Failure; `use` ends
// the refusal's text ("shown", "requested").
QUrl httpUrl(const QString& text, const QString& use);

// httpUrl() for the visible views, which also refuse a URL without a host.
QUrl pageUrl(const QString& text);

} // namespace WebView

// A visible web view. The browser engine behind it is loaded and started only by the first
// navigation, so a window holding one costs no more than an empty widget until a page is asked
// for. The page then shows, scrolls and follows its own links inside the view (pages it opens
// in new windows come here too); it stays while the window is hidden.
class PageView : public QWidget
{
    Q_OBJECT
public:
    PageView(const QString& name, QWidget* parent);

    // Starts loading and returns at once; loading again reloads afresh. Throws Failure when
    // the address is refused (see WebView::pageUrl), leaving the page shown unchanged, and
    // when the web engine cannot be loaded.
    void navigate(const QString& text);

    // The engine view (a QWebEngineView), or null before the first navigation.
    QWidget* engineView() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_view = nullptr;
};
