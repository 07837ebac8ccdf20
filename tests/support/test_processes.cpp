/*
 * Finds running processes through /proc, so that tests can tell what a job has started or left
 * behind. Each public function takes a new snapshot with other_processes(), filters it by
 * inherited mark, parent or command line, and returns "PID COMMAND" strings. A snapshot can be out
 * of date as soon as it is taken, and without a /proc the lists are empty.
 */
#include "test_processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

struct RunningProcess
{
    QString pid;
    QString parent;
    QString command_line;
    QList<QByteArray> environment;
};

// The parent's pid, from /proc/PID/stat: its fourth field, after the
// command's name in parentheses (which may hold spaces and parentheses).
QString parent_of(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray line = stat.readAll();
    // Searching from the end copes with a name that holds parentheses: "42 (a) b) S 7 1" leaves "S
    // 7 1", where index 0 is the state and index 1 the parent, 7.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? QString::fromLatin1(fields.at(1)) : QString();
}

// Every process of the machine but this one, as /proc shows it.
QList<RunningProcess> other_processes()
{
    QList<RunningProcess> processes;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toInt(&numeric);
        // /proc also holds folders that are not processes, such as "sys"; only numeric names are
        // pids.
        if (!numeric || entry == self)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        // A process may end between the listing and this point, or belong to a user whose
        // environment cannot be read; it is then left out of every result.
        if (!cmdline.open(QIODevice::ReadOnly) || !environment.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates arguments with NUL bytes; as spaces they make one searchable line,
        // while the environment is split into its NAME=VALUE entries.
        processes.append({entry, parent_of(entry), QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' ')),
                          environment.readAll().split('\0')});
    }
    return processes;
}

} // namespace

QStringList leftover_processes()
{
    QStringList found;
    const QByteArray mark = "TELECHARGEUR_TEST_RUN=" + qgetenv("TELECHARGEUR_TEST_RUN");
    // Without a mark set by use_temporary_home() no process can be attributed to this run, so the
    // result is empty.
    if (mark.endsWith('='))
        return found;
    // A zombie has no environment left to read: what is listed here is alive.
    for (const RunningProcess &process : other_processes())
        if (process.environment.contains(mark))
            found.append(process.pid + QLatin1Char(' ') + process.command_line);
    return found;
}

QStringList job_processes()
{
    QStringList found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    // Only direct children match: a process started by a child has that child as its parent and is
    // not listed.
    for (const RunningProcess &process : other_processes())
        if (process.parent == self && !process.environment.isEmpty())
            found.append(process.pid + QLatin1Char(' ') + process.command_line);
    return found;
}

QStringList processes_mentioning(const QString &needle)
{
    QStringList found;
    // A plain, case-sensitive substring search that ignores parent and mark, so the needle should
    // be specific to the test, such as a path in its own folder.
    for (const RunningProcess &process : other_processes())
        if (process.command_line.contains(needle))
            found.append(process.pid + QLatin1Char(' ') + process.command_line);
    return found;
}
