#pragma once

// What the benchmarks read off their own process: CPU time and the context
// switches of its threads.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/resource.h>
#include <unistd.h>

namespace bench {

// User and system CPU seconds of RUSAGE_SELF or RUSAGE_THREAD.
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Voluntary context switches of the calling thread (ui) and of the others:
// each one is a sleep that some wake-up ended.
struct Switches
{
    long ui = 0;
    long others = 0;
};

inline Switches countSwitches()
{
    Switches s;
    const QString self = QString::number(gettid());
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + "/status"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                (tid == self ? s.ui : s.others) += line.mid(24).trimmed().toLong();
        }
    }
    return s;
}

} // namespace bench
