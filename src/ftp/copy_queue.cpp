/*
 * Keeps each file's state and bytes in a vector, with side tables by index for what only some
 * files need. After add(), states change only in setState, which keeps the per-state counts in
 * step. movedAt records the byte and time marks that rateAt turns into a speed. Indexes are not
 * range-checked.
 */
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

qint64 CopyQueue::rateAt(qsizetype i, qint64 ms) const
{
    const Entry& e = m_entries[size_t(i)];
    if (e.from < 0)
        return 0;
    if (e.state == State::Done) {
        if (e.tookMs <= 0 || e.done <= e.from)
            return 0;
        // Bytes held before this run's first report are left out: from 1000 to 5000 in 2000 ms
        // gives 2000 per second.
        return (e.done - e.from) * 1000 / e.tookMs;
    }
    if (e.state != State::Moving)
        return 0;
    const auto marks = m_marks.constFind(i);
    if (marks == m_marks.constEnd() || marks->taken < 3 || ms <= marks->msBefore)
        return 0;
    // Marks of 300, 400 and 600 bytes at 0, 500 and 1000 ms leave 400 at 500 as the base; 750
    // bytes at 1200 ms then give 350 * 1000 / 700 = 500.
    return std::max<qint64>(0, e.done - marks->doneBefore) * 1000 / (ms - marks->msBefore);
}

void CopyQueue::reset(Namer namer)
{
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_counts = {};
    m_why.clear();
    m_marks.clear();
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
        // A retried file keeps its done bytes, but its timing starts over at the next block.
        e.from = -1;
        e.tookMs = -1;
    } else if (e.state == State::Moving && e.from >= 0) {
        // Needs the old state, so it runs before e.state is overwritten.
        e.tookMs = now() - e.firstMs;
    }
    e.state = s;
    if (s != State::Moving)
        m_marks.remove(i);
    if (s == State::Failed || s == State::Skipped)
        m_why.insert(i, why);
    else
        m_why.remove(i);
}

void CopyQueue::movedAt(qsizetype i, qint64 done, qint64 ms)
{
    Entry& e = m_entries[size_t(i)];
    const qint32 at = qint32(std::min<qint64>(ms, std::numeric_limits<qint32>::max()));
    if (e.from < 0) {
        e.from = done;
        e.firstMs = at;
    }
    e.done = done;
    // Late bytes still count, but must not bring back marks that setState removed.
    if (e.state != State::Moving)
        return;
    // The first mark is the first block's; the window that starts there holds the burst, so a
    // rate is read only over windows that start at a later mark.
    Marks& marks = m_marks[i];
    if (marks.taken > 0 && at - marks.ms < RateWindowMs)
        return;
    marks.doneBefore = marks.done;
    marks.msBefore = marks.ms;
    marks.done = done;
    marks.ms = at;
    marks.taken = std::min(marks.taken + 1, 3);
}
