#pragma once

#include <QString>
#include <QStringList>

// Processes other than this one whose environment carries this test run's
// mark, set by use_temporary_home(): whatever the program started, even
// those that outlived their parent. A stopped job's grandchildren are killed
// but cannot be waited for, as they are not ours: check with the macro below.
QStringList leftover_processes();

// The live processes this one started itself, with their command lines:
// a job's own, without what they run in turn (a child of theirs caught
// between fork and exec still bears their command line).
QStringList job_processes();

// Fails the test unless none is left within `ms` milliseconds, naming those left.
#define QTRY_NO_LEFTOVER_PROCESSES(ms)                                                                                 \
    QTRY_VERIFY2_WITH_TIMEOUT(leftover_processes().isEmpty(),                                                          \
                              qPrintable(leftover_processes().join(QLatin1Char('\n'))), ms)

// Command lines of the running processes that mention `needle`, this test
// process excluded.
QStringList processes_mentioning(const QString &needle);
