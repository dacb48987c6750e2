#pragma once

#include "platform/dialogs.h"
#include "platform/failure.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

// Runs a command handler and turns any failure escaping it into the failure report.
// Exceptions must never unwind through Qt's own frames, so every signal reaches our handlers
// through this.
template<typename F>
void runGuarded(F&& handler)
{
    try {
        std::forward<F>(handler)();
    } catch (const Cancelled&) {
        // The window or client went away under the handler: nobody is left to tell.
    } catch (const Failure& failure) {
        Dialogs::showFailureReport(failure.message());
    } catch (const std::exception& error) {
        Dialogs::showFailureReport(QString::fromLocal8Bit(error.what()));
    }
}

namespace GuardDetail {

// The handler lives in this frame for the whole run: a lambda coroutine's captures belong to its
// closure object, which must outlive every suspension.
// Handlers started and not ended yet.
inline int& running()
{
    static int count = 0;
    return count;
}

inline QCoro::Task<> runGuardedTask(QPointer<const QObject> context, std::function<QCoro::Task<>()> handler)
{
    ++running();
    struct Ended {
        ~Ended() { --running(); }
    } ended;
    try {
        co_await handler();
    } catch (const Cancelled&) {
    } catch (const Failure& failure) {
        if (context)
            Dialogs::showFailureReport(failure.message());
    } catch (const std::exception& error) {
        if (context)
            Dialogs::showFailureReport(QString::fromLocal8Bit(error.what()));
    }
}

} // namespace GuardDetail

// Starts a handler coroutine from a slot and returns at once; the handler runs on until its
// operations end, catching everything itself, so no exception reaches Qt's frames. It is tied
// to `context` (its window): no failure report is shown for a window that went away, and the
// window's destructor cancels the operations it awaits (their clients' cancel()), so the handler
// resumes with Cancelled while the window still stands and never resumes into a destroyed one.
// The Failure of a handler that ends before its first suspension is reported before this
// returns, as for a plain handler.
inline void startGuarded(const QObject* context, std::function<QCoro::Task<>()> handler)
{
    QCoro::Task<> task = GuardDetail::runGuardedTask(context, std::move(handler));
    Q_UNUSED(task);  // detached: the frame frees itself when the handler ends
}

// startGuarded for a caller that awaits the handler's end (start-up awaits the creation steps
// that read the keyring): the task never fails.
inline QCoro::Task<> guardedTask(const QObject* context, std::function<QCoro::Task<>()> handler)
{
    return GuardDetail::runGuardedTask(context, std::move(handler));
}

// Guarded handlers that have not ended yet (tests wait for 0 as a user waits for the outcome).
inline int runningGuardedHandlers()
{
    return GuardDetail::running();
}

// connect() whose slot runs guarded. The slot takes the signal's arguments (or none); a slot
// that returns QCoro::Task<> is started as a guarded coroutine tied to `context`.
template<typename Sender, typename Signal, typename Slot>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, const QObject* context, Slot slot)
{
    return QObject::connect(sender, signal, context, [slot, context](auto&&... args) {
        if constexpr (std::is_same_v<std::invoke_result_t<Slot, decltype(args)...>, QCoro::Task<>>) {
            startGuarded(context, [slot, args...]() { return slot(args...); });
        } else {
            runGuarded([&] { slot(std::forward<decltype(args)>(args)...); });
        }
    });
}
