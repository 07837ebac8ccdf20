/*
 * Checks the two tools of an update in a temporary folder, then moves them into the engine folder.
 * The two halves meet in m_staged: the stage methods leave there the paths and records of what
 * they fetched and tried, and the put methods move those files, emptying each path once its file
 * has gone. An empty path means that tool stays as it is. Nearly all failures are thrown as a
 * Refusal carrying a French reason, so a step runs only when those before it succeeded. Staging
 * needs m_staging and m_fetch set beforehand.
 */
#include "engine_install/engine_update.h"

#include "engine/files/owned_folder.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "engine_install/current_release.h"
#include "engine_install/engine_folder.h"
#include "engine_install/release_fetch.h"
#include "engine_install/release_files.h"
#include "engine_install/release_record.h"
#include "engine_install/release_tree.h"
#include "engine_install/update_steps.h"
#include "platform/file_moves.h"
#include "platform/system.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>

using platform::rename_over;
using platform::sync_file;
using platform::sync_file_system;

// The staging of an update: each file fetched into a folder of the
// update's own and checked there, then put where jobs find it, with the
// folder's records of what was replaced.
namespace engine_install {

using namespace update_steps;

namespace update_steps {

// Gives the SHA-256 as lower-case hex, reading through the device rather than loading the whole
// file. A file that cannot be opened or read gives an empty array, which matches no real sum, so a
// comparison then simply fails.
QByteArray file_sum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

} // namespace update_steps

QString EngineUpdate::new_temporary(const QString &name) const
{
    // In the engine folder, so that the rename into place is atomic; in a
    // folder of this update's, so that a crash leaves nothing for good.
    return m_staging->file_path(name);
}

QString EngineUpdate::stage_yt_dlp(const Published &published, Channel channel, int from, int to)
{
    const QUrl address = channel_address(m_releases, channel);
    const QByteArray &sum = published.yt_dlp_sum;
    const QString zip = new_temporary(kept_zip_name());
    // The kept ZIP spares a transfer only if it still has the signed sum, which is tested before
    // the copy. It is copied, not moved, so the installed release keeps its own. If any of the
    // three conditions fails, the ZIP is downloaded.
    const bool kept = !m_remade_from.isEmpty() && file_sum(m_remade_from) == sum && QFile::copy(m_remade_from, zip);
    if (!kept) {
        emit update_status(QStringLiteral("Téléchargement de yt-dlp..."));
        QFile::remove(zip);
    }
    // With a kept ZIP the test stops at the first operand and nothing is transferred. Otherwise
    // to_file() gives the sum of what arrived, and a mismatch ends the update before anything is
    // unpacked.
    if (!kept
        && m_fetch->to_file(address.resolved(QUrl(published_name())), published_name(), zip, yt_dlp_limit,
                            progress_between(from, to))
            != sum)
        throw Refusal{
            QStringLiteral("le fichier yt-dlp reçu ne correspond pas à la somme de contrôle signée : il a été "
                           "altéré ou tronqué.")};

    emit update_status(QStringLiteral("Vérification de yt-dlp..."));
    m_staged.yt_dlp_tree = new_temporary(QStringLiteral("arbre"));
    // The record starts incomplete: make_release_tree() fills in the tree's sum, and the version
    // is known only after the trial, so it is set at the end.
    m_staged.yt_dlp = InstalledRelease{QString(), sum, published.signed_at, QByteArray(), QString(), channel};
    // Empty means the tree was made; otherwise it holds the reason, which is thrown further down,
    // once a stop and a full disk have been ruled out.
    const QString unmade = QDir().mkdir(m_staged.yt_dlp_tree)
        ? make_release_tree(zip, m_staged.yt_dlp_tree, &m_staged.yt_dlp.tree_sha256, &m_stop)
        : write_failure(m_folder, QStringLiteral("dossier impossible à créer"));
    QFile::remove(zip);
    // Tested before the unpacking's result, so that a stop is told as a stop and not as a damaged
    // file.
    if (m_stop)
        throw Refusal{stopped_reason()};
    // A tree is some ten times the ZIP: what fails to unpack may be the disk.
    if (!unmade.isEmpty() && QStorageInfo(m_folder).bytesAvailable() < (qint64(16) << 20))
        throw Refusal{write_failure(m_folder, QStringLiteral("le disque est plein"))};
    // At least 16 MiB are free here (16 << 20 is 16,777,216 bytes), so the disk is not blamed and
    // the unpacking's own reason is given.
    if (!unmade.isEmpty())
        throw Refusal{unmade};
    const QString version = check_staged(QDir(m_staged.yt_dlp_tree).filePath(launcher_name()));
    // Across channels too: a build of the day is newer than its day's release.
    const std::optional<QDateTime> moment = engine::release_moment(version);
    const std::optional<QDateTime> installed_moment
        = m_installed ? engine::release_moment(m_installed->version) : std::nullopt;
    // Only a strictly older release is refused: with 2026.12.06 installed, 2026.12.05 is turned
    // away, while 2026.12.06 passes, as it must when the same release is made again. With nothing
    // installed there is no moment to compare, and the test is skipped.
    if (installed_moment && moment && *moment < *installed_moment)
        throw Refusal{QStringLiteral("le yt-dlp reçu (%1) est plus ancien que celui qu'il remplacerait (%2).")
                          .arg(version, m_installed->version)};
    m_staged.yt_dlp.version = version;
    return version;
}

QString EngineUpdate::check_staged(const QString &launcher)
{
    emit update_status(QStringLiteral("Essai de yt-dlp..."));
    QElapsedTimer clock;
    clock.start();
    const engine::ReleaseTrial trial
        = engine::try_release(launcher, m_releases.check_helper, tool_version_timeout_ms, &m_stop);
    const QString &version = trial.version;
    // A failure while a stop is asked for is let through to the stop test below, since the trial
    // may have failed only because it was cut short.
    if (!trial.failure.isEmpty() && !m_stop)
        throw Refusal{QStringLiteral("le yt-dlp reçu%1 a échoué à son essai, avant d'être mis en service : %2")
                          .arg(version.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(version), trial.failure)};
    m_check_ms = clock.elapsed();
    if (m_stop)
        throw Refusal{stopped_reason()};
    // A version that gives no release moment counts as a program that did not start. The
    // comparison of ages in stage_yt_dlp() relies on this, as it skips a version without a moment.
    if (!engine::release_moment(version))
        throw Refusal{platform::this_system() == platform::System::Windows
                          ? QStringLiteral("le yt-dlp reçu ne démarre pas : ce n'est pas un programme Windows valide.")
                          : QStringLiteral("le yt-dlp reçu ne démarre pas (il demande Python 3.10 ou plus récent).")};
    return version;
}

QString EngineUpdate::stage_deno(const QByteArray &sum, int from, int to)
{
    emit update_status(QStringLiteral("Téléchargement de Deno..."));
    const QString archive_path = new_temporary(deno_archive_name);
    // Covers the exits by exception. The explicit removal after unpacking frees the space before
    // Deno is tried, and removing the file a second time does nothing.
    const auto remove_archive = qScopeGuard([&] { QFile::remove(archive_path); });
    if (m_fetch->to_file(m_releases.deno.resolved(QUrl(deno_archive_name)), deno_archive_name, archive_path,
                         deno_archive_limit, progress_between(from, to))
        != sum)
        throw Refusal{
            QStringLiteral("l'archive de Deno reçue ne correspond pas à sa somme de contrôle publiée : elle a "
                           "été altérée ou tronquée.")};

    emit update_status(QStringLiteral("Vérification de Deno..."));
    m_staged.deno = new_temporary(deno_name);
    const QString unpacked = unpack_entry(archive_path, deno_name.toUtf8(), m_staged.deno);
    QFile::remove(archive_path);
    if (!unpacked.isEmpty())
        throw Refusal{unpacked};
    // Must come before the version is asked for, which starts the program; the rename into place
    // then keeps these permissions.
    QFile::setPermissions(m_staged.deno, executable_permissions);
    const QString version = deno_version(version_output(m_staged.deno, tool_version_timeout_ms, &m_stop));
    // Comes before the version is judged: a stopped run may give an empty one, which would be told
    // as a Deno that does not start.
    if (m_stop)
        throw Refusal{stopped_reason()};
    if (!deno_supported(version))
        throw Refusal{version.isEmpty()
                          ? QStringLiteral("le Deno reçu ne démarre pas.")
                          : QStringLiteral("le Deno reçu (%1) est trop ancien pour yt-dlp, qui demande 2.3.0 ou plus "
                                           "récent.")
                                .arg(version)};
    // Two different sums are kept: the archive's, to compare with the one published later, and the
    // program's own, to notice a file that changed on disk.
    m_staged.deno_record = {sum, file_sum(m_staged.deno), version};
    return version;
}

namespace {

[[noreturn]] void replace_failed(const QString &path)
{
    throw Refusal{QStringLiteral("impossible de remplacer %1.").arg(QDir::toNativeSeparators(path))};
}

} // namespace

// Deno goes first, so if it cannot be replaced, yt-dlp is not switched. The check is noted only
// when nothing threw, even if both tools stayed as they were.
void EngineUpdate::put_in_place()
{
    if (!m_staged.deno.isEmpty())
        put_deno_in_place();
    if (!m_staged.yt_dlp_tree.isEmpty())
        put_yt_dlp_in_place();
    note_check(m_folder);
}

void EngineUpdate::put_deno_in_place()
{
    // A running Deno keeps the file it started from: it is replaced in place.
    const QString target = QDir(m_folder).filePath(QStringLiteral("deno"));
    // The contents are flushed before the rename, so that a power cut cannot leave the final name
    // on a file not fully written.
    if (!sync_file(m_staged.deno) || !rename_over(m_staged.deno, target))
        replace_failed(target);
    m_staged.deno.clear();
    if (!write_deno_record(m_folder, m_staged.deno_record))
        replace_failed(QDir(m_folder).filePath(QStringLiteral("deno.json")));
}

void EngineUpdate::put_yt_dlp_in_place()
{
    // Python reads a release's modules while a job runs: each has a folder
    // of its own, never written over, and a link is switched to it.
    const QDir folder(m_folder);
    const InstalledRelease &staged = m_staged.yt_dlp;
    const QString stem = QStringLiteral("%1-%2").arg(staged.version, QString::fromLatin1(staged.sha256.left(12)));
    QString name = stem;
    // Finds a free name, as a release folder is never reused: 2026.12.06-0a1b2c3d4e5f, if taken,
    // becomes 2026.12.06-0a1b2c3d4e5f-2, then -3.
    for (int again = 2; QFileInfo::exists(folder.filePath(QStringLiteral("versions/") + name)); ++again)
        name = QStringLiteral("%1-%2").arg(stem).arg(again);
    const QString release = folder.filePath(QStringLiteral("versions/") + name);
    const QString current = folder.filePath(QStringLiteral("actuel"));
    // Read before the switch, after which the link would lead to the new release. Empty when no
    // release is in place, and then no previous one is noted.
    const QString replaced = current_release_folder(m_folder);
    if (!QDir().mkpath(folder.filePath(QStringLiteral("versions"))) || !sync_file_system(m_staged.yt_dlp_tree)
        || !QDir().rename(m_staged.yt_dlp_tree, release))
        replace_failed(release);
    m_staged.yt_dlp_tree.clear();
    // Written while no job can reach the folder through the link, so a release is never switched
    // to without its record.
    if (!write_release_record(release, staged))
        replace_failed(QDir(release).filePath(release_record_name()));
    // Kept a week, one click away, should this one turn out broken:
    // noted before the switch, which a kill may follow at once.
    m_switched_at = QDateTime::currentDateTimeUtc();
    std::optional<QByteArray> earlier;
    if (!replaced.isEmpty() && !(earlier = note_previous_release(m_folder, replaced, m_switched_at)))
        replace_failed(folder.filePath(QStringLiteral("precedente.json")));
    // If the switch fails, the replaced release is still the current one, so the note naming it as
    // the previous is undone before the reason is thrown.
    if (!point_current(m_folder, name, m_staging->file_path(QStringLiteral("actuel")))) {
        if (earlier)
            undo_previous_release(m_folder, *earlier);
        replace_failed(current);
    }
    // Said installed only once jobs will find it there.
    if (current_release_folder(m_folder) != QFileInfo(release).canonicalFilePath()
        || !QFileInfo(QDir(release).filePath(launcher_name())).isExecutable() || !read_release_record(release))
        throw Refusal{QStringLiteral("la version installée n'est plus à sa place (%1) : un autre programme a "
                                     "modifié le dossier du moteur pendant l'installation.")
                          .arg(QDir::toNativeSeparators(release))};
}

void EngineUpdate::discard_staged()
{
    m_staged = Staged();
    // The fetched files go before the lock does, so that another update cannot enter the folder
    // while they are being removed.
    m_staging.reset();
    m_lock.reset();
}

} // namespace engine_install
