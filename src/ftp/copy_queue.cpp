#include "ftp/copy_queue.h"

#include <algorithm>
#include <limits>

QString CopyQueue::path(qsizetype i) const
{
    return m_namer ? m_namer(place(i)) : QString();
}

qint32 CopyQueue::now() const
{
    return qint32(std::min<qint64>(m_clock.isValid() ? m_clock.elapsed() : 0, std::numeric_limits<qint32>::max()));
}

qint64 CopyQueue::rate(qsizetype i) const
{
    const Entry& e = m_entries[size_t(i)];
    if (e.from < 0 || (e.state != State::Moving && e.state != State::Done))
        return 0;
    const qint64 ms = e.tookMs >= 0 ? e.tookMs : now() - e.firstMs;
    if (ms <= 0 || e.done <= e.from)
        return 0;
    return (e.done - e.from) * 1000 / ms;
}

void CopyQueue::reset(Namer namer)
{
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_counts = {};
    m_why.clear();
    m_namer = std::move(namer);
    m_clock.start();
}

void CopyQueue::add(Place place, qint64 size)
{
    Entry e;
    e.size = size;
    e.folder = place.folder;
    e.file = place.file;
    m_entries.push_back(e);
    ++m_counts[size_t(State::Waiting)];
}

void CopyQueue::setState(qsizetype i, State s, const QString& why)
{
    Entry& e = m_entries[size_t(i)];
    --m_counts[size_t(e.state)];
    ++m_counts[size_t(s)];
    if (s == State::Moving) {
        e.from = -1;
        e.tookMs = -1;
    } else if (e.state == State::Moving && e.from >= 0) {
        e.tookMs = now() - e.firstMs;
    }
    e.state = s;
    if (s == State::Failed || s == State::Skipped)
        m_why.insert(i, why);
    else
        m_why.remove(i);
}

void CopyQueue::moved(qsizetype i, qint64 done)
{
    Entry& e = m_entries[size_t(i)];
    if (e.from < 0) {
        e.from = done;
        e.firstMs = now();
    }
    e.done = done;
}
