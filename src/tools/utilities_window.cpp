#include "tools/utilities_window.h"

UtilitiesWindow* Form9 = nullptr;

static WindowSpec windowSpec()
{
    return WindowSpec{QStringLiteral("Form9"), QStringLiteral("EvoX Utilities"), QSize(274, 172),
                      TitleButtons{false, false, false, true}, false, QPoint(223, 162)};
}

UtilitiesWindow::UtilitiesWindow(QWidget* parent)
    : SkinnedWindow(windowSpec(), parent)
{
}
