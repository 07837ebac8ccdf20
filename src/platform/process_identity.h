#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

namespace platform {

// Platform layer: what tells one process from another that later gets the
// same id, and when the machine last started.

// A text that names when process `pid` started, the same for as long as it
// runs and different for any later process of that id (on Linux, the boot's
// id and the start time in clock ticks); empty when it has ended or cannot
// be read.
QByteArray process_start(qint64 pid);

// The fields of /proc/PID/stat from the third (the state) on, so that field
// N is at index N - 3; empty where there is no /proc or the process is gone.
QList<QByteArray> process_stat_fields(qint64 pid);

// When the machine started; invalid when it cannot be told.
QDateTime boot_time();

} // namespace platform
