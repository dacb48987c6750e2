#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <vector>

// The files of a folder copy, in the order they go, each with its state and its bytes. It holds
// no text per file: a path is made from the copy's own plan when asked for, and a reason is kept
// only for a file that failed or was skipped, so a copy of 100,000 files costs a few dozen bytes
// for each.
class CopyQueue
{
public:
    enum class State : quint8 { Waiting, Moving, Done, Skipped, Failed, Stopped };
    static constexpr size_t States = 6;

    qsizetype count() const { return qsizetype(m_entries.size()); }
    // As the log names it: "E/Games/Halo/default.xbe".
    QString path(qsizetype i) const;
    // The file's size as listed or found on disk.
    qint64 size(qsizetype i) const { return m_entries[size_t(i)].size; }
    // Bytes moved so far, a resumed part's included.
    qint64 done(qsizetype i) const { return m_entries[size_t(i)].done; }
    State state(qsizetype i) const { return m_entries[size_t(i)].state; }
    // Bytes per second while it moves or once done; 0 while unknown. While it moves: over the
    // last half to whole second, from its second second on (an upload's first burst only fills
    // the socket's buffers); once done: over its whole run, to the server's last reply.
    qint64 rate(qsizetype i) const { return rateAt(i, now()); }
    qint64 rateAt(qsizetype i, qint64 ms) const;  // at `ms` since the queue began
    // Why a file failed or was skipped, as the log gave it; else empty.
    QString why(qsizetype i) const { return m_why.value(i); }
    qsizetype count(State s) const { return m_counts[size_t(s)]; }

    // --- kept by the copy ---
    // Where a file is in the copy's plan: its folder and its place among that folder's files.
    struct Place {
        quint32 folder = 0;
        quint32 file = 0;
    };
    using Namer = std::function<QString(Place)>;
    // Empties the queue for a new copy, whose plan names the files.
    void reset(Namer namer);
    void add(Place place, qint64 size);
    Place place(qsizetype i) const { return {m_entries[size_t(i)].folder, m_entries[size_t(i)].file}; }
    void setState(qsizetype i, State s, const QString& why = QString());
    // The file's bytes moved so far.
    void moved(qsizetype i, qint64 done) { movedAt(i, done, now()); }
    void movedAt(qsizetype i, qint64 done, qint64 ms);
    static constexpr qint32 RateWindowMs = 500;

private:
    struct Entry {
        qint64 size = 0;
        qint64 done = 0;
        qint64 from = -1;      // done at the first block of this run; -1 before it
        qint32 firstMs = 0;    // when that block came, since the copy began
        qint32 tookMs = -1;    // from then to the end; -1 while it runs
        quint32 folder = 0;
        quint32 file = 0;
        State state = State::Waiting;
    };
    // Where a moving file's bytes stood a while ago, for its rate over the last seconds: the
    // mark before the last one, and the last one. Kept only while it moves.
    struct Marks {
        int taken = 0;  // marks so far, up to 3
        qint64 doneBefore = 0;
        qint32 msBefore = 0;
        qint64 done = 0;
        qint32 ms = 0;
    };
    qint32 now() const;

    std::vector<Entry> m_entries;
    QHash<qsizetype, Marks> m_marks;
    std::array<qsizetype, States> m_counts{};
    QHash<qsizetype, QString> m_why;
    QElapsedTimer m_clock;
    Namer m_namer;
};
