#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include <functional>
#include <utility>

class QRadioButton;

// The skinned controls. Each is the matching Qt widget with the skin's look, so focus, tab
// order and accessibility work as usual. Every constructor takes the instance name, which
// becomes the objectName, and the parent; geometry is set with place().
//
// A control that shows a caption gets no accessible name of its own: Qt then reads the caption,
// and keeps reading it as it changes. Only controls that show no text are named by hand.

// Sets geometry in parent coordinates: left, top, width, height.
void place(QWidget* widget, int left, int top, int width, int height);

// Tab and Shift+Tab visit the widgets in this order.
void setTabChain(const QList<QWidget*>& widgets);

class SuiButton : public QPushButton
{
    Q_OBJECT
public:
    SuiButton(const QString& name, const QString& caption, QWidget* parent);

protected:
    // The focused button shows a dotted rectangle inside its edge.
    void paintEvent(QPaintEvent* event) override;
};

class SuiEdit : public QLineEdit
{
    Q_OBJECT
public:
    SuiEdit(const QString& name, QWidget* parent);
};

// Each character shown as "*".
class SuiMaskEdit : public SuiEdit
{
    Q_OBJECT
public:
    SuiMaskEdit(const QString& name, QWidget* parent);
};

class SuiMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    struct Options {
        bool wordWrap = true;
        bool verticalScrollBar = false;
        bool horizontalScrollBar = false;
        bool wantReturns = true;  // false: Enter adds no line
    };
    SuiMemo(const QString& name, QWidget* parent, Options options);
    SuiMemo(const QString& name, QWidget* parent) : SuiMemo(name, parent, Options()) {}

    // The lines the memo holds, as the user sees them.
    QStringList lines() const;
    void setLines(const QStringList& lines);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Options m_options;
};

class SuiGroupBox : public QGroupBox
{
    Q_OBJECT
public:
    SuiGroupBox(const QString& name, const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A captioned group of radio buttons in one column; index -1 while none is chosen.
class SuiRadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    SuiRadioGroup(const QString& name, const QString& caption, const QStringList& items, QWidget* parent);
    int itemIndex() const;
    void setItemIndex(int index);
    QRadioButton* item(int index) const { return m_items.value(index); }
    int count() const { return m_items.size(); }
    QList<QRadioButton*> items() const { return m_items; }
    // The items' text; regular dialog text unless set.
    void setItemFont(const QFont& font);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QRadioButton*> m_items;
};

class SuiComboBox : public QComboBox
{
    Q_OBJECT
public:
    SuiComboBox(const QString& name, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Report-style list: columns with headers, single selection, rows in insertion order.
class SuiListView : public QTreeWidget
{
    Q_OBJECT
public:
    SuiListView(const QString& name, const QStringList& columns, int columnWidth, QWidget* parent);
    // The selected row, or null; of several, the current one when it is selected, else the
    // topmost.
    QTreeWidgetItem* selected() const;
};

// Progress bar that draws its percentage caption. Its numbers are the base class's minimum,
// maximum and value (signed 32-bit), so what is drawn, text() and the accessible value always
// agree. A position is kept within the range, as Qt keeps it.
class SuiProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    SuiProgressBar(const QString& name, QWidget* parent);

    qint32 min() const { return minimum(); }
    qint32 max() const { return maximum(); }
    qint32 position() const { return value(); }
    void setMin(qint32 v);
    void setMax(qint32 v);
    void setPosition(qint32 v);
    // The bar keeps 32-bit numbers: 64-bit counts beyond 2 GiB are scaled down together
    // rather than wrapped. Returns (max, position).
    static std::pair<qint32, qint32> scaled(qint64 total, qint64 done);
    // (position - min) * 100 / (max - min), truncated, with "%"; "0%" when max equals min.
    QString caption() const;
    // The filled fraction, 0 to 1.
    double fraction() const;

    QString text() const override { return caption(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Qt resets the value when a new range leaves it outside; the bar keeps it at the nearer end.
    void keepPositionIn(qint32 previous);
};

// Blue underlined link text, red while hovered, hand cursor; a click opens the target with
// the desktop's default handler after trimming, unless the target is blank. Tab reaches it,
// and Enter or Space opens it like a click.
class SuiUrlLabel : public QLabel
{
    Q_OBJECT
public:
    SuiUrlLabel(const QString& name, const QString& caption, const QString& target, QWidget* parent);
    QString target() const { return m_target; }
    bool isHovered() const { return m_hovered; }
    // What a click does.
    void activate();

    // Test hook: what opening a link does (default: QDesktopServices::openUrl).
    static void setOpener(std::function<void(const QUrl&)> opener);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovered(bool hovered);
    bool m_pressed = false;
    QString m_target;
    bool m_hovered = false;
};
