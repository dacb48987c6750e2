#include "tools/ini_editor_window.h"

IniEditorWindow* Form7 = nullptr;

static WindowSpec windowSpec()
{
    return WindowSpec{QStringLiteral("Form7"), QStringLiteral("Edit EvoX INI"), QSize(575, 363),
                      TitleButtons{false, false, false, true}, false, std::nullopt};
}

IniEditorWindow::IniEditorWindow(QWidget* parent)
    : SkinnedWindow(windowSpec(), parent)
{
}
