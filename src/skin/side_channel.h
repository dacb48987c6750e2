#pragma once

#include <QTimer>
#include <QWidget>

class QToolButton;

// The sliding side panel along the left edge of a window body. Closed it is a narrow bar;
// the pointer over the bar opens it step by step, and while it is open and not pinned a
// periodic check closes it again as soon as the pointer is outside. The panel's controls go
// into body(), which lies at 0, 0 with the open size: they are placed in panel coordinates and
// cut off while the panel is narrower. They stay in the tab order: keyboard focus moving into
// a closed panel opens it, and it stays open until the focus leaves it.
class SuiSideChannel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ClosedWidth = 10;
    static constexpr int OpenWidth = 185;
    static constexpr int Step = 15;
    static constexpr int HeaderHeight = 16;
    static constexpr int PinWidth = 20;

    SuiSideChannel(const QString& name, const QString& caption, QWidget* parent);

    QString caption() const { return m_caption; }
    bool isOpen() const { return width() >= OpenWidth; }
    bool isClosed() const { return width() <= ClosedWidth; }
    bool isMoving() const { return m_stepTimer.isActive(); }
    bool isPinned() const;
    bool isChecking() const { return m_checkTimer.isActive(); }
    bool isHeldByFocus() const { return m_heldByFocus; }
    QToolButton* pinButton() const { return m_pin; }
    QWidget* body() const { return m_body; }

    void open();
    void close();

    // Timing: the pause between two steps (events run in it) and the pointer check's period.
    // Shortened by tests.
    static void setTiming(int stepIntervalMs, int checkIntervalMs);
    static int stepInterval();
    static int checkInterval();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void step();
    void pointerCheck();
    void pinToggled(bool pinned);
    void updateChecking();
    void setPanelWidth(int width);
    void focusChanged(QWidget* old, QWidget* now);

    QString m_caption;
    QWidget* m_body;
    QToolButton* m_pin;
    int m_target = ClosedWidth;
    bool m_hovered = false;
    bool m_heldByFocus = false;
    QTimer m_stepTimer;
    QTimer m_checkTimer;
};
