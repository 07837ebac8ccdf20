#include "platform/process_identity.h"

#include <QFile>
#include <QTimeZone>

namespace platform {

#if defined(Q_OS_LINUX)

namespace {

QByteArray read_proc(const char *path)
{
    // /proc files tell no size: readAll() reads on to the end.
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QList<QByteArray> process_stat_fields(qint64 pid)
{
    const QByteArray stat = read_proc(QByteArray("/proc/" + QByteArray::number(pid) + "/stat").constData());
    // The command's name, in parentheses, may hold spaces and parentheses:
    // the fields are counted from the last ")".
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return {};
    return stat.mid(end + 2).split(' ');
}

QByteArray process_start(qint64 pid)
{
    const QList<QByteArray> fields = process_stat_fields(pid);
    // The start time is field 22, at index 19.
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return {};
    const QByteArray boot = read_proc("/proc/sys/kernel/random/boot_id").trimmed();
    return boot + ':' + fields.at(19);
}

QDateTime boot_time()
{
    for (const QByteArray &line : read_proc("/proc/stat").split('\n'))
        if (line.startsWith("btime ")) {
            bool number = false;
            const qint64 seconds = line.mid(6).trimmed().toLongLong(&number);
            if (number)
                return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
        }
    return {};
}

#else
#include <cerrno>
#include <signal.h>

QByteArray process_start(qint64 pid)
{
    // Nothing tells a reused id here: a process that runs counts as the same.
    if (::kill(pid_t(pid), 0) == 0 || errno == EPERM)
        return QByteArrayLiteral("running");
    return {};
}

QList<QByteArray> process_stat_fields(qint64)
{
    return {};
}

QDateTime boot_time()
{
    return {};
}

#endif

} // namespace platform
