#pragma once

#include <QMenu>

// A popup menu in the skin: 21-pixel items on white beside a grey bar along the left, the
// highlighted item in the skin's blue with white text.
class SuiPopupMenu : public QMenu
{
    Q_OBJECT
public:
    static constexpr int ItemHeight = 21;
    static constexpr int BarWidth = 26;

    SuiPopupMenu(const QString& name, QWidget* parent);

    // Adds an item whose objectName is the item's instance name.
    QAction* addItem(const QString& name, const QString& caption);
    QAction* item(const QString& name) const;
};
