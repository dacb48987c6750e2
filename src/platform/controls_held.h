#pragma once

#include "platform/cancelled.h"

#include <QCoroTask>
#include <type_traits>
#include <utility>

// Awaits the task with controls held: setEnabled(false) now, setEnabled(true) when it ends,
// also by a failure or the user's Abort, but not when the window went away meanwhile.
template<typename SetEnabled, typename T>
QCoro::Task<T> withControlsHeld(SetEnabled setEnabled, QCoro::Task<T> task)
{
    setEnabled(false);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            setEnabled(true);
        } else {
            T result = co_await std::move(task);
            setEnabled(true);
            co_return result;
        }
    } catch (const Cancelled& cancelled) {
        if (cancelled.aborted)
            setEnabled(true);
        throw;
    } catch (...) {
        setEnabled(true);
        throw;
    }
}
