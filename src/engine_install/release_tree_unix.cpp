/*
 * Unpacks a yt-dlp ZIP into a folder that Python can run directly, and later tells whether that
 * folder is unchanged. Making a tree goes from extraction to bytecode, launcher and ZIP copy, and
 * ends with a list of sums, since the list has to see what the earlier steps wrote. Checking
 * builds the list again with the same function and compares the bytes, so a change to its format
 * or to the files it skips makes existing trees fail the check. A failed step returns at once and
 * leaves the folder as it stands.
 */
#include "engine_install/release_tree.h"

#include "engine_install/engine_folder.h"
#include "engine_install/release_files.h"
#include "engine_install/update_steps.h"
#include "platform/child_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace engine_install {
namespace {

const QString list_name = QStringLiteral("contenu.sha256sum");
constexpr int unpack_timeout_ms = 120000;
constexpr int compile_timeout_ms = 600000;

// The Python that unpacks, compiles and runs the trees: the system's.
QString python_program()
{
    // The fixed path wins over whatever PATH finds first; with neither, the result is empty, which
    // make_release_tree tests.
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFileInfo(system).isExecutable() ? system : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Runs Python with `arguments` to its end, through the engine's runner.
bool run_python(const QStringList &arguments, int timeout_ms, const std::atomic<bool> *stop)
{
    const platform::FinishedRun run = platform::run_to_end(python_program(), arguments, timeout_ms, stop);
    return run.ran && run.code == 0;
}

// Every file below `folder` but the list itself, "SUM  PATH" a line, sorted.
QByteArray list_of(const QString &folder)
{
    QStringList lines;
    const QDir base(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Names relative to the folder keep the list valid when the whole tree is moved or
        // renamed.
        const QString name = base.relativeFilePath(path);
        // The ZIP is checked by its own sum, the record is written after.
        if (name == list_name || name == kept_zip_name() || name == release_record_name()
            || QFileInfo(name).fileName().startsWith(QLatin1Char('.')))
            continue;
        lines.append(QString::fromLatin1(update_steps::file_sum(path)) + QStringLiteral("  ") + name);
    }
    // The iterator promises no order, and both lists must match byte for byte. Whole lines are
    // sorted, so the order follows the sums, not the paths.
    lines.sort();
    return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

} // namespace

QString published_name()
{
    return QStringLiteral("yt-dlp");
}

bool fetches_deno()
{
    return true;
}

QString launcher_name()
{
    return QStringLiteral("yt-dlp");
}

// The ZIP cannot keep its published name here: the launcher beside it is already called "yt-dlp".
QString kept_zip_name()
{
    return QStringLiteral("yt-dlp.zip");
}

QString make_release_tree(const QString &zip, const QString &folder, QByteArray *digest, const std::atomic<bool> *stop)
{
    const QDir tree(folder);
    const QString broken = QStringLiteral("le yt-dlp reçu ne peut pas être préparé (il demande Python 3.10 ou plus "
                                          "récent).");
    if (python_program().isEmpty())
        return broken;
    // Python's own reading of the ZIP, which is how Python runs it, keeps
    // every name inside the folder.
    if (!run_python({QStringLiteral("-c"),
                     QStringLiteral("import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"), zip,
                     folder},
                    unpack_timeout_ms, stop)
        || !QFileInfo(tree.filePath(QStringLiteral("yt_dlp/__init__.py"))).isFile())
        return broken;
    // Compiled in place before the list is made, so the bytecode files are listed too; "-j 0" uses
    // as many workers as there are processors.
    if (!run_python({QStringLiteral("-m"), QStringLiteral("compileall"), QStringLiteral("-q"), QStringLiteral("-j"),
                     QStringLiteral("0"), tree.filePath(QStringLiteral("yt_dlp"))},
                    compile_timeout_ms, stop))
        return broken;
    QFile launcher(tree.filePath(launcher_name()));
    // The first line names the Python that compiled the bytecode, which depends on the version.
    // realpath lets the launcher be started through a symbolic link, and position 0 puts this
    // tree's package ahead of an installed one.
    const QByteArray script = "#!" + QFile::encodeName(python_program())
        + "\n# -*- coding: utf-8 -*-\n"
          "# yt-dlp's official release, unpacked beside this file.\n"
          "import os\n"
          "import sys\n"
          "sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))\n"
          "from yt_dlp import main\n"
          "if __name__ == '__main__':\n"
          "    sys.exit(main())\n";
    // write() may only fill a buffer; flush() makes a full disk show here.
    if (!launcher.open(QIODevice::WriteOnly) || launcher.write(script) != script.size() || !launcher.flush())
        return QStringLiteral("impossible d'écrire %1.").arg(QDir::toNativeSeparators(launcher.fileName()));
    launcher.close();
    launcher.setPermissions(launcher.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                            | QFileDevice::ExeOther);
    // QFile::copy does not overwrite, so a file already under that name fails this step.
    if (!QFile::copy(zip, tree.filePath(kept_zip_name())))
        return QStringLiteral("impossible d'écrire %1.").arg(QDir::toNativeSeparators(tree.filePath(kept_zip_name())));
    const QByteArray list = list_of(folder);
    QFile list_file(tree.filePath(list_name));
    if (!list_file.open(QIODevice::WriteOnly) || list_file.write(list) != list.size() || !list_file.flush())
        return QStringLiteral("impossible d'écrire %1.").arg(QDir::toNativeSeparators(list_file.fileName()));
    *digest = QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex();
    // Empty means success; `digest` is written only on this path.
    return {};
}

bool release_tree_intact(const QString &folder, const QByteArray &digest)
{
    QFile list_file(QDir(folder).filePath(list_name));
    if (!list_file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray list = list_file.readAll();
    // The list is checked first, so files are hashed only against a list that matches `digest`, in
    // lowercase hexadecimal as toHex() gives it.
    if (QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex() != digest)
        return false;
    // A listed file changed or removed, or a new one that list_of does not skip, makes the two
    // differ.
    return list_of(folder) == list;
}

} // namespace engine_install
