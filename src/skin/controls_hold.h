#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

// The controls of a window that wait while an operation of it runs (its command buttons,
// "Abort" never among them). Every ControlsHold on them counts: they are disabled from the first
// hold and enabled again when the last one ends, so nested operations, and those of another
// window on the same connection, never enable them early.
class HeldControls : public QObject
{
    Q_OBJECT
public:
    // `controls` names them whenever they change.
    HeldControls(std::function<QList<QWidget*>()> controls, QObject* parent);
    ~HeldControls() override;

    bool held() const { return m_holds > 0; }
    // While `other` is held these are held too (an editor that works over a window's connection).
    void follow(HeldControls& other);

signals:
    // The first hold began (true) or the last ended (false).
    void heldChanged(bool held);

private:
    friend class ControlsHold;
    void hold();
    void release();
    void setEnabled(bool enabled);

    std::function<QList<QWidget*>()> m_controls;
    int m_holds = 0;
    bool m_gone = false;
};

// Holds the controls for as long as it lives: on every way out of the operation that owns it
// (success, failure, Abort, a cancellation) they are restored, unless they went away meanwhile.
class ControlsHold
{
public:
    explicit ControlsHold(HeldControls* controls);
    explicit ControlsHold(HeldControls& controls) : ControlsHold(&controls) {}
    ~ControlsHold();
    ControlsHold(const ControlsHold&) = delete;
    ControlsHold& operator=(const ControlsHold&) = delete;

private:
    QPointer<HeldControls> m_controls;
};
