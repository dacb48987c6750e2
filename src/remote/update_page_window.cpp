#include "remote/update_page_window.h"

UpdatePageWindow* Form10 = nullptr;

static WindowSpec windowSpec()
{
    return WindowSpec{QStringLiteral("Form10"), QStringLiteral("Check for Updates"), QSize(674, 467),
                      TitleButtons{false, false, false, true}, false, std::nullopt};
}

UpdatePageWindow::UpdatePageWindow(QWidget* parent)
    : SkinnedWindow(windowSpec(), parent)
{
}
