#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QWebEngineView;

// The embedded web views of the program.
namespace WebView {

// Process set-up the web engine needs before the application object exists.
void prepareProcess();

// The URL a typed address stands for: text without a scheme is an http URL (never a local
// file). Only http and https are accepted; anything else, or a URL without a host, throws
// Failure, as the view refuses it at once.
QUrl pageUrl(const QString& text);

} // namespace WebView

// A visible web view. The browser engine behind it is started only by the first navigation, so
// a window holding one costs no more than an empty widget until a page is asked for. The page
// then shows, scrolls and follows its own links inside the view (pages it opens in new windows
// come here too); it stays while the window is hidden.
class PageView : public QWidget
{
    Q_OBJECT
public:
    PageView(const QString& name, QWidget* parent);

    // Starts loading and returns at once; loading again reloads afresh. Throws Failure when
    // the address is refused (see WebView::pageUrl), leaving the page shown unchanged.
    void navigate(const QString& text);

    // The engine view, or null before the first navigation.
    QWebEngineView* engineView() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWebEngineView* m_view = nullptr;
};
