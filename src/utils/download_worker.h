#pragma once

#include "engine/engine.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <memory>

// The one file-name template for every file of every job: the user's download
// folder, then the item's title (cut to a length every file system takes) and
// the final file's extension.
QString download_location();
// The name of each file saved there, as yt-dlp's output template.
QString file_name_template();
// What a job's inspection is opened with: where its files would go, and
// under which names, so that it tells the names too.
engine::Settings inspection_settings();

// How a job ended, as the window shows it.
struct JobOutcome
{
    bool success = false;
    // The result text: « Téléchargement réussi ! » with what was saved, or
    // « Erreur de téléchargement : » and the engine's text.
    QString message;
    QString cause; // on a failure, what happened in one French sentence; empty when unknown
    QString advice; // paragraphs on what may cure it
    engine::Remedies remedies;
    // The files of the job's items (full paths): on a success, new or found
    // there; on a failure, those it saved before.
    QStringList saved;
    bool youtube = false; // on a success, the job's page was YouTube's
    bool program_release = false; // the job ran the program's own release of the engine
    // A success that fetched nothing: every item was saved already.
    bool nothing_new = false;

    // What the desktop's notification says of it: its first line, or
    // « Erreur »; then the rest, or the whole text of a failure.
    QString summary() const;
    QString body() const;
};
Q_DECLARE_METATYPE(JobOutcome)

// What the audio and video workers share: the URL, the three signals, the
// progress callback and the guarded course of a job. Each worker only picks
// its settings from the engine's format list and names its "finished" moment.
class DownloadWorker : public QObject
{
    Q_OBJECT

public:
    ~DownloadWorker() override;

    static QString success_text();
    // What a job that found every item saved already says first.
    static QString already_saved_title();
    static QString error_prefix();
    // A line per file saved, the first 10 by name: « Fichier enregistré :
    // NAME », or for those of `renamed`, saved under a free name since
    // another file held theirs, what happened.
    static QString saved_files_text(const QStringList &saved, const QStringList &renamed = {});
    // The lines of the items' files there already, saved by an earlier job.
    static QString already_there_text(const QStringList &files);

    // Progress callback given to the engine; runs on the job's thread.
    void hook(const QJsonObject &record);

    QString url;

signals:
    void progress_changed(int percent);
    void update_status(const QString &text);
    void finished(const JobOutcome &outcome);

public slots:
    void run();

protected:
    struct Plan
    {
        QString status;
        engine::Settings settings;
    };

    DownloadWorker(QString url, std::shared_ptr<engine::Engine> engine, QObject *parent);

    // Settings of the path taken for this format list (template and
    // callbacks are added by the frame) and the status line that names it.
    virtual Plan choose(const QJsonArray &formats) const = 0;
    // Status shown when the engine reports a file as transferred.
    virtual QString finished_status_text() const = 0;
    // Called after the path is chosen, right before the download starts.
    virtual void before_download() {}
    // Whether the user asked for the item alone (« Vidéo seule »).
    virtual bool single_item() const { return false; }

private:
    // The page's record, on an instance of its own, closed once read; its
    // playlist's titles kept for the statuses.
    QJsonObject inspect_page();
    // What a job that ended well says: « réussi » with what was saved, or
    // « Déjà enregistré »; `playlist_alone`, when not 0, the items of a page
    // that is a playlist alone, saved for « Vidéo seule ».
    JobOutcome success_outcome(const engine::DownloadReport &report, qsizetype playlist_alone) const;

    std::shared_ptr<engine::Engine> m_engine;
    QStringList m_titles; // of a playlist's items, from its listing
};
