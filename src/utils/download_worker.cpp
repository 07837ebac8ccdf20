/*
 * Runs one download job and reports it by signals. run() inspects the page, lets the subclass
 * choose a plan from the formats found, fills in the settings common to both kinds of job, then
 * downloads with a second engine instance. The engine's records pass through hook(), which turns
 * them into progress and status signals. The result, good or bad, becomes a JobOutcome whose
 * message is built by the text helpers. Titles gathered while inspecting are kept for the status
 * lines and to tell that the page is a playlist.
 */
#include "utils/download_worker.h"

#include "engine/playlist/pacing.h"
#include "engine/playlist/playlist_report.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

QString download_location()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString file_name_template()
{
    // A file name holds at most 255 bytes on ext4, btrfs and xfs, and a title
    // of 100 CJK characters or emoji is 300 to 400 bytes of UTF-8. The title
    // is cut to 200 bytes on a character boundary, as the engine names the
    // file: the other 55 bytes are for what it puts after it on the way (the
    // longest, ".f616.mp4.part-Frag123.part", is under 30 bytes). Any such
    // name of 200 bytes or less is kept whole.
    return QStringLiteral("%(title).200B.%(ext)s");
}

// Uses the same folder and name template as the download, but sets no progress hook, so reading
// the page sends nothing to hook().
engine::Settings inspection_settings()
{
    engine::Settings settings;
    settings.folder = download_location();
    settings.file_name = file_name_template();
    return settings;
}

// A success message is a headline followed by details: "A\nB\nC" gives "A" here and "B\nC" in
// body(). A failure has a fixed summary and keeps its whole message for the body.
QString JobOutcome::summary() const
{
    return success ? message.section(QLatin1Char('\n'), 0, 0) : QStringLiteral("Erreur");
}

QString JobOutcome::body() const
{
    return success ? message.section(QLatin1Char('\n'), 1) : message;
}

DownloadWorker::DownloadWorker(QString url_, std::shared_ptr<engine::Engine> engine, QObject *parent)
    : QObject(parent), url(std::move(url_)), m_engine(std::move(engine))
{
    // It crosses from the job's thread to the window's.
    qRegisterMetaType<JobOutcome>();
}

DownloadWorker::~DownloadWorker() = default;

QString DownloadWorker::success_text()
{
    return QStringLiteral("Téléchargement réussi !");
}

namespace {

// A YouTube link to a playlist alone, once its "list" is taken off for
// « Vidéo seule »: nothing is left of it to fetch.
bool youtube_playlist_page(const QString &url)
{
    const QUrl page(url.trimmed());
    const QString host = page.host().toLower();
    return (host == QLatin1String("youtube.com") || host.endsWith(QLatin1String(".youtube.com")))
        && page.path() == QLatin1String("/playlist");
}

QString playlist_page_advice()
{
    return QStringLiteral("Pour enregistrer toute la playlist, choisissez « Playlist entière » ; pour une seule de "
                          "ses vidéos, collez le lien de cette vidéo.");
}

QString only_a_playlist_text(qsizetype items)
{
    return QStringLiteral("Ce lien ne désigne qu'une playlist, sans vidéo choisie : « Vidéo seule » en enregistre "
                          "les %1 éléments.")
        .arg(items);
}

} // namespace

QString DownloadWorker::already_saved_title()
{
    return QStringLiteral("Déjà enregistré");
}

QString DownloadWorker::error_prefix()
{
    return QStringLiteral("Erreur de téléchargement : ");
}

