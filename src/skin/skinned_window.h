#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;

// The title-bar buttons a window has.
struct TitleButtons {
    bool controlBox = false;
    bool minimise = false;
    bool maximise = false;
    bool close = true;
};

struct WindowFrame {
    QString objectName;          // "Form1" ... "Form10"
    QString caption;
    QSize size;                  // whole window, title bar and border included
    TitleButtons buttons;
    bool resizable = false;
    std::optional<QPoint> firstPlacement;  // none: centred on the screen at first show
};

class SkinnedTitleBar;

// A frameless window in the program's skin: 1-pixel black border, a title bar with caption and
// buttons, light body. Children are placed in window coordinates (title bar included).
class SkinnedWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int TitleBarHeight = 22;

    explicit SkinnedWindow(const WindowFrame& frame, QWidget* parent = nullptr);

    QString caption() const;
    void setCaption(const QString& caption);
    SkinnedTitleBar* titleBar() const { return m_titleBar; }
    // The 1-pixel border painted over the children: decoration, not a part screen readers show.
    QWidget* frameBorder() const { return m_border; }
    const WindowFrame& frame() const { return m_frame; }

    // Makes the window visible and brings it to the front; the first show places it.
    void showWindow();
    // Hides the window and runs its hide handler.
    void hideWindow();
    // The title bar's close button: close handler, then hide. The main window ends the program instead.
    void requestClose();
    // The close request past its question: close handler and hide, or the close action.
    void closeConfirmed();
    // Title bar's maximise button or double-click, where the window has maximise.
    void toggleMaximised();
    bool isMaximised() const { return m_maximised; }
    bool hasBeenShown() const { return m_placed; }
    // Where the first show puts the window, in place of the frame's own placement.
    void setFirstPlacement(QPoint topLeft) { m_frame.firstPlacement = topLeft; }

    // Set on the main window: what its close button does.
    void setCloseAction(std::function<void()> action) { m_closeAction = std::move(action); }
    // Set on the main window: what its minimise button does (the whole application goes down).
    void setMinimiseAction(std::function<void()> action) { m_minimiseAction = std::move(action); }
    void minimise();

    // Edge grip widths of resizable windows.
    static constexpr int GripLeft = 5, GripTop = 5, GripRight = 4, GripBottom = 4;

protected:
    virtual void formHide() {}
    virtual void formClose() {}
    // Asked before a close request goes on (the main window's too); false keeps the window.
    virtual bool confirmClose() { return true; }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void childEvent(QChildEvent* event) override;
    // Shift+F10 and the Menu key open the focused control's context menu, as a right click does;
    // Enter presses the focused button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The title bar lies over the top grip band and the ends of the side bands: it hands
    // presses there to the window.
    friend class SkinnedTitleBar;
    Qt::Edges edgesAt(QPoint pos) const;
    void placeFirstTime();
    // The title bar's buttons come last in the tab chain, after the window's own controls.
    void appendTitleButtonsToTabChain();

    WindowFrame m_frame;
    SkinnedTitleBar* m_titleBar;
    // Paints the 1-pixel border above the children, so a control reaching the edge never breaks it.
    QWidget* m_border = nullptr;
    bool m_tabChainDone = false;
    bool m_placed = false;
    bool m_maximised = false;
    QRect m_normalGeometry;
    std::function<void()> m_closeAction;
    std::function<void()> m_minimiseAction;
    Qt::Edges m_resizeEdges;
    QPoint m_pressGlobal;
    QRect m_pressGeometry;
};

class SkinnedTitleBar : public QWidget
{
    Q_OBJECT
public:
    SkinnedTitleBar(SkinnedWindow* window, const TitleButtons& buttons);
    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }
    QToolButton* closeButton() const { return m_close; }
    QToolButton* minimiseButton() const { return m_minimise; }
    QToolButton* maximiseButton() const { return m_maximise; }
    QToolButton* controlBoxButton() const { return m_controlBox; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QToolButton* makeButton(const QString& accessibleName, const QString& glyph);
    void layoutButtons();
    void forwardToWindow(QMouseEvent* event);

    SkinnedWindow* m_window;
    QString m_caption;
    QToolButton* m_controlBox = nullptr;
    QToolButton* m_minimise = nullptr;
    QToolButton* m_maximise = nullptr;
    QToolButton* m_close = nullptr;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
