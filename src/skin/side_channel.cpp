#include "skin/side_channel.h"

#include "skin/skin.h"

#include <QApplication>
#include <QCursor>
#include <QIconEngine>
#include <QPainter>
#include <QToolButton>

namespace {
int g_stepInterval = 12;
int g_checkInterval = 500;

// The pin: lying on its side while the panel may close, upright once it is pinned. Drawn in
// its 16 x 12 design at whatever size a scaled screen asks for, never an enlarged bitmap.
void drawPin(QPainter& p, bool pinned)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(QColor(0xD8, 0x30, 0x30));
    if (pinned) {
        p.drawEllipse(QRectF(5, 0.5, 6, 6));
        p.drawLine(QPointF(8, 6.5), QPointF(8, 11.5));
    } else {
        p.drawEllipse(QRectF(9.5, 3, 6, 6));
        p.drawLine(QPointF(0.5, 6), QPointF(9.5, 6));
    }
}

class PinIconEngine : public QIconEngine
{
public:
    static constexpr QSize Design{16, 12};

    void paint(QPainter* p, const QRect& rect, QIcon::Mode, QIcon::State state) override
    {
        p->save();
        p->translate(rect.topLeft());
        p->scale(qreal(rect.width()) / Design.width(), qreal(rect.height()) / Design.height());
        drawPin(*p, state == QIcon::On);
        p->restore();
    }
    // Qt asks for the size in the screen's own pixels.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new PinIconEngine; }
};

QIcon pinIcon()
{
    return QIcon(new PinIconEngine);
}
} // namespace

void SuiSideChannel::setTiming(int stepIntervalMs, int checkIntervalMs)
{
    g_stepInterval = stepIntervalMs;
    g_checkInterval = checkIntervalMs;
}

int SuiSideChannel::stepInterval() { return g_stepInterval; }
int SuiSideChannel::checkInterval() { return g_checkInterval; }

SuiSideChannel::SuiSideChannel(const QString& name, const QString& caption, QWidget* parent)
    : QWidget(parent)
    , m_caption(caption)
    , m_body(new QWidget(this))
    , m_pin(new QToolButton(this))
{
    setObjectName(name);
    setAccessibleName(caption);
    setAttribute(Qt::WA_Hover);
    m_body->setObjectName(name + QStringLiteral("Body"));
    m_pin->setObjectName(name + QStringLiteral("Pin"));
    m_pin->setAccessibleName(QStringLiteral("Pin"));
    m_pin->setCheckable(true);
    m_pin->setAutoRaise(true);
    m_pin->setIcon(pinIcon());
    m_pin->setIconSize(QSize(16, 12));
    // Reached with Tab while the panel is open, not taken by a click.
    m_pin->setFocusPolicy(Qt::TabFocus);
    m_pin->setStyleSheet(Skin::titleButtonStyle());
    connect(m_pin, &QToolButton::toggled, this, &SuiSideChannel::pinToggled);

    m_stepTimer.setInterval(g_stepInterval);
    connect(&m_stepTimer, &QTimer::timeout, this, &SuiSideChannel::step);
    connect(&m_checkTimer, &QTimer::timeout, this, &SuiSideChannel::pointerCheck);
    connect(qApp, &QApplication::focusChanged, this, &SuiSideChannel::focusChanged);

    setPanelWidth(ClosedWidth);
}

bool SuiSideChannel::isPinned() const
{
    return m_pin->isChecked();
}

void SuiSideChannel::open()
{
    m_target = OpenWidth;
    updateChecking();
    if (width() != m_target && !m_stepTimer.isActive()) {
        m_stepTimer.start(g_stepInterval);
        step();
    }
}

void SuiSideChannel::close()
{
    m_target = ClosedWidth;
    updateChecking();
    if (width() != m_target && !m_stepTimer.isActive()) {
        m_stepTimer.start(g_stepInterval);
        step();
    }
}

// One step of the slide, painted at once; the timer's pause between steps lets other events run.
void SuiSideChannel::step()
{
    int w = width();
    w = m_target > w ? qMin(w + Step, m_target) : qMax(w - Step, m_target);
    setPanelWidth(w);
    repaint();
    if (w == m_target) {
        m_stepTimer.stop();
        updateChecking();
    }
}

void SuiSideChannel::setPanelWidth(int w)
{
    resize(w, height());
    m_pin->setVisible(w > ClosedWidth);
}

void SuiSideChannel::pointerCheck()
{
    if (isPinned() || m_heldByFocus || m_target != OpenWidth)
        return;
    if (!rect().contains(mapFromGlobal(QCursor::pos())))
        close();
}

// A keyboard user tabbing into the closed panel gets it opened; a mouse user's click inside
// the open panel also moves the focus there, but must not keep it from closing.
void SuiSideChannel::focusChanged(QWidget*, QWidget* now)
{
    const bool inside = now && isAncestorOf(now);
    if (inside && m_target == ClosedWidth) {
        m_heldByFocus = true;
        open();
    } else if (!inside) {
        m_heldByFocus = false;
    }
}

void SuiSideChannel::pinToggled(bool)
{
    updateChecking();
}

void SuiSideChannel::updateChecking()
{
    const bool check = m_target == OpenWidth && isOpen() && !isPinned();
    if (check && !m_checkTimer.isActive())
        m_checkTimer.start(g_checkInterval);
    else if (!check)
        m_checkTimer.stop();
}

void SuiSideChannel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_body->setGeometry(0, 0, OpenWidth, height());
    m_pin->setGeometry(OpenWidth - PinWidth, 0, PinWidth, HeaderHeight);
    m_pin->raise();
}

void SuiSideChannel::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
    // Qt also sends an enter when a child under a stale pointer position goes away as the
    // panel closes; only the pointer really over the bar opens it.
    if (m_target == ClosedWidth && rect().contains(mapFromGlobal(QCursor::pos())))
        open();
}

void SuiSideChannel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void SuiSideChannel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (isClosed()) {
        Skin::paintSideBar(p, rect(), m_hovered);
        return;
    }
    p.fillRect(rect(), Skin::bodyColour());
    const QRect header(0, 0, width(), HeaderHeight);
    Skin::paintTitleBar(p, header);
    p.setPen(Qt::white);
    p.setFont(Skin::captionFont());
    const QRect captionRect = header.adjusted(4, 0, -(PinWidth + 2), 0);
    p.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(m_caption, Qt::ElideRight, captionRect.width()));
    p.setPen(QColor(0x7F, 0x9D, 0xB9));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
