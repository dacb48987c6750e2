// Linked into each start-up benchmark program: when the window named "Form1" first receives a
// paint event, prints the monotonic clock, the resident memory of the process and of all its
// descendants, and how many web-engine helper processes run; half a second later it counts the
// helpers again and ends the program (or hands over to StartupProbe::afterFirstPaint). It also notes when the application object came up and
// when each window owned by "Form1" began to be built, so the runner can tell where start-up
// time goes. The benchmark runner reads these lines.
#include "first_paint_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QChildEvent>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

struct ProcessInfo {
    int pid = 0;
    int parent = 0;
    QByteArray name;
    long rssKiB = 0;
};

QList<ProcessInfo> processes()
{
    QList<ProcessInfo> list;
    const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        // After the name: state ppid ... with rss the 22nd field after it.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 22)
            continue;
        list << ProcessInfo{pid, fields[1].toInt(), line.mid(open + 1, close - open - 1), fields[21].toLong() * pageKiB};
    }
    return list;
}

} // namespace

namespace StartupProbe {

std::function<void()> afterFirstPaint;

Tree processTree()
{
    const QList<ProcessInfo> all = processes();
    Tree tree;
    QList<int> family{int(getpid())};
    for (qsizetype i = 0; i < family.size(); ++i)
        for (const ProcessInfo& p : all)
            if (p.parent == family[i] && !family.contains(p.pid))
                family << p.pid;
    for (const ProcessInfo& p : all) {
        if (p.pid == getpid())
            tree.selfKiB = p.rssKiB;
        else if (family.contains(p.pid)) {
            tree.descendantsKiB += p.rssKiB;
            if (p.name.startsWith("QtWebEngineProc"))
                ++tree.helpers;
        }
    }
    return tree;
}

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

} // namespace StartupProbe

namespace {

using namespace StartupProbe;

class FirstPaintWatch : public QObject
{
public:
    explicit FirstPaintWatch(QObject* parent)
        : QObject(parent)
        , m_applicationNs(monotonicNs())
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::ChildAdded && watched->objectName() == QLatin1String("Form1"))
            m_children << Child{monotonicNs(), static_cast<QChildEvent*>(event)->child()};
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && watched->objectName() == QLatin1String("Form1")) {
            m_seen = true;
            const long long now = monotonicNs();
            const Tree tree = processTree();
            std::printf("first-paint %lld rss-kib %ld helpers-rss-kib %ld helpers %d\n", now, tree.selfKiB,
                        tree.descendantsKiB, tree.helpers);
            std::printf("phases application %lld", m_applicationNs);
            for (const Child& c : std::as_const(m_children))
                if (c.child && c.child->isWidgetType() && static_cast<QWidget*>(c.child.data())->isWindow())
                    std::printf(" %s %lld", qPrintable(c.child->objectName()), c.ns);
            std::printf(" paint %lld\n", now);
            std::fflush(stdout);
            QTimer::singleShot(500, qApp, [] {
                std::printf("later-helpers %d\n", processTree().helpers);
                std::fflush(stdout);
                if (afterFirstPaint)
                    afterFirstPaint();
                else
                    QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Child {
        long long ns;
        QPointer<QObject> child;
    };
    long long m_applicationNs;
    QList<Child> m_children;
    bool m_seen = false;
};

void installWatch()
{
    qApp->installEventFilter(new FirstPaintWatch(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installWatch)
