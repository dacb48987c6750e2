#pragma once

#include "platform/dialogs.h"
#include "platform/failure.h"

#include <QObject>
#include <exception>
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
        if (failure.reported())
            Dialogs::showFailureReport(failure.message());
    } catch (const std::exception& error) {
        Dialogs::showFailureReport(QString::fromLocal8Bit(error.what()));
    }
}

// connect() whose slot runs guarded. The slot takes the signal's arguments (or none).
template<typename Sender, typename Signal, typename Slot>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, const QObject* context, Slot slot)
{
    return QObject::connect(sender, signal, context, [slot](auto&&... args) {
        runGuarded([&] { slot(std::forward<decltype(args)>(args)...); });
    });
}
