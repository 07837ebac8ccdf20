#include "test_environment.h"

#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

QString use_temporary_home()
{
    static QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral(".cache"))));
    // A temporary folder of this process's own, so what is left there is ours.
    const QString temporary = home.filePath(QStringLiteral("tmp"));
    QDir().mkpath(temporary);
    qputenv("TMPDIR", QFile::encodeName(temporary));
    // The session's own folder, readable by the user alone, as a desktop has it.
    const QString runtime = home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("TELECHARGEUR_TEST_RUN",
            QByteArray::number(QCoreApplication::applicationPid()) + '-' + QFile::encodeName(home.path()));
    install_running_object_check();
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    return home.filePath(QStringLiteral("Downloads"));
}

std::function<std::shared_ptr<engine::Engine>()> real_engine_factory()
{
    return [] { return std::make_shared<engine::YtDlpEngine>(); };
}

QString engine_helper_script()
{
    return QStringLiteral(ENGINE_HELPER);
}

FreshVersions::FreshVersions()
{
    engine::forget_known_versions();
}

FreshVersions::~FreshVersions()
{
    engine::forget_known_versions();
}

QString fake_engine_folder()
{
    return QStringLiteral(FAKE_YTDLP_DIR);
}

PathOverride::PathOverride(const QString &folder_first)
    : PathOverride(QFile::encodeName(folder_first) + ':' + qgetenv("PATH"))
{}

PathOverride::PathOverride(const QByteArray &path) : m_path(std::make_unique<EnvironmentOverride>("PATH", path)) {}

PathOverride PathOverride::without_path()
{
    return only(QStringLiteral("/nonexistent-folder"));
}

PathOverride PathOverride::only(const QString &folder)
{
    return PathOverride(QFile::encodeName(folder));
}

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
        if (!numeric || entry == self)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly) || !environment.open(QIODevice::ReadOnly))
            continue;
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
    for (const RunningProcess &process : other_processes())
        if (process.parent == self && !process.environment.isEmpty())
            found.append(process.pid + QLatin1Char(' ') + process.command_line);
    return found;
}

QString folder_of(const QStringList &programs)
{
    static std::map<QStringList, std::unique_ptr<QTemporaryDir>> folders;
    std::unique_ptr<QTemporaryDir> &folder = folders[programs];
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        for (const QString &program : programs) {
            const QString found = QStandardPaths::findExecutable(program);
            if (!found.isEmpty())
                QFile::link(found, folder->filePath(program));
        }
    }
    return folder->path();
}

QString engine_without_ffmpeg_folder()
{
    return folder_of({QStringLiteral("yt-dlp")});
}

namespace {

QtMessageHandler previous_handler = nullptr;

void running_object_check(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previous_handler)
        previous_handler(type, context, message);
    if (message.contains(QLatin1String("Destroyed while process"))
        || message.contains(QLatin1String("Destroyed while thread"))) {
        std::fprintf(stderr, "FATAL: an object was destroyed while running: %s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

void install_running_object_check()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previous_handler = qInstallMessageHandler(running_object_check);
}

EnvironmentOverride::EnvironmentOverride(const char *name, const QByteArray &value) : m_name(name)
{
    if (qEnvironmentVariableIsSet(name))
        m_previous = qgetenv(name);
    qputenv(name, value);
}

EnvironmentOverride::~EnvironmentOverride()
{
    if (m_previous)
        qputenv(m_name, *m_previous);
    else
        qunsetenv(m_name);
}

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    m_file = QDir::temp().filePath(QStringLiteral("stdout-%1.txt").arg(QCoreApplication::applicationPid()));
    m_saved = ::dup(STDOUT_FILENO);
    if (!std::freopen(QFile::encodeName(m_file).constData(), "w", stdout))
        qFatal("cannot capture stdout");
}

StdoutCapture::~StdoutCapture()
{
    text();
}

QString StdoutCapture::text()
{
    if (!m_done) {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        QFile file(m_file);
        if (file.open(QIODevice::ReadOnly))
            m_text = file.readAll();
        file.remove();
        m_done = true;
    }
    return QString::fromUtf8(m_text);
}

QString StdoutCapture::program_output()
{
    QStringList kept;
    for (const QString &line : text().split(QLatin1Char('\n'))) {
        static const QStringList log_marks{QStringLiteral("QWARN"), QStringLiteral("QDEBUG"), QStringLiteral("QINFO"),
                                           QStringLiteral("QSYSTEM")};
        if (!std::any_of(log_marks.begin(), log_marks.end(),
                         [&](const QString &mark) { return line.startsWith(mark); }))
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}

QStringList processes_mentioning(const QString &needle)
{
    QStringList found;
    for (const RunningProcess &process : other_processes())
        if (process.command_line.contains(needle))
            found.append(process.pid + QLatin1Char(' ') + process.command_line);
    return found;
}

QStringList files_below(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext())
        files.append(base.relativeFilePath(it.next()));
    files.sort();
    return files;
}
