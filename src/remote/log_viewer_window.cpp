#include "remote/log_viewer_window.h"

LogViewerWindow* Form2 = nullptr;

static WindowSpec windowSpec()
{
    return WindowSpec{QStringLiteral("Form2"), QStringLiteral("neXgen Log File"), QSize(458, 364),
                      TitleButtons{false, false, false, true}, false, std::nullopt};
}

LogViewerWindow::LogViewerWindow(QWidget* parent)
    : SkinnedWindow(windowSpec(), parent)
{
}
