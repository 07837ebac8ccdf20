/*
 * Gives tests the engines and PATH folders they run against, from the real yt-dlp to shell scripts
 * that stand in for a program. The folders are built on first request and held in function-level
 * statics, so a path stays valid until the process exits. Those built from a list are keyed by
 * that exact list, order included.
 */
#include "test_engines.h"

#include "engine/ytdlp/js_runtimes.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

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
    // Clearing here drops answers read from an earlier engine; clearing again in the destructor
    // keeps this test's answers from reaching the next one.
    engine::forget_known_versions();
    engine::forget_known_runtimes();
}

FreshVersions::~FreshVersions()
{
    engine::forget_known_versions();
    engine::forget_known_runtimes();
}

QString runtime_stand_ins(const QStringList &runtimes)
{
    static std::map<QStringList, std::unique_ptr<QTemporaryDir>> folders;
    // Looking up a new list inserts an empty pointer, and the reference lets the code below fill
    // that slot in place.
    std::unique_ptr<QTemporaryDir> &folder = folders[runtimes];
    if (folder)
        return folder->path();
    folder = std::make_unique<QTemporaryDir>();
    for (const QString &runtime : runtimes) {
        const QString name = runtime.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first '=', so TEXT may hold more of them: "node=a=b" gives
        // the name "node" and the text "a=b".
        QString printed = runtime.section(QLatin1Char('='), 1);
        // A single quote cannot be escaped inside single quotes, so each one closes the string,
        // adds a double-quoted quote and reopens it.
        printed.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
        // QuickJS has no --version: its --help names it, then ends with status 1.
        const QByteArray status = name == QLatin1String("qjs") ? "1" : "0";
        QFile script(QDir(folder->path()).filePath(name));
        if (!script.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(script.fileName()));
        // The text is an argument of printf and not its format, so a percent sign in it prints
        // unchanged.
        script.write("#!/bin/sh\nprintf '%s\\n' '" + printed.toUtf8() + "'\nexit " + status + "\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    return folder->path();
}

QString fake_engine_folder()
{
    return QStringLiteral(FAKE_YTDLP_DIR);
}

QString folder_of(const QStringList &programs)
{
    static std::map<QStringList, std::unique_ptr<QTemporaryDir>> folders;
    std::unique_ptr<QTemporaryDir> &folder = folders[programs];
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        for (const QString &program : programs) {
            // PATH is searched only when a list is first seen: a later call with the same list
            // returns the same links, even if PATH has changed since.
            const QString found = QStandardPaths::findExecutable(program);
            if (!found.isEmpty())
                QFile::link(found, folder->filePath(program));
        }
    }
    return folder->path();
}

QString command_line_engine_folder()
{
    static QTemporaryDir folder;
    const QString script = folder.filePath(QStringLiteral("yt-dlp"));
    if (!QFileInfo::exists(script)) {
        // Resolved before the script is created, so the lookup cannot find the wrapper itself.
        const QString real = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            // `exec` replaces the shell, so the real program keeps the pid the caller started, and
            // the quoted "$@" passes arguments with spaces unsplit.
            file.write("#!/bin/sh\nexec '" + real.toLocal8Bit() + "' \"$@\"\n");
            file.close();
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
    }
    return folder.path();
}

QString engine_without_ffmpeg_folder()
{
    return folder_of({QStringLiteral("yt-dlp")});
}
