#include "skin/controls_hold.h"

HeldControls::HeldControls(std::function<QList<QWidget*>()> controls, QObject* parent)
    : QObject(parent), m_controls(std::move(controls))
{
    // A window's destroyed() comes when its own members are gone already, yet before its
    // children: an operation it cancels then unwinds through holds that must touch nothing.
    // Connected first, this runs before any cancellation connected later.
    if (parent)
        connect(parent, &QObject::destroyed, this, [this] { m_gone = true; });
}

HeldControls::~HeldControls()
{
    // Holds that outlive this (in operations still unwinding) find nothing to restore.
    m_gone = true;
}

void HeldControls::follow(HeldControls& other)
{
    auto following = std::make_shared<std::unique_ptr<ControlsHold>>();
    const auto update = [this, following](bool held) {
        if (held && !*following)
            *following = std::make_unique<ControlsHold>(this);
        else if (!held)
            following->reset();
    };
    connect(&other, &HeldControls::heldChanged, this, update);
    connect(&other, &QObject::destroyed, this, [following] { following->reset(); });
    update(other.held());
}

void HeldControls::hold()
{
    if (m_gone || m_holds++ > 0)
        return;
    setEnabled(false);
    emit heldChanged(true);
}

void HeldControls::release()
{
    if (m_gone || m_holds == 0 || --m_holds > 0)
        return;
    setEnabled(true);
    emit heldChanged(false);
}

void HeldControls::setEnabled(bool enabled)
{
    for (QWidget* control : m_controls())
        if (control)
            control->setEnabled(enabled);
}

ControlsHold::ControlsHold(HeldControls* controls) : m_controls(controls)
{
    if (m_controls)
        m_controls->hold();
}

ControlsHold::~ControlsHold()
{
    if (m_controls)
        m_controls->release();
}
