#include "engine_install/release_tree.h"

#include "engine_install/update_steps.h"

#include <QDir>
#include <QFile>

// On Windows a release is one program, yt-dlp.exe, which carries its own
// Python: its folder holds it alone, as it was verified.
namespace engine_install {

QString published_name()
{
    return QStringLiteral("yt-dlp.exe");
}

bool fetches_deno()
{
    return false;
}

QString launcher_name()
{
    return QStringLiteral("yt-dlp.exe");
}

QString kept_zip_name()
{
    return QStringLiteral("yt-dlp.exe");
}

QString make_release_tree(const QString &zip, const QString &folder, QByteArray *digest, const std::atomic<bool> *)
{
    const QString program = QDir(folder).filePath(launcher_name());
    if (!QFile::rename(zip, program) && !QFile::copy(zip, program))
        return QStringLiteral("impossible de placer %1.").arg(QDir::toNativeSeparators(program));
    *digest = update_steps::file_sum(program);
    if (digest->isEmpty())
        return QStringLiteral("impossible de relire %1.").arg(QDir::toNativeSeparators(program));
    return {};
}

bool release_tree_intact(const QString &folder, const QByteArray &digest)
{
    return !digest.isEmpty() && update_steps::file_sum(QDir(folder).filePath(launcher_name())) == digest;
}

} // namespace engine_install
