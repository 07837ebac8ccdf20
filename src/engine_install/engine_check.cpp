/*
 * Finds out whether the chosen yt-dlp can serve YouTube, one question after another: is it there,
 * what is its version, is that recent enough, and does a JavaScript runtime suit it.
 * check_engine() stops at the first answer that settles the matter, and line() words the result by
 * testing the fields in the same order.
 */
#include "engine_install/engine_check.h"

#include "engine/ytdlp/js_runtimes.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "engine_install/release_files.h"

namespace engine_install {

QString EngineCheck::line() const
{
    if (current())
        return {};
    if (missing)
        return QStringLiteral("yt-dlp, le moteur qui fait les téléchargements, n'est pas installé.");
    const QString engine = own ? QStringLiteral("Le moteur du programme (yt-dlp %1)").arg(version)
                               : QStringLiteral("Le yt-dlp de ce système (%1)").arg(version);
    if (too_old)
        return engine + QStringLiteral(" est trop ancien pour YouTube aujourd'hui.");
    if (!refusals.isEmpty())
        return engine
            + QStringLiteral(" ne trouve aucun moteur JavaScript qu'il sache utiliser, que YouTube demande "
                             "aujourd'hui : %1.")
                  .arg(refusals);
    return engine + QStringLiteral(" ne trouve aucun moteur JavaScript, que YouTube demande aujourd'hui.");
}

EngineCheck check_engine(const EngineChoice &choice, const std::atomic<bool> *stop)
{
    EngineCheck check;
    check.own = choice.in_use != nullptr;
    const engine::EngineIdentity identity = engine::identify(choice.yt_dlp);
    if (identity.path.isEmpty()) {
        // A search that was stopped proves nothing, so the engine is called missing only when no
        // stop was asked.
        check.missing = !stop || !stop->load();
        return check;
    }
    if (const std::optional<QString> known = engine::known_version(identity)) {
        check.version = *known;
    } else {
        check.version
            = QString::fromUtf8(version_output(identity.path, tool_version_timeout_ms, stop)).trimmed().left(100);
        // Output cut short by a stop must not be remembered as this engine's version.
        if (stop && stop->load())
            return EngineCheck();
        // The job's engine then knows it without asking again.
        engine::remember_version(identity, check.version);
    }
    // The default result counts as current, so nothing is said of an engine whose version is not a
    // date.
    if (check.version.isEmpty() || !engine::release_date(check.version))
        return EngineCheck();
    check.too_old = !engine::reads_youtube(check.version);
    if (check.too_old)
        return check;
    const std::vector<engine::JsRuntime> runtimes = engine::js_runtimes_at_hand(choice.deno, stop);
    if (stop && stop->load())
        return EngineCheck();
    check.no_runtime = !engine::any_supported(runtimes);
    check.refusals = engine::refusals(runtimes);
    return check;
}

} // namespace engine_install
