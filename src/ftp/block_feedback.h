#pragma once

// The data path reads and writes in blocks of up to IoBlockSize, but the per-block events keep
// their old grain: one for every Step bytes moved, as reads of at most Step bytes gave them. A
// stretch shorter than a step (the peer sent less, or the file ended) is a block of its own once
// the connection has nothing more for now, just as such a short read was.

#include <QtGlobal>

#include <functional>

class BlockFeedback
{
public:
    static constexpr qint64 IoBlockSize = qint64(1) << 20;
    static constexpr qint64 Step = 65536;

    // `counter` is the count the events report: it moves on by each block just before its event.
    // Once `stop` is set (by an event's handler) no further event fires; the bytes already moved
    // still go into the counter.
    BlockFeedback(qint64& counter, const std::function<void()>& event, const bool& stop)
        : m_counter(counter), m_event(event), m_stop(stop)
    {
    }

    // Bytes that went in or out: an event for each whole step among them.
    void moved(qint64 bytes)
    {
        m_pending += bytes;
        while (m_pending >= Step && !m_stop)
            report(Step);
        if (m_stop)
            report(m_pending);
    }

    // Nothing more is there for now, or the data ended: the bytes short of a step are a block.
    void settle()
    {
        if (m_pending > 0)
            report(m_pending);
    }

private:
    void report(qint64 bytes)
    {
        m_pending -= bytes;
        m_counter += bytes;
        if (m_stop || bytes == 0)
            return;
        if (m_event)
            m_event();
    }

    qint64& m_counter;
    const std::function<void()>& m_event;
    const bool& m_stop;
    qint64 m_pending = 0;
};
