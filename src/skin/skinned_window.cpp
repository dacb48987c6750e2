/*
 * Gives a top-level window its own title bar, one-pixel border, resize grips and handling of
 * close, minimise and maximise. A left press on the title bar starts a move or, over a grip, goes
 * on to the window's own mouse handlers, so the resize state lives in the window alone. The close
 * button and a close from outside meet in requestClose(), which asks first and then runs the close
 * action or hides the window. Being maximised turns off both the grips and dragging. The title bar
 * must exist before the first resize event, which uses it without a null test.
 */
#include "skin/skinned_window.h"

#include "platform/guard.h"
#include "skin/skin.h"
#include "skin/skin_accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

namespace {

// A ring one pixel wide along the window's edge, above every child; clicks pass through it.
class FrameBorder : public QWidget
{
public:
    explicit FrameBorder(QWidget* window) : QWidget(window)
    {
        setObjectName(QStringLiteral("frameBorder"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The mask cuts the widget down to its outermost pixels, so it covers nothing of the
        // children inside: at 10 by 10 it keeps 100 - 64 = 36 pixels.
        setMask(QRegion(rect()).subtracted(QRegion(rect().adjusted(1, 1, -1, -1))));
        QWidget::resizeEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(Qt::black);
        // A one-pixel outline reaches one pixel past the rectangle's width and height, hence the
        // -1: a 10 by 10 widget draws a 9 by 9 rectangle covering pixels 0 to 9.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

SkinnedWindow::SkinnedWindow(const WindowFrame& frame, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , m_frame(frame)
{
    setObjectName(frame.objectName);
    // No accessible name of its own: Qt reads the window title, whatever it becomes.
    setWindowTitle(frame.caption);
    setFont(Skin::dialogFont());
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A hidden widget gets its resize event only before it is shown, so this does not reach
    // resizeEvent() while there is no title bar yet. For the same reason the bar and the border
    // get their first geometry by hand below.
    resize(frame.size);
    if (!frame.resizable)
        setFixedSize(frame.size);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // over a grip.
    setMouseTracking(frame.resizable);

    m_titleBar = new SkinnedTitleBar(this, frame.buttons);
    m_titleBar->setCaption(frame.caption);
    m_titleBar->setGeometry(1, 1, width() - 2, TitleBarHeight);
    m_border = new FrameBorder(this);
    m_border->setGeometry(rect());
}

QString SkinnedWindow::caption() const
{
    return m_titleBar->caption();
}

void SkinnedWindow::setCaption(const QString& caption)
{
    setWindowTitle(caption);
    m_titleBar->setCaption(caption);
}

// Places the window once; later shows keep whatever position it has been moved to.
void SkinnedWindow::placeFirstTime()
{
    if (m_placed)
        return;
    m_placed = true;
    if (m_frame.firstPlacement) {
        move(*m_frame.firstPlacement);
        return;
    }
    // Centres on the whole primary screen: 1920 by 1080 with an 801 by 600 window gives left 1119
    // / 2 = 559 and top 240. With no screen the size is zero and the window goes to 0, 0.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->size() : QSize(0, 0);
    // Whole pixels, remainder dropped, never off the top or left edge.
    const int left = std::max(0, (screenSize.width() - width()) / 2);
    const int top = std::max(0, (screenSize.height() - height()) / 2);
    move(left, top);
}

// Placing comes before show() so the window does not appear elsewhere and jump. show() alone
// leaves a minimised window minimised, hence showNormal().
void SkinnedWindow::showWindow()
{
    placeFirstTime();
    show();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void SkinnedWindow::hideWindow()
{
    hide();
    formHide();
}

void SkinnedWindow::requestClose()
{
    if (confirmClose())
        closeConfirmed();
}

// A close action replaces the default entirely: neither formClose() nor hideWindow() is then
// called here. The default path uses hide() rather than close(), so closeEvent() is not entered
// again.
void SkinnedWindow::closeConfirmed()
{
    if (m_closeAction) {
        m_closeAction();
        return;
    }
    formClose();
    hideWindow();
}

// Without a maximise button this does nothing, which also covers a double click on the title bar.
void SkinnedWindow::toggleMaximised()
{
    if (!m_frame.buttons.maximise)
        return;
    // Done by hand rather than by the window manager: a frameless window is not maximised
    // to the work area by every manager, and some have none.
    if (m_maximised) {
        m_maximised = false;
        setGeometry(m_normalGeometry);
    } else {
        // Must be read before the geometry changes, as it is what the next toggle restores.
        m_normalGeometry = geometry();
        m_maximised = true;
        const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (s)
            setGeometry(s->availableGeometry());
    }
    if (m_titleBar->maximiseButton())
        m_titleBar->maximiseButton()->setAccessibleName(m_maximised ? QStringLiteral("Restore") : QStringLiteral("Maximise"));
}

void SkinnedWindow::minimise()
{
    if (m_minimiseAction)
        m_minimiseAction();
    else
        showMinimized();
}

void SkinnedWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Skin::bodyColour());
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Takes window coordinates. Near a corner two edges are set together. With a right grip of 5 and a
// width of 400, x from 395 up counts as the right edge.
Qt::Edges SkinnedWindow::edgesAt(QPoint pos) const
{
    Qt::Edges edges;
    if (!m_frame.resizable || m_maximised)
        return edges;
    if (pos.x() < GripLeft)
        edges |= Qt::LeftEdge;
    if (pos.x() >= width() - GripRight)
        edges |= Qt::RightEdge;
    if (pos.y() < GripTop)
        edges |= Qt::TopEdge;
    if (pos.y() >= height() - GripBottom)
        edges |= Qt::BottomEdge;
    return edges;
}

static Qt::CursorShape cursorFor(Qt::Edges edges)
{
    const bool h = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool v = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (h && v)
        return ((edges & Qt::LeftEdge) == bool(edges & Qt::TopEdge)) ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    if (h)
        return Qt::SizeHorCursor;
    if (v)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

// Remembers the pointer and geometry at the press; a press away from the grips, or with another
// button, clears the edges and so ends a resize in progress.
void SkinnedWindow::mousePressEvent(QMouseEvent* event)
{
    m_resizeEdges = event->button() == Qt::LeftButton ? edgesAt(event->position().toPoint()) : Qt::Edges();
    if (m_resizeEdges) {
        m_pressGlobal = event->globalPosition().toPoint();
        m_pressGeometry = geometry();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SkinnedWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_resizeEdges) {
        // Off the grips this sets the arrow again, so a resize cursor does not linger.
        if (m_frame.resizable)
            setCursor(cursorFor(edgesAt(event->position().toPoint())));
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Measured from the press, not from the last move, so a pointer that overshoots the minimum
    // size and comes back meets the edge where it left it.
    const QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
    QRect g = m_pressGeometry;
    const QSize minimum = minimumSize().expandedTo(QSize(120, TitleBarHeight + 8));
    // Each edge moves alone and stops short of the opposite one. With left 100 and width 300,
    // right() is 399; a minimum width of 120 stops the left edge at 279, however far the pointer
    // goes.
    if (m_resizeEdges & Qt::LeftEdge)
        g.setLeft(std::min(g.left() + delta.x(), g.right() - minimum.width()));
    if (m_resizeEdges & Qt::RightEdge)
        g.setRight(std::max(g.right() + delta.x(), g.left() + minimum.width()));
    if (m_resizeEdges & Qt::TopEdge)
        g.setTop(std::min(g.top() + delta.y(), g.bottom() - minimum.height()));
    if (m_resizeEdges & Qt::BottomEdge)
        g.setBottom(std::max(g.bottom() + delta.y(), g.top() + minimum.height()));
    setGeometry(g);
}

void SkinnedWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_resizeEdges = {};
    QWidget::mouseReleaseEvent(event);
}

void SkinnedWindow::resizeEvent(QResizeEvent* event)
{
    m_titleBar->setGeometry(1, 1, width() - 2, TitleBarHeight);
    if (m_border)
        m_border->setGeometry(rect());
    QWidget::resizeEvent(event);
}

// Keeps the border above children added later. m_border is tested because the title bar, and the
// border itself, are added before it is assigned.
void SkinnedWindow::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (m_border && event->added() && event->child() != m_border && event->child()->isWidgetType())
        m_border->raise();
}

void SkinnedWindow::showEvent(QShowEvent* event)
{
    // Done at the first show rather than in the constructor, when the window's own controls do not
    // exist yet.
    if (!m_tabChainDone) {
        m_tabChainDone = true;
        appendTitleButtonsToTabChain();
    }
    if (m_border)
        m_border->raise();
    QWidget::showEvent(event);
}

// Moves the title buttons behind the window's own controls; created first, they would otherwise
// come first with Tab. Controls A and B with minimise and close give A, B, minimise, close.
void SkinnedWindow::appendTitleButtonsToTabChain()
{
    QList<QWidget*> titleButtons;
    for (QToolButton* b : {m_titleBar->controlBoxButton(), m_titleBar->minimiseButton(),
                           m_titleBar->maximiseButton(), m_titleBar->closeButton()})
        if (b)
            titleButtons << b;
    // The last of the window's own controls in the chain (Qt orders only widgets that take focus).
    QWidget* last = nullptr;
    // The focus chain is a ring, so the walk ends on coming back to the window.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && !m_titleBar->isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus)
            last = w;
    // Qt 6.4 leaves a widget where it is when the one before it takes no focus, as the title bar
    // does; it takes focus for as long as its buttons move.
    const Qt::FocusPolicy barPolicy = m_titleBar->focusPolicy();
    m_titleBar->setFocusPolicy(Qt::TabFocus);
    // With no control to follow, the first button only becomes the anchor for the next.
    for (QWidget* b : titleButtons) {
        if (last)
            setTabOrder(last, b);
        last = b;
    }
    m_titleBar->setFocusPolicy(barPolicy);
}

void SkinnedWindow::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag does not count as a modifier here, so it does not block the key.
    const bool menuKey = event->key() == Qt::Key_Menu && !(event->modifiers() & ~Qt::KeypadModifier);
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    QWidget* target = focusWidget() ? focusWidget() : this;
    // Enter presses the focused button, as Space does (Qt leaves Enter to dialogs' default
    // buttons); fields and panes that ignored it stay as they are.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Auto-repeat is left out so that holding Enter clicks once.
    if (enter && !(event->modifiers() & ~Qt::KeypadModifier) && !event->isAutoRepeat()) {
        if (auto* button = qobject_cast<QAbstractButton*>(target); button && button->isEnabled()) {
            button->click();
            event->accept();
            return;
        }
    }
    if (menuKey || shiftF10) {
        QPoint pos = target->rect().center();
        // A list's menu acts on the row under a click: from the keyboard, on the current row
        // (outside every row when there is none), sent where a click's menu goes.
        if (auto* view = qobject_cast<QAbstractItemView*>(target)) {
            // visualRect() is in viewport coordinates, so the viewport must also become the target
            // for the position to map correctly.
            const QRect row = view->visualRect(view->currentIndex());
            target = view->viewport();
            pos = row.isValid() ? row.center() : QPoint(-1, -1);
        }
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, pos, target->mapToGlobal(pos), event->modifiers());
        QCoreApplication::sendEvent(target, &menu);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SkinnedWindow::closeEvent(QCloseEvent* event)
{
    // A close from outside (window manager, Alt+F4) is a close request like the title button;
    // the window itself is only ever hidden.
    event->ignore();
    // The event is already ignored, so a refused confirmation simply leaves the window showing.
    runGuarded([this] { requestClose(); });
}

// ---------------------------------------------------------------------------------------------

SkinnedTitleBar::SkinnedTitleBar(SkinnedWindow* window, const TitleButtons& buttons)
    : QWidget(window)
    , m_window(window)
{
    Skin::installAccessibility();
    setObjectName(QStringLiteral("titleBar"));
    setMouseTracking(window->frame().resizable);
    if (buttons.controlBox) {
        m_controlBox = makeButton(QStringLiteral("System menu"), QStringLiteral("\u25A0"));
        // No menu is attached to the control box: a click changes nothing.
    }
    if (buttons.minimise) {
        m_minimise = makeButton(QStringLiteral("Minimise"), QStringLiteral("_"));
        connectGuarded(m_minimise, &QToolButton::clicked, window, [window](bool) { window->minimise(); });
    }
    if (buttons.maximise) {
        m_maximise = makeButton(QStringLiteral("Maximise"), QStringLiteral("\u25A1"));
        connectGuarded(m_maximise, &QToolButton::clicked, window, [window](bool) { window->toggleMaximised(); });
    }
    if (buttons.close) {
        m_close = makeButton(QStringLiteral("Close"), QStringLiteral("\u00D7"));
        connectGuarded(m_close, &QToolButton::clicked, window, [window](bool) { window->requestClose(); });
    }
}

QToolButton* SkinnedTitleBar::makeButton(const QString& accessibleName, const QString& glyph)
{
    auto* b = new QToolButton(this);
    b->setObjectName(accessibleName);
    b->setAccessibleName(accessibleName);
    b->setToolTip(QString());
    b->setText(glyph);
    // Reached with Tab (keyboard users have no other way to these commands), not taken by a click.
    b->setFocusPolicy(Qt::TabFocus);
    b->setAutoRaise(true);
    b->setStyleSheet(Skin::titleButtonStyle());
    return b;
}

void SkinnedTitleBar::setCaption(const QString& caption)
{
    // An unchanged caption causes no repaint and no accessibility notice.
    if (caption == m_caption)
        return;
    m_caption = caption;
    update();
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

// Lays out from the right edge, and a missing button leaves no gap. In a bar 398 wide and 26 high
// the size is 20, so close sits at 375, maximise at 353 and minimise at 331.
void SkinnedTitleBar::layoutButtons()
{
    const int size = height() - 6;
    int x = width() - 3 - size;
    for (QToolButton* b : {m_close, m_maximise, m_minimise}) {
        if (!b)
            continue;
        b->setGeometry(x, 3, size, size);
        x -= size + 2;
    }
    if (m_controlBox)
        m_controlBox->setGeometry(3, 3, size, size);
}

void SkinnedTitleBar::resizeEvent(QResizeEvent* event)
{
    layoutButtons();
    QWidget::resizeEvent(event);
}

void SkinnedTitleBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    Skin::paintTitleBar(p, rect());
    p.setFont(Skin::captionFont());
    p.setPen(Qt::white);
    const int left = m_controlBox ? m_controlBox->geometry().right() + 5 : 6;
    p.drawText(QRect(left, 0, width() - left, height()), Qt::AlignVCenter | Qt::AlignLeft, m_caption);
}

// Only the local position needs mapping; the global one passes unchanged, and resizing measures
// from that.
void SkinnedTitleBar::forwardToWindow(QMouseEvent* event)
{
    QMouseEvent translated(event->type(), mapTo(m_window, event->position()), event->scenePosition(),
                           event->globalPosition(), event->button(), event->buttons(), event->modifiers());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_window->mousePressEvent(&translated);
        break;
    case QEvent::MouseMove:
        m_window->mouseMoveEvent(&translated);
        break;
    default:
        m_window->mouseReleaseEvent(&translated);
        break;
    }
    event->accept();
}

void SkinnedTitleBar::mousePressEvent(QMouseEvent* event)
{
    // Grips are tested before dragging, since the bar covers the window's top grip area.
    if (event->button() == Qt::LeftButton && m_window->edgesAt(mapTo(m_window, event->position().toPoint()))) {
        forwardToWindow(event);
        return;
    }
    if (event->button() == Qt::LeftButton && !m_window->isMaximised()) {
        m_dragging = true;
        // The pointer's distance from the window's corner stays fixed: pressed at 500, 300 with
        // the window at 400, 290 it is 100, 10, so a pointer at 520, 310 puts the window at 420,
        // 300.
        m_dragOffset = event->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SkinnedTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        m_window->move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    // Resizing from a grip under the title bar, or the pointer passing over one.
    if (m_window->m_resizeEdges || (!m_dragging && m_window->frame().resizable)) {
        forwardToWindow(event);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SkinnedTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    // The press was forwarded, so the release must be too, or the window would go on resizing.
    if (m_window->m_resizeEdges) {
        forwardToWindow(event);
        return;
    }
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void SkinnedTitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_window->toggleMaximised();
}
