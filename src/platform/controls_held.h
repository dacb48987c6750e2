#pragma once

#include "platform/cancelled.h"

#include <QCoroTask>
#include <utility>

// Awaits the task with controls held: setEnabled(false) now, setEnabled(true) when it ends,
// also by a failure or the user's Abort, but not when the window went away meanwhile.
template<typename SetEnabled, typename T>
QCoro::Task<void> withControlsHeld(SetEnabled setEnabled, QCoro::Task<T> task)
{
    setEnabled(false);
    try {
        co_await std::move(task);
    } catch (const Cancelled& cancelled) {
        if (cancelled.aborted)
            setEnabled(true);
        throw;
    } catch (...) {
        setEnabled(true);
        throw;
    }
    setEnabled(true);
}
