#include "ftp/wait_point.h"

WaitPoint::WaitPoint(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        scheduleResume();
    });
    // Not a posted event: a modal box opened by a coroutine that a posted event resumed would
    // hold back every other posted event, so every other connection, until it closes.
    m_resume.setSingleShot(true);
    m_resume.setInterval(0);
    connect(&m_resume, &QTimer::timeout, this, [this] { resumeNow(); });
}

WaitPoint::~WaitPoint()
{
    // The owner cancels before it goes; a coroutine still here would resume into nothing.
    cancel();
}

bool WaitPoint::Awaiter::await_ready() const
{
    if (m_point.m_cancelled || m_point.m_pendingInterrupt)
        return true;
    // A yield always goes round the event loop; a wait takes a wake that came before it.
    return m_timeoutMs != 0 && m_point.m_pendingWake;
}

void WaitPoint::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_point.m_handle = handle;
    m_point.m_timedOut = false;
    if (m_timeoutMs == 0)
        m_point.scheduleResume();
    else if (m_timeoutMs > 0)
        m_point.m_timer.start(m_timeoutMs);
}

WaitPoint::Outcome WaitPoint::Awaiter::await_resume()
{
    if (m_point.m_cancelled)
        throw Cancelled{};
    m_point.m_timer.stop();
    if (m_point.m_pendingInterrupt) {
        m_point.m_pendingInterrupt = false;
        return Outcome::Interrupted;
    }
    const bool timedOut = m_point.m_timedOut && !m_point.m_pendingWake;
    m_point.m_pendingWake = false;
    m_point.m_timedOut = false;
    return timedOut ? Outcome::TimedOut : Outcome::Woken;
}

void WaitPoint::wake()
{
    m_pendingWake = true;
    if (m_handle)
        scheduleResume();
}

void WaitPoint::interrupt()
{
    m_pendingInterrupt = true;
    if (m_handle)
        scheduleResume();
}

void WaitPoint::clearPending()
{
    m_pendingWake = false;
    m_pendingInterrupt = false;
}

void WaitPoint::cancel()
{
    m_cancelled = true;
    m_timer.stop();
    m_resume.stop();
    resumeNow();
}

void WaitPoint::cancelWaiting()
{
    if (!m_handle || m_cancelled)
        return;
    // The whole chain unwinds inside this call: nothing on it can suspend again.
    m_cancelled = true;
    m_timer.stop();
    resumeNow();
    m_cancelled = false;
    clearPending();
}

void WaitPoint::scheduleResume()
{
    // A resume already on its way serves (a single-shot timer is inactive once it fired).
    if (m_resume.isActive())
        return;
    m_resume.start();
}

void WaitPoint::resumeNow()
{
    if (!m_handle)
        return;
    const std::coroutine_handle<> handle = m_handle;
    m_handle = {};
    m_timer.stop();
    handle.resume();
}
