#include "skin/popup_menu.h"

#include "skin/skin.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace {

class PopupMenuStyle : public QProxyStyle
{
public:
    PopupMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
        case PM_MenuPanelWidth:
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
            const int textWidth = item ? item->fontMetrics.horizontalAdvance(item->text) : size.width();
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
        const QRect textRect = r.adjusted(SuiPopupMenu::BarWidth + 8, 0, -4, 0);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, item->text);
    }
};

} // namespace

SuiPopupMenu::SuiPopupMenu(const QString& name, QWidget* parent)
    : QMenu(parent)
{
    setObjectName(name);
    auto* style = new PopupMenuStyle();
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
    for (QAction* action : actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}
