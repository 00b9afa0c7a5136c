#pragma once

// What the benchmark programs that run Qt's event loop share: the one application object, the
// loop run until a condition holds, and the calling thread's CPU time.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <ctime>

// The program's application object, made on first use.
inline QCoreApplication &BenchApplication()
{
    static int argc = 1;
    static char name[] = "nbalarm-bench";
    static char *argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop (blocking while nothing happens, as the program's loop does) until the
// condition holds, checked every checkMs, or the time is up.
template<typename Condition> bool PumpUntil(Condition condition, int milliseconds, int checkMs = 5)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(checkMs);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

inline void Pump(int milliseconds)
{
    PumpUntil([] { return false; }, milliseconds);
}

// Milliseconds of CPU time of the calling thread: on the shared build machine, wall-clock time
// would mostly measure the others.
inline double ThreadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
