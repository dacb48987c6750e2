#include "skin/skinned_controls.h"

#include "skin/skin.h"
#include "skin/skin_accessibility.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStyleOptionFocusRect>
#include <QStyleOptionGroupBox>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <limits>

void place(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, width, height);
}

void setTabChain(const QList<QWidget*>& widgets)
{
    for (qsizetype i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

// The instance name only: an accessible name set here would stay fixed while the caption
// changes, and screen readers would go on reading the old one.
static void nameControl(QWidget* w, const QString& name)
{
    w->setObjectName(name);
}

SuiButton::SuiButton(const QString& name, const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{
    nameControl(this, name);
    setFocusPolicy(Qt::StrongFocus);
}

void SuiButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter p(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(3, 3, -3, -3);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
}

SuiEdit::SuiEdit(const QString& name, QWidget* parent)
    : QLineEdit(parent)
{
    nameControl(this, name);
}

SuiMaskEdit::SuiMaskEdit(const QString& name, QWidget* parent)
    : SuiEdit(name, parent)
{
    setEchoMode(QLineEdit::Password);
}

SuiMemo::SuiMemo(const QString& name, QWidget* parent, Options options)
    : QPlainTextEdit(parent)
    , m_options(options)
{
    nameControl(this, name);
    setLineWrapMode(options.wordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(options.verticalScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(options.horizontalScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    document()->setDocumentMargin(1);
}

QStringList SuiMemo::lines() const
{
    const QString text = toPlainText();
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

void SuiMemo::setLines(const QStringList& lines)
{
    setPlainText(lines.join(QLatin1Char('\n')));
}

void SuiMemo::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!m_options.wantReturns && enter) {
        event->ignore();
        return;
    }
    // With Shift, Qt would put a soft break inside the line; the memo's lines are its lines, so
    // it breaks the line like Enter alone.
    if (enter && (event->modifiers() & Qt::ShiftModifier)) {
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text(),
                        event->isAutoRepeat(), ushort(event->count()));
        QPlainTextEdit::keyPressEvent(&plain);
        event->setAccepted(plain.isAccepted());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

namespace {

// The frame and caption of a group box, where the style sheet puts them. The caption is drawn
// here because the style draws it into a box shorter than the text, where Qt lays the glyphs out
// on other advances than it draws them: a bold caption came out crowded, with a gap after the
// slash.
void paintGroupBox(QGroupBox* box, const QStyleOptionGroupBox& option)
{
    QPainter p(box);
    QStyle* style = box->style();
    const QRect frame = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);
    const QRect label = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    const bool captioned = !option.text.isEmpty();
    p.save();
    if (captioned) {
        // The frame line stops two pixels either side of the caption, which sits two pixels in.
        p.setClipRegion(QRegion(box->rect()).subtracted(QRegion(label.adjusted(-2, 0, 2, 0))));
    }
    p.setPen(QColor(0x7F, 0x9D, 0xB9));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    p.restore();
    if (!captioned)
        return;
    // Laid out in a box the text fits: squeezed into the style's label rectangle, which is no
    // taller than the pixel size, Qt spaces the glyphs differently from how it draws them.
    p.setFont(box->font());
    const QFontMetrics metrics(box->font());
    const QRect text(label.left() + 2, label.top() + (label.height() - metrics.height()) / 2,
                     label.width() + metrics.maxWidth(), metrics.height());
    style->drawItemText(&p, text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, box->palette(),
                        box->isEnabled(), option.text, QPalette::WindowText);
}

} // namespace

SuiGroupBox::SuiGroupBox(const QString& name, const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent)
{
    nameControl(this, name);
    if (!caption.isEmpty())
        setFont(Skin::boldDialogFont());
}

namespace {

// Qt leaves only the focused item of a group in the tab chain and moves among the others with
// the arrow keys; here every item is a tab stop, so Tab and Space alone choose any of them
// (the arrow keys still work).
class SuiRadioItem : public QRadioButton
{
public:
    using QRadioButton::QRadioButton;

protected:
    void focusInEvent(QFocusEvent* event) override { QWidget::focusInEvent(event); }
};

} // namespace

SuiRadioGroup::SuiRadioGroup(const QString& name, const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent)
{
    nameControl(this, name);
    setFont(Skin::boldDialogFont());
    for (const QString& text : items) {
        auto* button = new SuiRadioItem(text, this);
        button->setFont(Skin::dialogFont());
        button->setObjectName(text);
        button->setAutoExclusive(true);
        m_items << button;
    }
}

void SuiRadioGroup::setItemFont(const QFont& font)
{
    for (QRadioButton* b : m_items)
        b->setFont(font);
}

void SuiGroupBox::paintEvent(QPaintEvent*)
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    paintGroupBox(this, option);
}

void SuiRadioGroup::paintEvent(QPaintEvent*)
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    paintGroupBox(this, option);
}

int SuiRadioGroup::itemIndex() const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i]->isChecked())
            return i;
    return -1;
}

