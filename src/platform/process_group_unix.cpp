#include "platform/process_group.h"

#include "platform/process_identity.h"

#include <QProcess>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#endif

namespace platform {

struct ProcessGroup::Private
{
    pid_t group = 0;
};

ProcessGroup::ProcessGroup() : d(std::make_unique<Private>()) {}

ProcessGroup::~ProcessGroup() = default;

void ProcessGroup::prepare(QProcess &process)
{
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
#if defined(Q_OS_LINUX)
        // If the program is killed, yt-dlp goes with it. Its broken pipes
        // end it only once it next writes, and a yt-dlp waiting on a stalled
        // server writes nothing. The signal comes when the thread that
        // started the child ends: every child here is started on the GUI
        // thread, or on a job's thread and ended before that thread ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127); // the program died before the line above
#else
        static_cast<void>(parent);
#endif
    });
}

void ProcessGroup::attach(QProcess &process)
{
    d->group = pid_t(process.processId());
}

void ProcessGroup::interrupt()
{
    if (d->group > 0)
        ::kill(-d->group, SIGINT);
}

void ProcessGroup::kill()
{
    if (d->group > 0)
        ::kill(-d->group, SIGKILL);
}

namespace {

// The members of the process group `group`, each with the fields of its
// /proc/PID/stat: no call lists a group's members at once.
QList<std::pair<pid_t, QList<QByteArray>>> group_members(pid_t group)
{
    QList<std::pair<pid_t, QList<QByteArray>>> members;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t member = pid_t(entry.toInt(&number));
        if (!number || member <= 1)
            continue;
        QList<QByteArray> fields = process_stat_fields(member);
        // The group is field 5.
        if (fields.size() > 2 && fields.at(2).toLongLong() == group)
            members.append({member, std::move(fields)});
    }
    return members;
}

} // namespace

qint64 ProcessGroup::cpu_ms() const
{
    if (d->group <= 0)
        return 0;
    // Each member's own time and that of its children it has reaped (yt-dlp
    // reaps FFmpeg).
    const long ticks = ::sysconf(_SC_CLK_TCK);
    qint64 total = 0;
    // utime, stime, cutime and cstime: fields 14 to 17.
    for (const auto &[member, fields] : group_members(d->group))
        for (int field = 11; field <= 14 && field < fields.size(); ++field)
            total += fields.at(field).toLongLong();
    return ticks > 0 ? total * 1000 / ticks : 0;
}

void end_group_left(qint64 leader, const QByteArray &start, const QByteArray &mark)
{
    if (leader <= 1 || !mark.contains('='))
        return;
    const QByteArray now = process_start(leader);
    if (!now.isEmpty()) {
        if (now == start)
            ::kill(-pid_t(leader), SIGKILL); // that very leader: the group is ours
        return;
    }
    // The leader gone, a group of its id may be another program's by now:
    // only what carries the job's mark is ended.
    for (const auto &member : group_members(pid_t(leader))) {
        QFile environment(QStringLiteral("/proc/%1/environ").arg(member.first));
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(mark))
            ::kill(member.first, SIGKILL);
    }
}

} // namespace platform
