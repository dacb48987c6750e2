// The baseline of the start-up benchmark: nine empty frameless windows of the program's sizes,
// created hidden and owned by the first, which alone is shown; built with and without the web
// engine linked, and without it but with Qt asked for shared OpenGL contexts.
#include <QApplication>
#include <QWidget>

#ifdef BASELINE_WITH_WEBENGINE
#include <QWebEngineView>
#endif

int main(int argc, char** argv)
{
#ifdef BASELINE_SHARE_CONTEXTS
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
#ifdef BASELINE_WITH_WEBENGINE
    // Keep the library linked even where the linker drops unreferenced ones.
    const void* volatile keep = &QWebEngineView::staticMetaObject;
    (void)keep;
#endif
    QApplication app(argc, argv);
    const QSize sizes[] = {{370, 355}, {458, 364}, {585, 368}, {585, 389}, {498, 327},
                           {575, 363}, {583, 397}, {274, 172}, {674, 467}};
    QList<QWidget*> windows;
    for (int i = 0; i < 9; ++i) {
        auto* w = new QWidget(windows.isEmpty() ? nullptr : windows.first(), Qt::Window | Qt::FramelessWindowHint);
        w->setObjectName(i == 0 ? QStringLiteral("Form1") : QStringLiteral("Window%1").arg(i + 1));
        w->resize(sizes[i]);
        windows << w;
    }
    windows.first()->show();
    const int code = app.exec();
    delete windows.first();
    return code;
}
