#pragma once

#include "platform/cancelled.h"

#include <QObject>
#include <QTimer>

#include <coroutine>

// The one place an operation of a client suspends. The client's signals (socket ready, a
// connection arrived, a lookup done) call wake(); the operation, a coroutine on the window
// thread, does `co_await point.wait(ms)` and looks again at what it waits for. Waking is queued
// through the event loop, so the coroutine never runs inside the signal that woke it (it may
// then delete the object that emitted it) and a burst of signals resumes it once.
//
// interrupt() ends the wait at once with Interrupted (Abort); cancel() resumes it at once, still
// inside the caller, with Cancelled thrown from the co_await, and makes every later wait throw
// Cancelled too: the owner's destructor calls it first, while everything the unwinding code
// touches still exists.
class WaitPoint : public QObject
{
public:
    enum class Outcome { Woken, TimedOut, Interrupted };

    explicit WaitPoint(QObject* parent = nullptr);
    ~WaitPoint() override;

    class Awaiter
    {
    public:
        Awaiter(WaitPoint& point, int timeoutMs) : m_point(point), m_timeoutMs(timeoutMs) {}
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> handle);
        Outcome await_resume();

    private:
        WaitPoint& m_point;
        int m_timeoutMs;
    };

    // Waits until wake(), interrupt() or timeoutMs pass (-1: no limit). A wake that came while
    // nobody waited is kept for the next wait, which then returns at once.
    Awaiter wait(int timeoutMs) { return Awaiter(*this, timeoutMs); }
    // Lets the event loop run once (window events, other connections), then goes on.
    Awaiter yield() { return Awaiter(*this, 0); }

    void wake();
    void interrupt();
    void cancel();
    // Cancels only the coroutine waiting now (Cancelled thrown into it); later waits work again.
    void cancelWaiting();
    // Forgets a wake or interrupt that nobody waited for (an operation starts afresh).
    void clearPending();

    bool waiting() const { return bool(m_handle); }
    bool cancelled() const { return m_cancelled; }

private:
    void scheduleResume();
    void resumeNow();

    std::coroutine_handle<> m_handle;
    QTimer m_timer;
    QTimer m_resume;  // zero-interval: a timer event, which every nested loop delivers
    bool m_pendingWake = false;
    bool m_pendingInterrupt = false;
    bool m_timedOut = false;
    bool m_cancelled = false;
};
