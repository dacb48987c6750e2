#pragma once

// What the benchmark probes read of their own process.

#include "platform/guard.h"
#include "platform/guarded_task.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <QCoroTask>

#include <exception>

#include <sys/resource.h>

// A "Vm...:" field of /proc/self/status in KiB, -1 when it cannot be read.
inline qint64 statusKib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// User and system CPU time of the process so far.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A click as a user makes it, and the wait until the operations it started have ended (a click
// handler that awaits the network returns at once and runs on from the event loop).
inline void clickAndWait(QAbstractButton* button)
{
    button->click();
    while (GuardedTask::running() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs an operation's task to its end from the probe's own code; what it threw is thrown here.
inline void awaitOperation(QCoro::Task<> task)
{
    bool done = false;
    std::exception_ptr error;
    auto run = [](QCoro::Task<> task, bool& done, std::exception_ptr& error) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    QCoro::Task<> running = run(std::move(task), done, error);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error)
        std::rethrow_exception(error);
}
