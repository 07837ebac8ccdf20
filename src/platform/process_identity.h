#pragma once

#include <QByteArray>
#include <QDateTime>

// Platform layer: what tells one process from another that later gets the
// same id, and when the machine last started.

// A text that names when process `pid` started, the same for as long as it
// runs and different for any later process of that id (on Linux, the boot's
// id and the start time in clock ticks); empty when it has ended or cannot
// be read.
QByteArray process_start(qint64 pid);

// When the machine started; invalid when it cannot be told.
QDateTime boot_time();
