/*
 * Separates a test process from the machine's own settings and lets tests alter the environment,
 * standard output or a folder's permissions for a while. use_temporary_home() changes the process
 * for good, while the override and capture classes act in their constructors and undo it in their
 * destructors. Overrides of the same variable must therefore end in the reverse order of their
 * creation. PathOverride only composes a value and leaves the saving and restoring to
 * EnvironmentOverride.
 */
#include "test_environment.h"

#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "platform/environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

QString use_temporary_home()
{
    // Static, so the folder lasts as long as the process and a second call points at the same
    // home.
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
    // Child processes inherit this mark, the pid joined to the home path, and leftover_processes()
    // recognises them by it even when their parent has gone.
    qputenv("TELECHARGEUR_TEST_RUN",
            QByteArray::number(QCoreApplication::applicationPid()) + '-' + QFile::encodeName(home.path()));
    install_running_object_check();
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
#ifdef _WIN32
    // Windows names the user's Downloads by itself, whatever HOME says; the
    // tests run in a Wine prefix of their run's own.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QDir().mkpath(downloads);
    return downloads;
#else
    return home.filePath(QStringLiteral("Downloads"));
#endif
}

// With "/a" and a PATH of "/usr/bin", the variable becomes "/a:/usr/bin", so programs in the
// folder win over the machine's.
PathOverride::PathOverride(const QString &folder_first)
    : PathOverride(platform::environment_bytes(QDir::toNativeSeparators(folder_first) + QDir::listSeparator())
                   + platform::environment_variable("PATH").value_or(QByteArray()))
{}

// The pointer lets a PathOverride be moved although EnvironmentOverride cannot be copied;
// whichever object ends up holding it restores PATH, once.
PathOverride::PathOverride(const QByteArray &path) : m_path(std::make_unique<EnvironmentOverride>("PATH", path)) {}

PathOverride PathOverride::without_path()
{
    // PATH is set to a folder that should not exist instead of being unset, because some program
    // lookups fall back to default folders when there is no PATH.
    return only(QStringLiteral("/nonexistent-folder"));
}

PathOverride PathOverride::only(const QString &folder)
{
    return PathOverride(platform::environment_bytes(QDir::toNativeSeparators(folder)));
}

namespace {

QtMessageHandler previous_handler = nullptr;

void running_object_check(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The message goes to the earlier handler first, so it is logged in the usual way before the
    // abort ends the process.
    if (previous_handler)
        previous_handler(type, context, message);
    // Qt reports these cases only as warnings, so they are recognised by their wording.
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
    // Installing twice would record running_object_check as its own previous handler, and the next
    // message would recurse without end.
    if (installed)
        return;
    installed = true;
    previous_handler = qInstallMessageHandler(running_object_check);
}

// Only the pointer to the name is kept, so the name must outlive the object, as a string literal
// does.
EnvironmentOverride::EnvironmentOverride(const char *name, const QByteArray &value) : m_name(name)
{
    m_previous = platform::environment_variable(name);
    platform::set_environment_variable(name, value);
}

EnvironmentOverride::~EnvironmentOverride()
{
    // An empty optional means the variable did not exist before; it is then removed, since setting
    // it to an empty value would not be the same state.
    if (m_previous)
        platform::set_environment_variable(m_name, *m_previous);
    else
        qunsetenv(m_name);
}

namespace {

// The C library's descriptors, as each system names its calls.
#ifdef _WIN32
int duplicate(int descriptor)
{
    return _dup(descriptor);
}
void put_back(int saved, int descriptor)
{
    _dup2(saved, descriptor);
    _close(saved);
}
#else
int duplicate(int descriptor)
{
    return ::dup(descriptor);
}
// Closes the saved copy as well, so each saved descriptor can be put back only once.
void put_back(int saved, int descriptor)
{
    ::dup2(saved, descriptor);
    ::close(saved);
}
#endif

} // namespace

StdoutCapture::StdoutCapture()
{
    // Text still buffered belongs to the real output; without this flush it could end up in the
    // capture file.
    std::fflush(stdout);
    m_file = QDir::temp().filePath(QStringLiteral("stdout-%1.txt").arg(QCoreApplication::applicationPid()));
    // freopen() closes the descriptor behind stdout, so this copy is the only way back to the
    // original output.
    m_saved = duplicate(fileno(stdout));
    if (!std::freopen(QFile::encodeName(m_file).constData(), "w", stdout))
        qFatal("cannot capture stdout");
}

StdoutCapture::~StdoutCapture()
{
    text();
}

QString StdoutCapture::text()
{
    // The first call ends the capture: it restores the output, reads the file and deletes it.
    // Later calls, the destructor's included, find m_done set and use the stored text, so anything
    // printed after the first call is not captured.
    if (!m_done) {
        std::fflush(stdout);
        // Must follow the flush, or the last buffered text would go to the restored output and be
        // missing from the file.
        put_back(m_saved, fileno(stdout));
        QFile file(m_file);
        // As text: Windows' standard output ends its lines with CR LF.
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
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
        // Drops a line only when it starts with a mark: "a\nQWARN : x\nb\n" becomes "a\nb\n", the
        // final newline kept through the empty last piece.
        if (!std::any_of(log_marks.begin(), log_marks.end(),
                         [&](const QString &mark) { return line.startsWith(mark); }))
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}

QStringList files_below(const QString &folder)
{
    QStringList files;
    // Hidden and System add dot files and, on Unix, broken links and special files, which a plain
    // file listing would leave out. Folders are entered but not listed themselves.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext())
        files.append(base.relativeFilePath(it.next()));
    files.sort();
    return files;
}

bool set_folder_writable(const QString &folder, bool writable)
{
#ifndef _WIN32
    // The immutable flag also blocks deleting the folder, so a caller that sets it must call again
    // with `writable` true before cleaning up.
    if (::geteuid() == 0)
        return QProcess::execute(QStringLiteral("chattr"),
                                 {writable ? QStringLiteral("-i") : QStringLiteral("+i"), folder})
            == 0;
#endif
    // Reading and entering stay allowed in both cases; only the owner's write permission changes,
    // and group and others get none.
    return QFile::setPermissions(folder,
                                 writable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          : QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}