// Each way through ends with one `finished` signal: the early refusal, the success, or the failure
// after the catch blocks. Exceptions from the engine stop here and become text for the user.
void DownloadWorker::run()
{
    // The callback holds `this`, so the worker must outlive the instance that calls it; that
    // instance is local to this method.
    const engine::ProgressCallback bound_hook = [this](const QJsonObject &record) { hook(record); };

    QString error;
    QString cause;
    QString advice;
    engine::Remedies remedies;
    QStringList saved;
    QStringList already_there;
    QStringList renamed;
    // Refused before an instance is opened, so nothing is fetched for such a link.
    if (single_item() && youtube_playlist_page(url)) {
        emit finished(
            JobOutcome{false,
                       error_prefix() + QStringLiteral("ce lien ne désigne qu'une playlist, sans vidéo choisie."),
                       playlist_page_advice(),
                       {},
                       {},
                       {},
                       false,
                       m_engine->program_release()});
        return;
    }
    try {
        // Inspecting comes first: choose() needs the formats, and the playlist test below reads
        // the titles it gathers. A page without "formats" hands choose() an empty array.
        Plan plan = choose(inspect_page().value(QLatin1String("formats")).toArray());
        // Set after choose(), so these three values replace whatever the subclass put there.
        plan.settings.folder = download_location();
        plan.settings.file_name = file_name_template();
        plan.settings.progress_hooks = {bound_hook};
        emit update_status(plan.status);
        // The page is a playlist and no more (a feed, a channel): said,
        // rather than its items saved without a word.
        const bool only_a_playlist = single_item() && !m_titles.isEmpty();
        if (only_a_playlist)
            emit update_status(only_a_playlist_text(m_titles.size()));
        before_download();

        const std::unique_ptr<engine::Instance> downloader = m_engine->open(plan.settings);
        // Declared after the instance it is built from, so destroyed before it, also when
        // download() throws.
        const engine::InstanceCloser closer(*downloader);
        const engine::DownloadReport report = downloader->download({url});
        // A count of 0 leaves the playlist notice out of the message.
        JobOutcome outcome = success_outcome(report, only_a_playlist ? m_titles.size() : 0);
        emit finished(outcome);
        return;
    } catch (const engine::DownloadError &failure) {
        // Copied out rather than reported here, so that the signal goes out after the try block
        // has released its instance. This handler stands before the general one because its error
        // carries more: files saved before the failure, a cause, advice and remedies.
        error = failure.text();
        cause = failure.cause();
        advice = failure.advice();
        remedies = failure.remedies();
        saved = failure.saved();
        already_there = failure.already_there();
        renamed = failure.renamed();
    } catch (const std::exception &failure) {
        // Other exceptions bring a text alone; the cause, the advice and the lists of files stay
        // empty.
        error = QString::fromLocal8Bit(failure.what());
    } catch (...) {
        error = QStringLiteral("erreur inattendue.");
    }
    // Every instance opened above is closed by now.
    emit finished(
        JobOutcome{false, error_prefix() + error + saved_files_text(saved, renamed) + already_there_text(already_there),
                   cause, advice, remedies, saved + already_there, false, m_engine->program_release()});
}

// The inspector lives in a block of its own, so it is closed before run() opens the instance that
// downloads.
QJsonObject DownloadWorker::inspect_page()
{
    QJsonObject metadata;
    {
        const std::unique_ptr<engine::Instance> inspector = m_engine->open(inspection_settings());
        const engine::InstanceCloser closer(*inspector);
        metadata = inspector->inspect(url);
    }
    // Titles keep the listing's order, which hook() relies on to find one by its index. A page
    // without entries leaves the list empty, and run() takes that as no playlist.
    for (const engine::PlaylistEntry &entry : engine::playlist_entries(metadata))
        m_titles << entry.title;
    return metadata;
}

// Builds the text that JobOutcome splits at its first line break: the headline must stay on one
// line, and each later part brings its own line break in front.
JobOutcome DownloadWorker::success_outcome(const engine::DownloadReport &report, qsizetype playlist_alone) const
{
    // Nothing fetched is no download that succeeded: the user is told the
    // item was there already, once.
    const bool nothing_new
        = report.delivered.isEmpty() && (!report.already_present.isEmpty() || report.already_saved > 0);
    // A report with nothing delivered, present or skipped is not `nothing_new`: it gets the
    // success text.
    QString message;
    // A lone file that was there already is named in the headline, and the list of such files is
    // left out, or it would be named twice. With two files, the headline is general and both are
    // listed below it.
    if (nothing_new && report.already_present.size() == 1 && report.already_saved == 0)
        message = already_saved_title() + QStringLiteral(" : ") + QFileInfo(report.already_present.first()).fileName();
    else
        message = (nothing_new ? already_saved_title() + QStringLiteral(" : rien de nouveau à télécharger.")
                               : success_text())
            + saved_files_text(report.delivered, report.renamed) + already_there_text(report.already_present);
    if (report.already_saved > 0)
        message += QLatin1Char('\n') + engine::already_saved_text(report.already_saved);
    if (playlist_alone > 0)
        message += QLatin1Char('\n') + only_a_playlist_text(playlist_alone);
    if (!report.unrecorded.isEmpty())
        message += QStringLiteral("\nLe programme n'a pas pu noter ce qui a été enregistré : ") + report.unrecorded;
    // Filled by position, so a field added or moved in JobOutcome must be followed here and in
    // run(). `nothing_new` is set by name afterwards.
    JobOutcome outcome{true,
                       message,
                       {},
                       {},
                       {},
                       report.delivered + report.already_present,
                       report.youtube,
                       m_engine->program_release()};
    outcome.nothing_new = nothing_new;
    return outcome;
}

