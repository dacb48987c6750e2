#include "web/web_view.h"

#include "platform/failure.h"
#include "web/page_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPluginLoader>
#include <QRegularExpression>

#if QUORVANE_LATE_SHARE_CONTEXT
#include <QOpenGLContext>
#include <QtGui/private/qopenglcontext_p.h>
#endif

#include <utility>

#include <unistd.h>

namespace WebView {

void prepareProcess()
{
#if !QUORVANE_LATE_SHARE_CONTEXT
    // The web engine renders through contexts shared with the widgets; without the private
    // call that makes the shared one on first use, Qt has to be asked for it before the
    // application object exists (which loads OpenGL at start).
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif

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

QString& chosenModule()
{
    static QString file;
    return file;
}

// Before the engine is loaded, its contexts need a global one to share: the engine makes it
// itself only when it is linked into the program, and without it crashes on the first view.
// Made here, on first use, it costs the runs that never show a page nothing; where the
// private call is not available, prepareProcess() asks Qt for it at start instead.
void prepareRendering()
{
#if QUORVANE_LATE_SHARE_CONTEXT
    if (qt_gl_global_share_context())
        return;
    static QOpenGLContext* context = nullptr;
    context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
    // Not Qt::AA_ShareOpenGLContexts as well: the views render without it, and set now, after
    // the application object, Qt warns that it comes too late.
    qAddPostRoutine([] {
        qt_gl_set_global_share_context(nullptr);
        delete std::exchange(context, nullptr);
    });
#endif
}

// Loaded once and never unloaded: the engine's threads and helper processes outlive any view.
PageEngine* pageEngine()
{
    static PageEngine* engine = nullptr;
    if (engine)
        return engine;
    QStringList files;
    if (!chosenModule().isEmpty()) {
        files << chosenModule();
    } else {
        const QDir folder(QCoreApplication::applicationDirPath());
        files << folder.filePath(QStringLiteral(QUORVANE_WEB_ENGINE_FILE))
              << folder.filePath(QStringLiteral(QUORVANE_WEB_ENGINE_INSTALLED "/" QUORVANE_WEB_ENGINE_FILE));
    }
    QString error;
    for (const QString& file : std::as_const(files)) {
        if (!QFileInfo::exists(file))
            continue;
        prepareRendering();
        QPluginLoader loader(QFileInfo(file).absoluteFilePath());
        loader.setLoadHints(QLibrary::PreventUnloadHint);
        engine = qobject_cast<PageEngine*>(loader.instance());
        if (engine)
            return engine;
        error = loader.errorString();
        break;
    }
    if (error.isEmpty())
        error = QStringLiteral("%1 not found").arg(QDir::toNativeSeparators(QDir::cleanPath(files.last())));
    throw Failure(QStringLiteral("The web engine could not be loaded: %1").arg(error));
}

} // namespace

namespace WebView {

void setEngineModule(const QString& file)
{
    chosenModule() = file;
}

} // namespace WebView

PageView::PageView(const QString& name, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(name);
    setAccessibleName(name);
}

void PageView::navigate(const QString& text)
{
    const QUrl url = WebView::pageUrl(text);
    PageEngine* engine = pageEngine();
    if (!m_view) {
        m_view = engine->createView(this);
        m_view->setObjectName(objectName() + QStringLiteral("Engine"));
        m_view->setGeometry(rect());
        m_view->show();
    }
    engine->load(m_view, url);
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
