#include "skin/skinned_controls.h"

#include "skin/skin.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStyleOptionProgressBar>

void place(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, width, height);
}

static void nameControl(QWidget* w, const QString& name, const QString& caption)
{
    w->setObjectName(name);
    w->setAccessibleName(caption.isEmpty() ? name : caption);
}

SuiButton::SuiButton(const QString& name, const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{
    nameControl(this, name, caption);
    setFocusPolicy(Qt::StrongFocus);
}

SuiEdit::SuiEdit(const QString& name, QWidget* parent)
    : QLineEdit(parent)
{
    nameControl(this, name, QString());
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
    nameControl(this, name, QString());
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

SuiGroupBox::SuiGroupBox(const QString& name, const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent)
{
    nameControl(this, name, caption);
    if (!caption.isEmpty())
        setFont(Skin::boldDialogFont());
}

SuiRadioGroup::SuiRadioGroup(const QString& name, const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent)
{
    nameControl(this, name, caption);
    setFont(Skin::boldDialogFont());
    for (const QString& text : items) {
        auto* button = new QRadioButton(text, this);
        button->setFont(Skin::dialogFont());
        button->setObjectName(text);
        button->setAutoExclusive(true);
        m_items << button;
    }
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
    nameControl(this, name, QString());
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
    nameControl(this, name, QString());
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
    const QList<QTreeWidgetItem*> items = selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

SuiProgressBar::SuiProgressBar(const QString& name, QWidget* parent)
    : QProgressBar(parent)
{
    nameControl(this, name, QString());
    QProgressBar::setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(true);
}

void SuiProgressBar::setMin(qint32 v)
{
    if (v == m_min)
        return;
    m_min = v;
    update();
}

void SuiProgressBar::setMax(qint32 v)
{
    if (v == m_max)
        return;
    m_max = v;
    update();
}

void SuiProgressBar::setPosition(qint32 v)
{
    if (v == m_position)
        return;
    m_position = v;
    // Keep the accessible value in step with what is drawn.
    QProgressBar::setValue(int(fraction() * 100));
    update();
}

QString SuiProgressBar::caption() const
{
    if (m_max == m_min)
        return QStringLiteral("0%");
    const qint64 percent = (qint64(m_position) - m_min) * 100 / (qint64(m_max) - m_min);
    return QString::number(percent) + QLatin1Char('%');
}

double SuiProgressBar::fraction() const
{
    if (m_max <= m_min || m_position <= m_min)
        return 0.0;
    if (m_position >= m_max)
        return 1.0;
    return double(qint64(m_position) - m_min) / double(qint64(m_max) - m_min);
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
    nameControl(this, name, caption);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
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
    const QString target = m_target.trimmed();
    if (click && !target.isEmpty())
        opener()(QUrl(target));
    QLabel::mouseReleaseEvent(event);
}