// An empty list gives an empty text, so callers append the result without a test.
QString DownloadWorker::already_there_text(const QStringList &files)
{
    QString text;
    constexpr qsizetype named_at_most = 10;
    for (const QString &file : files.mid(0, named_at_most))
        text += QStringLiteral("\nLe fichier existait déjà : ") + QFileInfo(file).fileName();
    // The size is signed, so a short list gives a negative number and no line. Eleven files end
    // with "… et 1 autre.", twelve with "… et 2 autres."
    if (const qsizetype others = files.size() - named_at_most; others > 0)
        text += QStringLiteral("\n… et %1 autre%2.").arg(others).arg(others > 1 ? QStringLiteral("s") : QString());
    return text;
}

// A file counts as renamed when the same string stands in both lists; a renamed file missing from
// `saved` is not mentioned. The limit and the last line work as in already_there_text().
QString DownloadWorker::saved_files_text(const QStringList &saved, const QStringList &renamed)
{
    QString text;
    constexpr qsizetype named_at_most = 10;
    for (const QString &file : saved.mid(0, named_at_most))
        text += renamed.contains(file)
            ? QStringLiteral("\nUn autre fichier portait déjà ce nom : celui-ci est enregistré sous ")
                + QFileInfo(file).fileName()
            : QStringLiteral("\nFichier enregistré : ") + QFileInfo(file).fileName();
    if (const qsizetype others = saved.size() - named_at_most; others > 0)
        text += QStringLiteral("\n… et %1 autre%2.").arg(others).arg(others > 1 ? QStringLiteral("s") : QString());
    return text;
}

// Handles one record from the engine according to its "status"; a status not named below is
// ignored. Missing fields read as 0 or as empty text, which the branches allow for.
void DownloadWorker::hook(const QJsonObject &record)
{
    const QString status = record.value(QLatin1String("status")).toString();
    if (status == QLatin1String("downloading")) {
        double total = record.value(QLatin1String("total_bytes")).toDouble();
        // A total that is absent, null or zero reads as 0, and the engine's estimate then takes
        // its place.
        if (total == 0.0)
            total = record.value(QLatin1String("total_bytes_estimate")).toDouble();
        const double downloaded = record.value(QLatin1String("downloaded_bytes")).toDouble();
        // Without a usable total there is no percentage to give: the last one shown stays.
        if (total == 0.0 || !std::isfinite(total))
            return;
        // Cut, not rounded: 999 of 1000 bytes gives 99, so 100 does not appear early. 1500 bytes
        // of an estimated 1000 gives 150.
        const double percent = std::trunc(downloaded / total * 100.0);
        // Not capped at 100 (an estimate can be too low), only kept in int range.
        constexpr double highest = std::numeric_limits<int>::max();
        constexpr double lowest = std::numeric_limits<int>::min();
        // std::clamp would let NaN through, and converting NaN to int is undefined.
        if (std::isnan(percent))
            return;
        // Both limits are exact as doubles, so the clamped value fits an int, even when it was
        // infinite.
        emit progress_changed(int(std::clamp(percent, lowest, highest)));
    } else if (status == QLatin1String("finished")) {
        // Sent here as well because a download without a known total has emitted no percentage so
        // far.
        emit progress_changed(100);
        emit update_status(finished_status_text());
    } else if (status == QLatin1String("item")) {
        // Where a playlist is: the item that begins, by its listing's title.
        const int index = record.value(QLatin1String("index")).toInt();
        const int count = record.value(QLatin1String("count")).toInt();
        QString text = QStringLiteral("Élément %1 sur %2").arg(index).arg(count);
        // Indexes count from 1, titles from 0. value() gives an empty string outside the list, so
        // a missing or unexpected index costs the title, not a crash.
        if (const QString title = m_titles.value(index - 1); !title.isEmpty())
            text += QStringLiteral(" : ") + title;
        emit update_status(text);
    } else if (status == QLatin1String("pause")) {
        emit update_status(engine::pause_text(record.value(QLatin1String("left_ms")).toDouble()));
    } else if (status == QLatin1String("postprocess")) {
        emit update_status(QStringLiteral("Post-traitement en cours..."));
    }
}
