/*
 * Gives a popup menu its skin look by replacing the size, panel and item drawing of Qt's Fusion
 * style and passing other requests on to it. The menu installs its own style instance when it is
 * built; Qt then asks that style for metrics and item sizes during layout, and for the panel and
 * each item when painting. Measuring and painting share the bar width and the way an item's text
 * is split, so a change to one has to be matched in the other. Items are created and found again
 * by object name.
 */
#include "skin/popup_menu.h"

#include "skin/skin.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace {

// An item's text is its caption, then a tab and its key where it has one.
std::pair<QString, QString> split(const QString& text)
{
    // Only the first tab divides: "Open\tCtrl+O" gives "Open" and "Ctrl+O". Without a tab the
    // whole text is the caption and the key is empty.
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    return tab < 0 ? std::pair{text, QString()} : std::pair{text.left(tab), text.mid(tab + 1)};
}

class PopupMenuStyle : public QProxyStyle
{
public:
    PopupMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
        case PM_MenuPanelWidth:
            // Leaves room for the one-pixel outline drawn in drawPrimitive. The zero margins below
            // let the bar pieces painted by neighbouring items meet without gaps.
            return 1;
        case PM_MenuHMargin:
        case PM_MenuVMargin:
        case PM_MenuDesktopFrameWidth:
            return 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        if (type == CT_MenuItem) {
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            if (item && item->menuItemType == QStyleOptionMenuItem::Separator)
                return QSize(SuiPopupMenu::BarWidth + 32, 7);
            int textWidth = size.width();
            if (item) {
                const auto [caption, key] = split(item->text);
                // Measured afresh, replacing the width Qt passed in. A caption of 60 pixels and a
                // key of 40 give 60 + 24 + 40 = 124, and an item 26 + 8 + 124 + 24 = 182 wide.
                textWidth = item->fontMetrics.horizontalAdvance(caption);
                if (!key.isEmpty())
                    textWidth += 24 + item->fontMetrics.horizontalAdvance(key);
            }
            return QSize(SuiPopupMenu::BarWidth + 8 + textWidth + 24, SuiPopupMenu::ItemHeight);
        }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_PanelMenu || element == PE_FrameMenu) {
            const QRect r = option->rect;
            if (element == PE_PanelMenu) {
                painter->fillRect(r, Qt::white);
                // One pixel wider than an item's bar because items start inside the outline: in a
                // panel starting at 0 this covers columns 0 to 26, an item's bar 1 to 26.
                painter->fillRect(QRect(r.left(), r.top(), SuiPopupMenu::BarWidth + 1, r.height()), Skin::menuBarColour());
            }
            painter->setPen(QColor(0x66, 0x66, 0x66));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(r.adjusted(0, 0, -1, -1));
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QRect r = item->rect;
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            painter->fillRect(QRect(r.left(), r.top(), SuiPopupMenu::BarWidth, r.height()), Skin::menuBarColour());
            painter->fillRect(r.adjusted(SuiPopupMenu::BarWidth, 0, 0, 0), Qt::white);
            painter->setPen(QColor(0xA0, 0xA0, 0xA0));
            const int y = r.top() + r.height() / 2;
            painter->drawLine(r.left() + SuiPopupMenu::BarWidth + 4, y, r.right() - 4, y);
            return;
        }
        // A disabled item under the pointer keeps its plain background; its grey text is chosen
        // below.
        const bool highlighted = item->state & State_Selected && item->state & State_Enabled;
        if (highlighted) {
            painter->fillRect(r, Skin::highlightColour());
        } else {
            painter->fillRect(QRect(r.left(), r.top(), SuiPopupMenu::BarWidth, r.height()), Skin::menuBarColour());
            painter->fillRect(r.adjusted(SuiPopupMenu::BarWidth, 0, 0, 0), Qt::white);
        }
        QColor text = highlighted ? QColor(Qt::white) : QColor(Qt::black);
        if (!(item->state & State_Enabled))
            text = QColor(0x9A, 0x9A, 0x9A);
        painter->setPen(text);
        painter->setFont(item->font);
        // Caption and key share this rectangle, aligned to opposite sides; the gap included in
        // sizeFromContents keeps them apart.
        const QRect textRect = r.adjusted(SuiPopupMenu::BarWidth + 8, 0, -8, 0);
        const auto [caption, key] = split(item->text);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, caption);
        if (!key.isEmpty())
            painter->drawText(textRect, Qt::AlignRight | Qt::AlignVCenter, key);
        if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
            const int x = r.right() - 10;
            const int y = r.top() + r.height() / 2;
            // The arrow needs no pen, but the check mark below is drawn with the text pen, so the
            // painter's state is put back.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(text);
            painter->drawPolygon(QPolygon({QPoint(x, y - 4), QPoint(x + 4, y), QPoint(x, y + 4)}));
            painter->restore();
        }
        if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked)
            painter->drawText(QRect(r.left(), r.top(), SuiPopupMenu::BarWidth, r.height()), Qt::AlignCenter,
                              QString(QChar(0x2713)));
    }
};

} // namespace

SuiPopupMenu::SuiPopupMenu(const QString& name, QWidget* parent)
    : QMenu(parent)
{
    setObjectName(name);
    auto* style = new PopupMenuStyle();
    // setStyle() does not take ownership, so the menu becomes the parent and deletes the style
    // with itself.
    style->setParent(this);
    setStyle(style);
    setFont(Skin::dialogFont());
    setSeparatorsCollapsible(true);
}

QAction* SuiPopupMenu::addItem(const QString& name, const QString& caption)
{
    QAction* action = addAction(caption);
    action->setObjectName(name);
    return action;
}

QAction* SuiPopupMenu::item(const QString& name) const
{
    // Searches this menu's own actions, not those of submenus; with duplicate names the first one
    // added wins, and an unknown name gives null.
    for (QAction* action : actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}
