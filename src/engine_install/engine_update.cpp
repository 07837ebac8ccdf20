/*
 * Carries one engine update from the first look to the switch. run() calls steps(), which takes
 * the folder's lock, reads the published sums, has decide() compare them with what is installed
 * and stages only what must change; put_in_place() then puts the staged files in use under the
 * same lock. A step that cannot go on throws a Refusal, whose reason run() passes on through
 * finished(). The members filled in steps(), such as m_installed and m_staged, carry the results
 * from one step to the next, so the order of the steps matters.
 */
#include "engine_install/engine_update.h"

#include "engine/files/owned_folder.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "engine_install/release_fetch.h"
#include "engine_install/release_files.h"
#include "engine_install/release_tree.h"
#include "engine_install/update_steps.h"
#include "platform/file_moves.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>

namespace engine_install {

using namespace update_steps;

QUrl update_steps::channel_address(const Releases &releases, Channel channel)
{
    return channel == Channel::Nightly ? releases.yt_dlp_nightly : releases.yt_dlp;
}

// Only strictly older sums are refused. With an installed release signed at 200, sums signed at
// 100 are refused; signed at 200 with the same file sum, nothing is fetched, and the release is
// remade only if its tree was changed. A published file that was set aside is not fetched, even
// when nothing is installed.
Decision decide(const Published &published, const Installed &installed)
{
    Decision decision;
    if (installed.release && published.signed_at < installed.release->signed_at) {
        decision.refusal = QStringLiteral("les sommes de contrôle signées reçues sont plus anciennes que celles du "
                                          "moteur installé : ce serveur des versions n'est pas à jour, ou il rejoue "
                                          "une ancienne version.");
        return decision;
    }
    decision.fetch = (!installed.release || installed.release->sha256 != published.yt_dlp_sum)
        && published.yt_dlp_sum != installed.set_aside;
    decision.remake = !decision.fetch && installed.release && !installed.tree_intact;
    return decision;
}

EngineUpdate::EngineUpdate(Releases releases, QString folder, Follow follow, QObject *parent)
    : QObject(parent), m_releases(std::move(releases)), m_folder(std::move(folder)), m_follow(follow)
{}

// discard_staged() runs at the end of run() and again here, so it has to bear a call with nothing
// left to discard.
EngineUpdate::~EngineUpdate()
{
    discard_staged();
}

QString EngineUpdate::error_prefix()
{
    return QStringLiteral("Échec de l'installation du moteur : ");
}

// Only raises the flag: the step that notices it throws, so run() still cleans up and emits
// finished().
void EngineUpdate::request_stop()
{
    m_stop = true;
}

QString EngineUpdate::versions() const
{
    if (m_deno_version.isEmpty())
        return QStringLiteral("yt-dlp %1").arg(m_yt_dlp_version);
    return QStringLiteral("yt-dlp %1 et Deno %2").arg(m_yt_dlp_version, m_deno_version);
}

void EngineUpdate::run()
{
    // Started before anything else, so the wait for the lock counts in the time that ReleaseFetch
    // sees.
    m_clock.start();
    QString reason;
    {
        QNetworkAccessManager network;
        ReleaseFetch fetch(network, m_releases, m_stop, m_clock, m_folder);
        // Points to a local of this block, so it is valid during steps() and put_in_place() only,
        // and is cleared before the block ends.
        m_fetch = &fetch;
        try {
            steps();
            m_news = !m_staged.yt_dlp_tree.isEmpty() || !m_staged.deno.isEmpty();
            // In the same hold of the lock as the checks: another window that
            // waited for it then finds this release in place.
            put_in_place();
        } catch (const Refusal &refusal) {
            reason = refusal.reason;
            m_news = false;
        }
        m_fetch = nullptr;
    }
    discard_staged();
    // remove_leftovers() takes the update lock itself and leaves at once when it is held, so it
    // can only work after this update has let go of it.
    if (reason.isEmpty())
        remove_leftovers(m_folder);
    emit finished(reason, reason.isEmpty());
}

void EngineUpdate::steps()
{
    if (!QDir().mkpath(m_folder))
        throw Refusal{QStringLiteral("impossible de créer le dossier %1.").arg(QDir::toNativeSeparators(m_folder))};
    for (const QUrl &address : {m_releases.yt_dlp, m_releases.deno})
        if (!trusted_address(address))
            throw Refusal{unsafe_address_reason(address)};
    take_lock();
    // Read under the lock: another window's update may have just ended.
    m_installed = installed_release(m_folder);
    // An installed nightly release keeps to its channel. Its sums are often signed later than
    // those of the latest stable release, which decide() would then refuse as older.
    const Channel channel = m_follow == Follow::Nightly || (m_installed && m_installed->channel == Channel::Nightly)
        ? Channel::Nightly
        : Channel::Stable;
    // The channel is known only once the installed release has been read, and the nightly address
    // was not among those checked above.
    if (!trusted_address(channel_address(m_releases, channel)))
        throw Refusal{unsafe_address_reason(channel_address(m_releases, channel))};
    // Made inside the engine folder, so that a rename can move its files into place, and under the
    // lock, since remove_leftovers() clears folders of this pattern when it gets that lock.
    m_staging = engine::OwnedFolder::create(m_folder, staging_pattern());
    if (!m_staging)
        throw Refusal{write_failure(m_folder, QStringLiteral("dossier temporaire impossible à créer"))};

    emit update_status(QStringLiteral("Recherche de la dernière version du moteur..."));
    emit update_progress(0);
    // What was installed is known from what was checked then, never from
    // running it: an engine that cannot answer does not open the door to an
    // older release.
    const Looked published = look(channel);
    const SetAsideRelease set_aside = set_aside_release(m_folder);
    Installed installed{m_installed, true, set_aside.sha256};
    // The tree is summed only when the published file is the one installed and a sum was recorded
    // to compare with. Otherwise `true` stands, and decide() asks for no remake.
    if (m_installed && !m_installed->tree_sha256.isEmpty() && m_installed->sha256 == published.yt_dlp.yt_dlp_sum)
        installed.tree_intact = release_tree_intact(m_installed->folder, m_installed->tree_sha256);
    const Decision decision = decide(published.yt_dlp, installed);
    if (!decision.refusal.isEmpty())
        throw Refusal{decision.refusal};
    // A user who asked for the build of the day gets it; the return to stable is tried only when
    // the nightly channel is followed because it is in use. On success the stable release is
    // already staged.
    const bool back_to_stable
        = channel == Channel::Nightly && m_follow == Follow::ChannelInUse && take_stable_if_as_new();
    const bool new_yt_dlp = back_to_stable || decision.fetch || decision.remake;
    if (!back_to_stable && decision.remake)
        m_remade_from = QDir(m_installed->folder).filePath(kept_zip_name());
    QString installed_deno_version;
    const bool new_deno = fetches_deno() && deno_needed(published.deno_sum, &installed_deno_version);

    // The bar's share of each transfer: Deno's archive is some fifteen times
    // yt-dlp's size.
    const int split = new_yt_dlp && new_deno ? progress::yt_dlp_before_deno
        : new_yt_dlp                         ? progress::yt_dlp_alone
                                             : progress::looked;
    // A remake rebuilds the installed release, so it keeps the channel recorded for it.
    const Channel staged_channel = decision.remake ? m_installed->channel : channel;
    m_yt_dlp_version = back_to_stable ? m_staged.yt_dlp.version
        : new_yt_dlp                  ? stage_yt_dlp(published.yt_dlp, staged_channel, progress::looked, split)
        : m_installed                 ? m_installed->version
                                      : QString();
    // Empty when nothing is installed and the published file is the one set aside: no case above
    // then gives a version.
    if (m_yt_dlp_version.isEmpty())
        throw Refusal{QStringLiteral("la seule version publiée de yt-dlp est celle que vous avez quittée pour la "
                                     "précédente.")};
    // An engine is in place, but the published file was passed over. Its version comes from the
    // set-aside record, as the file was not fetched.
    if (!new_yt_dlp && !set_aside.sha256.isEmpty() && published.yt_dlp.yt_dlp_sum == set_aside.sha256)
        m_passed_over = set_aside.version;
    m_deno_version = new_deno ? stage_deno(published.deno_sum, split, progress::fetched) : installed_deno_version;
    emit update_progress(100);
}

EngineUpdate::Looked EngineUpdate::look(Channel channel)
{
    QFile key_file(m_releases.key_file);
    if (m_releases.key_file.isEmpty() || !key_file.open(QIODevice::ReadOnly))
        throw Refusal{QStringLiteral("la clé de publication de yt-dlp, qui accompagne ce programme, est introuvable.")};
    m_key = key_file.read(small_file_limit);
    const Published yt_dlp = look_yt_dlp(channel_address(m_releases, channel));
    if (!fetches_deno())
        return {yt_dlp, QByteArray()};
    const std::optional<QByteArray> deno_sum = engine_install::listed_sum(
        m_fetch->to_memory(m_releases.deno.resolved(QUrl(deno_sum_name)), deno_sum_name), deno_archive_name, true);
    if (!deno_sum)
        throw Refusal{QStringLiteral("la somme de contrôle publiée de Deno est illisible.")};
    return {yt_dlp, *deno_sum};
}

Published EngineUpdate::look_yt_dlp(const QUrl &address)
{
    // The build of the day is signed by the same key as the releases, and
    // checked exactly as they are.
    const QByteArray sums = m_fetch->to_memory(address.resolved(QUrl(sums_name)), sums_name);
    const QByteArray signature = m_fetch->to_memory(address.resolved(QUrl(signature_name)), signature_name);
    const SignatureCheck check = verify_signature(sums, signature, m_key, m_releases.key_fingerprint);
    if (!check.refusal.isEmpty())
        throw Refusal{check.refusal};
    // Read from the same bytes that the signature covers, and only once that signature was
    // accepted.
    const std::optional<QByteArray> yt_dlp_sum = engine_install::listed_sum(sums, published_name());
    if (!yt_dlp_sum)
        throw Refusal{QStringLiteral("les sommes de contrôle signées de yt-dlp ne donnent pas celle du fichier « %1 ».")
                          .arg(published_name())};
    return {check.signed_at, *yt_dlp_sum};
}

// Needs m_installed, which the caller ensures: the nightly channel with Follow::ChannelInUse comes
// from an installed nightly release alone. The tests that need no download come first: for a build
// made at 1000, a stable release signed at 900 is dropped unfetched, while one signed at 1100 goes
// on to the next tests. True means that the stable release is staged in m_staged.
bool EngineUpdate::take_stable_if_as_new()
{
    const std::optional<QDateTime> in_use = engine::release_moment(m_installed->version);
    Published stable;
    try {
        stable = look_yt_dlp(m_releases.yt_dlp);
    } catch (const Refusal &refusal) {
        // A stop must end the whole update, whereas a failure to look up the stable release only
        // means staying on the nightly channel.
        if (m_stop)
            throw;
        qWarning("Version stable de yt-dlp : %s", qUtf8Printable(refusal.reason));
        return false; // the nightly channel is followed meanwhile
    }
    // A release is signed after it is built: one signed before the build in
    // use was made cannot be as new, and is not fetched.
    if (!in_use || stable.signed_at < in_use->toSecsSinceEpoch() || stable.signed_at < m_installed->signed_at
        || stable.yt_dlp_sum == set_aside_release(m_folder).sha256)
        return false;
    // A release kept here (the one left for the nightly channel) tells its version unfetched.
    const QDir versions(QDir(m_folder).filePath(QStringLiteral("versions")));
    for (const QFileInfo &release : versions.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        if (const std::optional<InstalledRelease> known = read_release_record(release.filePath());
            known && known->sha256 == stable.yt_dlp_sum) {
            const std::optional<QDateTime> moment = engine::release_moment(known->version);
            if (!moment || *moment < *in_use)
                return false;
        }
    try {
        stage_yt_dlp(stable, Channel::Stable, progress::looked, progress::yt_dlp_before_deno);
    } catch (const Refusal &) {
        if (m_stop)
            throw;
        // The path is cleared along with the tree, because run() takes a path that is not empty as
        // news, and steps() may still stage the nightly release.
        if (!m_staged.yt_dlp_tree.isEmpty())
            QDir(m_staged.yt_dlp_tree).removeRecursively();
        m_staged.yt_dlp_tree.clear();
        return false; // older than the build in use, or broken: the nightly channel stays
    }
    return true;
}

// Deno is kept only when it is executable, came from the published archive, still has the sum
// recorded for the file itself, and reports a supported version. The file's own sum catches a
// change made after the install. `version` is written only once the sums agree.
bool EngineUpdate::deno_needed(const QByteArray &sum, QString *version)
{
    const QString deno_path = QDir(m_folder).filePath(deno_name);
    const DenoRecord record = read_deno_record(m_folder);
    if (!QFileInfo(deno_path).isExecutable() || record.archive_sha256 != sum || record.sha256 != file_sum(deno_path))
        return true;
    *version = deno_version(version_output(deno_path, tool_version_timeout_ms, &m_stop));
    // A version cut short by a stop must not pass for an unsupported Deno and start a download.
    if (m_stop)
        throw Refusal{stopped_reason()};
    return !deno_supported(*version);
}

void EngineUpdate::take_lock()
{
    m_lock = std::make_unique<QLockFile>(update_lock_path(m_folder));
    // An update may take minutes: only a lock whose process is gone is stale.
    m_lock->setStaleLockTime(0);
    bool said = false;
    // Waits in slices of 100 ms, so that a stop is noticed soon. Only a lock held by another is
    // worth waiting for; a different error ends the update.
    while (!m_lock->tryLock(100)) {
        if (m_lock->error() != QLockFile::LockFailedError)
            throw Refusal{
                QStringLiteral("impossible de réserver le dossier %1.").arg(QDir::toNativeSeparators(m_folder))};
        if (m_stop)
            throw Refusal{stopped_reason()};
        if (!said) {
            emit update_status(QStringLiteral("Une autre fenêtre met le moteur à jour : en attente..."));
            said = true;
        }
    }
}

// Maps a transfer's own percentage to its share of the bar: from 20 to 60, a transfer at 50 gives
// 20 + 40 * 50 / 100 = 40. Multiplying before dividing keeps the integer division from dropping to
// 0. The function holds `this`, so it must not outlive the update.
std::function<void(int)> EngineUpdate::progress_between(int from, int to)
{
    return [this, from, to](int percent) { emit update_progress(from + (to - from) * percent / 100); };
}

} // namespace engine_install
