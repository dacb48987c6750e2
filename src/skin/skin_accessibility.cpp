/*
 * Gives screen readers the text the skinned controls paint themselves. Qt calls the factory,
 * skinAccessible(), with a class name and an object, and gets back an interface wrapped around
 * that widget. The interfaces keep no state of their own: they ask the widget at each query, so a
 * changed caption or position is read as it stands. What they don't answer themselves goes on to
 * QAccessibleWidget.
 */
#include "skin/skin_accessibility.h"

#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"

#include <QAccessibleWidget>

namespace {

class TitleBarAccessible : public QAccessibleWidget
{
public:
    explicit TitleBarAccessible(SkinnedTitleBar* bar) : QAccessibleWidget(bar, QAccessible::TitleBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<SkinnedTitleBar*>(widget())->caption();
        return QAccessibleWidget::text(t);
    }
};

// Qt's own progress-bar interface computes a percentage of its own (and divides by the range,
// which may be empty here); this one reads the caption the bar draws.
class ProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit ProgressBarAccessible(SuiProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt reaches the value methods only through this cast. It has to go through the value base
        // class before becoming void*, since with two bases that part lies at another address than
        // the object.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return bar()->caption();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return bar()->position(); }
    // Assistive tools may read the position but not move it.
    void setCurrentValue(const QVariant&) override {}
    // The numbers are the bar's own units, while the Value text is a percentage: at 50 in a range
    // of 0 to 200 they give 50 and "25%".
    QVariant maximumValue() const override { return bar()->max(); }
    QVariant minimumValue() const override { return bar()->min(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    SuiProgressBar* bar() const { return static_cast<SuiProgressBar*>(widget()); }
};

class UrlLabelAccessible : public QAccessibleWidget
{
public:
    explicit UrlLabelAccessible(SuiUrlLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the widget wins over the drawn text; QAccessibleWidget then
        // returns it below.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return label()->text();
        if (t == QAccessible::Value)
            return label()->target();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return QStringList(pressAction()) + QAccessibleWidget::actionNames(); }

    void doAction(const QString& action) override
    {
        // Pressing takes the same path as a click or the Enter key, so a blank target opens
        // nothing.
        if (action == pressAction())
            label()->activate();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    SuiUrlLabel* label() const { return static_cast<SuiUrlLabel*>(widget()); }
};

// A window as Qt shows it, less the border painted over its children: an unnamed item that
// covers the whole window would be read out, and found by every point on the window's edge.
class WindowAccessible : public QAccessibleWidget
{
public:
    explicit WindowAccessible(SkinnedWindow* window) : QAccessibleWidget(window) {}

    int childCount() const override { return QAccessibleWidget::childCount() - (borderIndex() >= 0 ? 1 : 0); }

    QAccessibleInterface* child(int index) const override
    {
        const int border = borderIndex();
        // Indexes from the border on shift by one: with the border second of four children (index
        // 1), callers see three, and their index 1 is Qt's 2. indexOfChild() must undo exactly
        // this shift.
        return QAccessibleWidget::child(border >= 0 && index >= border ? index + 1 : index);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int border = borderIndex();
        const int index = QAccessibleWidget::indexOfChild(child);
        if (border >= 0 && index == border)
            return -1;
        return border >= 0 && index > border ? index - 1 : index;
    }

private:
    int borderIndex() const
    {
        QWidget* border = static_cast<SkinnedWindow*>(widget())->frameBorder();
        if (!border)
            return -1;
        // Asks the base class by name: this class's own indexOfChild() calls borderIndex() and
        // would recurse without end.
        return QAccessibleWidget::indexOfChild(QAccessible::queryAccessibleInterface(border));
    }
};

QAccessibleInterface* skinAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("SkinnedWindow"))
        return new WindowAccessible(static_cast<SkinnedWindow*>(object));
    if (className == QLatin1String("SkinnedTitleBar"))
        return new TitleBarAccessible(static_cast<SkinnedTitleBar*>(object));
    if (className == QLatin1String("SuiProgressBar"))
        return new ProgressBarAccessible(static_cast<SuiProgressBar*>(object));
    if (className == QLatin1String("SuiUrlLabel"))
        return new UrlLabelAccessible(static_cast<SuiUrlLabel*>(object));
    // Null leaves the object to Qt's other factories and its built-in interfaces.
    return nullptr;
}

} // namespace

namespace Skin {

void installAccessibility()
{
    // The static's initialiser runs on the first call only, so each control's constructor can call
    // this freely.
    static const bool installed = [] {
        QAccessible::installFactory(skinAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Skin
