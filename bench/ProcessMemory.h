#pragma once

// The process's own memory figures, as the kernel keeps them in /proc/self/status.

#include <QByteArray>
#include <QFile>
#include <malloc.h>

namespace ProcessMemory {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline long StatusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Resident memory in KiB once the heap has handed back what it can: what is left is in use.
inline long ResidentKiB()
{
    malloc_trim(0);
    return StatusKiB("VmRSS");
}

} // namespace ProcessMemory
