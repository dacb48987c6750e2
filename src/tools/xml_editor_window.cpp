#include "tools/xml_editor_window.h"

XmlEditorWindow* Form8 = nullptr;

static WindowSpec windowSpec()
{
    return WindowSpec{QStringLiteral("Form8"), QStringLiteral("Edit neXgen XML"), QSize(583, 397),
                      TitleButtons{true, true, true, true}, true, QPoint(375, 303)};
}

XmlEditorWindow::XmlEditorWindow(QWidget* parent)
    : SkinnedWindow(windowSpec(), parent)
{
}
