#pragma once

#include <QtPlugin>
#include <QUrl>

class QWidget;

// What the web-engine module offers the page views. The module is the only part of the program
// that links the browser engine; it is loaded on the first navigation, so a run that never
// shows a page pays nothing for it.
class PageEngine
{
public:
    virtual ~PageEngine() = default;

    // A new engine view (a QWebEngineView) as a child of `parent`, showing nothing yet. Its
    // page keeps links inside the view, pages it opens in new windows included, and shares
    // one profile with every other view: nothing kept on disk, no HTTP cache.
    virtual QWidget* createView(QWidget* parent) = 0;

    // Loads `url` into a view made by createView().
    virtual void load(QWidget* view, const QUrl& url) = 0;
};

#define PageEngine_iid "org.quorvane.Remote.PageEngine/1"
Q_DECLARE_INTERFACE(PageEngine, PageEngine_iid)
