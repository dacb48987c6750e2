#include "about/about_window.h"

AboutWindow* Form6 = nullptr;

static WindowSpec windowSpec()
{
    return WindowSpec{QStringLiteral("Form6"), QStringLiteral("About Quorvane Remote"), QSize(498, 327),
                      TitleButtons{false, false, false, true}, false, std::nullopt};
}

AboutWindow::AboutWindow(QWidget* parent)
    : SkinnedWindow(windowSpec(), parent)
{
}
