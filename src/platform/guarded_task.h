#pragma once

#include "platform/cancelled.h"
#include "platform/dialogs.h"
#include "platform/failure.h"

#include <QCoroTask>
#include <QObject>

#include <exception>
#include <utility>

// The coroutine form of runGuarded: runs a handler that awaits operations, turns any failure
// escaping it into the failure report, and lets a cancellation end it quietly. Nothing reaches
// Qt's frames: the task is started from the slot and catches everything itself.
namespace GuardedTask {

// Handlers started and not ended yet (tests wait for this to come back to 0).
inline int& running()
{
    static int count = 0;
    return count;
}

template<typename MakeTask>
QCoro::Task<void> run(MakeTask makeTask)
{
    ++running();
    struct Done {
        ~Done() { --running(); }
    } done;
    try {
        co_await makeTask();
    } catch (const Cancelled&) {
    } catch (const Failure& failure) {
        if (failure.reported())
            Dialogs::showFailureReport(failure.message());
    } catch (const std::exception& error) {
        Dialogs::showFailureReport(QString::fromLocal8Bit(error.what()));
    }
}

} // namespace GuardedTask

// connect() whose slot returns a task, started guarded. The slot takes the signal's arguments
// (or none).
template<typename Sender, typename Signal, typename Slot>
QMetaObject::Connection connectGuardedTask(Sender* sender, Signal signal, const QObject* context, Slot slot)
{
    return QObject::connect(sender, signal, context, [slot](auto&&... args) {
        GuardedTask::run([slot, args...] { return slot(args...); });
    });
}