void SuiRadioGroup::setItemIndex(int index)
{
    if (index >= 0 && index < m_items.size()) {
        m_items[index]->setChecked(true);
        return;
    }
    for (QRadioButton* b : m_items) {
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
}

void SuiRadioGroup::resizeEvent(QResizeEvent* event)
{
    // One column, the items spread evenly below the caption.
    const int top = 16;
    const int rowHeight = m_items.isEmpty() ? 0 : std::max(17, (height() - top - 4) / int(m_items.size()));
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(8, top + i * rowHeight, width() - 12, 17);
    QGroupBox::resizeEvent(event);
}

SuiComboBox::SuiComboBox(const QString& name, QWidget* parent)
    : QComboBox(parent)
{
    nameControl(this, name);
}

void SuiComboBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    // The skin's arrow: a black triangle in the drop-down button, drawn here because style
    // sheets cannot draw one without a picture.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect button = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    const QPoint c = button.center();
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? Qt::black : Qt::gray);
    p.drawPolygon(QPolygon({QPoint(c.x() - 3, c.y() - 1), QPoint(c.x() + 4, c.y() - 1), QPoint(c.x(), c.y() + 3)}));
}

SuiListView::SuiListView(const QString& name, const QStringList& columns, int columnWidth, QWidget* parent)
    : QTreeWidget(parent)
{
    nameControl(this, name);
    setColumnCount(columns.size());
    setHeaderLabels(columns);
    for (int i = 0; i < columns.size(); ++i)
        setColumnWidth(i, columnWidth);
    header()->setStretchLastSection(false);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
}

QTreeWidgetItem* SuiListView::selected() const
{
    if (QTreeWidgetItem* current = currentItem(); current && current->isSelected())
        return current;
    // The topmost of the selected rows, whatever order they were selected in.
    QTreeWidgetItem* top = nullptr;
    int topIndex = 0;
    for (QTreeWidgetItem* item : selectedItems()) {
        const int index = indexOfTopLevelItem(item);
        if (!top || index < topIndex) {
            top = item;
            topIndex = index;
        }
    }
    return top;
}

SuiProgressBar::SuiProgressBar(const QString& name, QWidget* parent)
    : QProgressBar(parent)
{
    Skin::installAccessibility();
    nameControl(this, name);
    QProgressBar::setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(true);
}

void SuiProgressBar::keepPositionIn(qint32 previous)
{
    const qint32 kept = std::clamp(previous, minimum(), maximum());
    if (value() != kept)
        QProgressBar::setValue(kept);
}

void SuiProgressBar::setMin(qint32 v)
{
    const qint32 previous = value();
    setMinimum(v);
    keepPositionIn(previous);
}

void SuiProgressBar::setMax(qint32 v)
{
    const qint32 previous = value();
    setMaximum(v);
    keepPositionIn(previous);
}

std::pair<qint32, qint32> SuiProgressBar::scaled(qint64 total, qint64 done)
{
    constexpr qint64 limit = std::numeric_limits<qint32>::max();
    if (total <= limit && done <= limit)
        return {qint32(total), qint32(done)};
    const qint64 divisor = std::max(total, done) / limit + 1;
    return {qint32(total / divisor), qint32(done / divisor)};
}

void SuiProgressBar::setPosition(qint32 v)
{
    const qint32 kept = std::clamp(v, minimum(), maximum());
    if (kept == value())
        return;
    QProgressBar::setValue(kept);
    // Qt repaints only steps it would draw itself; the skin's fill moves by single pixels.
    update();
}

QString SuiProgressBar::caption() const
{
    if (maximum() == minimum())
        return QStringLiteral("0%");
    const qint64 percent = (qint64(value()) - minimum()) * 100 / (qint64(maximum()) - minimum());
    return QString::number(percent) + QLatin1Char('%');
}

double SuiProgressBar::fraction() const
{
    if (maximum() <= minimum() || value() <= minimum())
        return 0.0;
    if (value() >= maximum())
        return 1.0;
    return double(qint64(value()) - minimum()) / double(qint64(maximum()) - minimum());
}

void SuiProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, Qt::white);
    const int filled = int((r.width() - 2) * fraction());
    if (filled > 0) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0.0, QColor(0x7C, 0x9C, 0xE8));
        g.setColorAt(1.0, QColor(0x2D, 0x30, 0xC4));
        p.fillRect(QRect(1, 1, filled, r.height() - 2), g);
    }
    p.setPen(QColor(0x5C, 0x6E, 0x94));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(Qt::black);
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, caption());
}

namespace {
std::function<void(const QUrl&)>& opener()
{
    static std::function<void(const QUrl&)> f = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return f;
}
} // namespace

SuiUrlLabel::SuiUrlLabel(const QString& name, const QString& caption, const QString& target, QWidget* parent)
    : QLabel(caption, parent)
    , m_target(target)
{
    Skin::installAccessibility();
    nameControl(this, name);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab, not taken by a click: a mouse user's focus stays where it was.
    setFocusPolicy(Qt::TabFocus);
    QFont f = Skin::dialogFont();
    f.setUnderline(true);
    setFont(f);
    setHovered(false);
}

void SuiUrlLabel::setOpener(std::function<void(const QUrl&)> f)
{
    opener() = std::move(f);
}

void SuiUrlLabel::setHovered(bool hovered)
{
    m_hovered = hovered;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, hovered ? Qt::red : Qt::blue);
    setPalette(pal);
}

void SuiUrlLabel::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QLabel::enterEvent(event);
}

void SuiUrlLabel::leaveEvent(QEvent* event)
{
    setHovered(false);
    QLabel::leaveEvent(event);
}

void SuiUrlLabel::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void SuiUrlLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click is a left press and release on the label; other buttons open nothing.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        activate();
    QLabel::mouseReleaseEvent(event);
}

void SuiUrlLabel::activate()
{
    const QString target = m_target.trimmed();
    if (!target.isEmpty())
        opener()(QUrl(target));
}

void SuiUrlLabel::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !event->isAutoRepeat()) {
        activate();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void SuiUrlLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter p(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
}
