#pragma once

#include "engine/cookies.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

// The download engine as the workers see it: open an instance with a settings
// set, inspect a URL or download a list of URLs, close it. Everything runs on
// the caller's thread; only Engine::request_stop() may be called from another.
// The records it returns and hands to the callbacks (metadata, formats,
// progress) are yt-dlp's own JSON shapes, passed on as they are, but two of
// ours: {"status": "item", "index": k, "count": n} as the k-th of a
// playlist's n items begins, and {"status": "pause", "left_ms": t} each
// second of a pause that keeps a long playlist under YouTube's limit. One
// engine object serves one job: its instances share what the job's
// inspection found.
namespace engine {

using ProgressCallback = std::function<void(const QJsonObject &record)>;

struct AudioExtraction
{
    QString codec; // "mp3"
    QString quality; // "320": a bit rate in kbit/s, as text
};

// What is written into the saved file besides the media: the page's own
// words (never the file name's), its chapters, and its best thumbnail as
// the cover, in JPEG.
struct Tags
{
    enum class Kind {
        Music, // title from the track name, the year alone, a square cover
        Video, // the item's title, its whole date, its chapters, the thumbnail as it is
    };
    Kind kind = Kind::Video;
    bool cover = true;
};

struct Settings
{
    QString format; // selection expression; empty leaves the engine's default
    QString folder; // where the files go; empty: the engine's working directory
    QString file_name; // file-name template ("%(title)s.%(ext)s"); empty leaves the engine's default
    std::vector<ProgressCallback> progress_hooks;
    std::optional<AudioExtraction> extract_audio;
    QString merge_output_format; // container for merged formats; empty: not given
    // The engine's preference among formats, before its own ("acodec:aac");
    // empty: its own alone. The selection expression keeps its words.
    QString format_sort;
    // The sound of a merge made AAC, the picture copied as it is; else
    // both streams are copied.
    bool sound_to_aac = false;
    // A single file of another container (WebM, MKV) made one of this
    // ("mp4") after its download: remuxed, or recoded when `recode` (its
    // picture does not fit the container). Empty: left as it comes.
    QString video_container;
    bool recode = false;
    std::optional<bool> noplaylist; // true: only the item; false: the whole playlist
    std::optional<Tags> tags; // none: the file as the site gives it, or as converted
};

// What may cure a failure, besides what its advice says.
struct Remedies
{
    bool engine_update = false; // a newer engine, or a JavaScript runtime
    bool account = false; // the user's YouTube session: YouTube asked for an account
    bool later = false; // the same job, tried again later
    bool engine_cause = false; // on YouTube, a failure whose cause is the engine's, however current
};

// The engine's failure. `text` is what the user is shown after the job's
// error prefix; `cause`, when known, what happened in one French sentence,
// said first; `advice`, when not empty, paragraphs on what may cure it.
class DownloadError : public std::exception
{
public:
    explicit DownloadError(QString text, QString advice = {}, Remedies remedies = {}, QString cause = {});
    const QString &text() const noexcept { return m_text; }
    const QString &cause() const noexcept { return m_cause; }
    const QString &advice() const noexcept { return m_advice; }
    const Remedies &remedies() const noexcept { return m_remedies; }
    bool engine_update() const noexcept { return m_remedies.engine_update; }
    // The files the job saved before it failed (a playlist's other items).
    const QStringList &saved() const noexcept { return m_saved; }
    void set_saved(QStringList saved) { m_saved = std::move(saved); }
    // Those of `saved` saved under a free name, since another file held their own.
    const QStringList &renamed() const noexcept { return m_renamed; }
    void set_renamed(QStringList renamed) { m_renamed = std::move(renamed); }
    // The items' files that an earlier job saved, there already (full paths).
    const QStringList &already_there() const noexcept { return m_already_there; }
    void set_already_there(QStringList files) { m_already_there = std::move(files); }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_text;
    QStringList m_saved;
    QStringList m_renamed;
    QStringList m_already_there;
    QString m_cause;
    QString m_advice;
    Remedies m_remedies;
    QByteArray m_what;
};

struct DownloadReport
{
    // Files the engine did not write because they were the items' own,
    // saved by an earlier job and unchanged since.
    QStringList already_present;
    // Items of a playlist passed over, saved by an earlier job; their files
    // are among `already_present`.
    int already_saved = 0;
    // The files the job saved (full paths), each under the name it was
    // given in the end.
    QStringList delivered;
    // Those of `delivered` saved under a free name, since another file held
    // their own (full paths).
    QStringList renamed;
    bool youtube = false; // the job's page was YouTube's
    // Why the record of what was saved could not be written, in French:
    // those items would be fetched again. Empty when it was.
    QString unrecorded = {};
};

class Instance
{
public:
    virtual ~Instance() = default;

    // Metadata record of the item or playlist at `url`; nothing is downloaded.
    virtual QJsonObject inspect(const QString &url) = 0;
    // Fetches every URL as the instance's settings say, calling the progress
    // callbacks on the caller's thread; returns once all files are done.
    virtual DownloadReport download(const QStringList &urls) = 0;
    // Releases what the instance holds. Safe to call twice; never throws.
    virtual void close() noexcept = 0;
};

class Engine
{
public:
    virtual ~Engine() = default;

    virtual std::unique_ptr<Instance> open(const Settings &settings = {}) = 0;
    // Ends the running operation and makes later ones fail at once. Thread-safe.
    virtual void request_stop() = 0;

    // Starts ahead, on the calling thread, what the job's first operation
    // will need, so that the job begins at once when it comes. Optional.
    virtual void warm_up() {}
    // The job will run on `thread`. Called before that thread starts, from
    // the thread that called warm_up(). An instance's inspect() of the URL
    // that an earlier instance of the same engine inspected (ahead of the
    // job, on that same thread) returns that record.
    virtual void move_to_thread(QThread *thread) { static_cast<void>(thread); }
    // Every operation of this engine goes as from the user's session in
    // `cookies`. Called before the first one, and before warm_up().
    virtual void use_cookies(const Cookies &cookies) { static_cast<void>(cookies); }

    // Whether this engine runs the program's own release, which the program
    // keeps current, rather than one of the system's; said by whoever chose it.
    bool program_release() const { return m_program_release; }
    void set_program_release(bool program_release) { m_program_release = program_release; }

private:
    bool m_program_release = false;
};

// Closes an instance when the scope ends, whichever way it ends.
class InstanceCloser
{
public:
    explicit InstanceCloser(Instance &instance) : m_instance(instance) {}
    ~InstanceCloser() { m_instance.close(); }
    InstanceCloser(const InstanceCloser &) = delete;
    InstanceCloser &operator=(const InstanceCloser &) = delete;

private:
    Instance &m_instance;
};

// Text of a stop: the job was interrupted on purpose.
QString stopped_text();

// Whether the engine can take `text` as a link: an address (with or without
// its scheme), a search ("ytsearch:…") or a YouTube id, around spaces the
// engine drops. Words of any other kind are no link.
bool is_link(const QString &text);
// What a text that is no link is told, in French.
QString not_a_link_sentence();

// The two records of ours among the progress records (see above).
QJsonObject item_record(int index, int count);
QJsonObject pause_record(qint64 milliseconds_left);

} // namespace engine
