// Wall time of whole jobs through the program's workers on the real engine,
// against the bare yt-dlp command that makes the same files, on loopback
// fixtures that answer every request after a fixed latency.
#include "box_recorder.h"
#include "download.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "media.h"
#include "recorded_page.h"
#include "test_engines.h"
#include "test_environment.h"
#include "utils/download_musique.h"
#include "utils/download_video.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Set on the server once the fixtures are in place, and printed above the table, so the figures
// always name the delay they were taken with.
constexpr int latency_ms = 200;

// Milliseconds since the clock of one job was started. The field order matters: main builds one as
// Timing{first progress, total}.
struct Timing
{
    // -1 means that no progress has been seen yet. The slots and time_bare test for it, so only
    // the first sign of progress is kept.
    double first_progress_ms = -1;
    double total_ms = 0;
};

// Takes a copy because sorting reorders it, and the callers' samples stay in the order of the
// runs. No samples give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    // With 5 values this is index 2, the middle one. With 4 it is also 2, and the mean of indexes
    // 1 and 2 is taken: 10, 20, 40, 80 give 30.
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The engine the next worker gets, and whether it starts its inspection's
// yt-dlp ahead, as the window does once a type is chosen.
std::shared_ptr<engine::YtDlpEngine> next_engine;

// Moves the engine out, so next_engine is null afterwards: each worker built needs time_worker to
// have set a new one first, and no two workers share an engine.
std::shared_ptr<engine::Engine> take_engine()
{
    return std::move(next_engine);
}

// Time between the first sign of a job and the click, for a warm engine.
constexpr int warm_wait_ms = 2000;
// Time between the end of a job, when the window starts the next engine, and
// the next click: a quick user's, who closes the box and pastes a URL.
constexpr int next_job_wait_ms = 1000;
// Marks a job without any warm-up. It has to be negative, since 0 is a valid wait: a warm engine
// whose job starts at once.
constexpr int cold_engine = -1;

// Puts an engine in next_engine, then calls `make`, whose worker collects it through take_engine,
// and runs that worker on a thread. The waiting and the building stay outside the time measured. A
// job that fails is reported on stderr and its time is returned all the same.
Timing time_worker(const std::function<DownloadWorker *()> &make, int warm_for_ms = warm_wait_ms)
{
    // Warm is how the program runs: the helper started ahead. Cold is the
    // command line only, every process started by the job.
    const bool warm = warm_for_ms != cold_engine;
    next_engine = warm ? std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"),
                                                               engine::YtDlpEngine::WarmUp::On, engine_helper_script())
                       : std::make_shared<engine::YtDlpEngine>();
    // A second reference, because take_engine empties next_engine while the worker is built, and
    // the engine is still needed below to warm it and to move it to the job's thread.
    const std::shared_ptr<engine::YtDlpEngine> engine = next_engine;
    if (warm) {
        engine->warm_up();
        // Slept before the clock starts, so the head start is not counted. Whatever the helper has
        // not finished by then falls into the job's time.
        QThread::msleep(static_cast<unsigned long>(warm_for_ms));
    }
    // Building the worker is what calls take_engine, so next_engine must be set before this line.
    // `make` returns a bare pointer, which is owned from here on.
    std::unique_ptr<DownloadWorker> worker(make());
    QElapsedTimer clock;
    Timing timing;
    // Connected directly, the slot runs in the thread that emits the signal, at that moment. A
    // queued call would add the wait for an event loop to the figure.
    QObject::connect(
        worker.get(), &DownloadWorker::progress_changed, worker.get(),
        [&](int) {
            if (timing.first_progress_ms < 0)
                timing.first_progress_ms = double(clock.nsecsElapsed()) / 1e6;
        },
        Qt::DirectConnection);
    // Started as late as possible: engine, warm-up, worker and connection are all done, and only
    // the run on its thread is left.
    clock.start();
    // The engine was made, and perhaps warmed, on this thread, while the job runs on another. The
    // callback hands it over to the thread run_on_thread provides, for a cold engine as well.
    const JobResult result = run_on_thread(*worker, 120000, [&](QThread &thread) { engine->move_to_thread(&thread); });
    timing.total_ms = double(clock.nsecsElapsed()) / 1e6;
    if (!result.success)
        std::fprintf(stderr, "job failed: %s\n", qPrintable(result.message));
    return timing;
}

// A job through the window as a user makes it: the type (and choice) picked
// a while ago, the URL pasted `paste_to_click_ms` before the click. Timed
// from the click; `fetches` gets how often the page was fetched.
Timing time_window(FixtureServer &server, const QString &type, const QString &choice, const QString &url,
                   int paste_to_click_ms, int *fetches)
{
    // A new window for each timing, so the state of an earlier job's window plays no part. It gets
    // a function rather than an engine, because it needs another engine for each next job.
    Menu_telechargement window([] {
        return std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::On,
                                                     engine_helper_script());
    });
    // The end of the job is read from this list: the first box that appears in it stops the clock.
    BoxRecorder boxes;
    // The type comes before the choice, as for a user, and both before the wait: choosing the type
    // is what makes the window start its engine ahead.
    window.combo_box->setCurrentText(type);
    if (!choice.isEmpty())
        window.ChoiceDownload->setCurrentText(choice);
    // Unlike the sleep in time_worker, this wait keeps the event loop turning, which the window
    // needs to go on working meanwhile.
    QTest::qWait(warm_wait_ms);
    // Reset after the warm-up and before the paste, so the count holds the reading ahead of the
    // page as well as what the click causes.
    server.reset_counts();
    // The window may start reading the page from here, before the clock: with 2000 ms until the
    // click the reading has a long lead, with 100 ms hardly any.
    window.input->setText(url);
    QTest::qWait(paste_to_click_ms);
    Timing timing;
    QElapsedTimer clock;
    // Before the click and not after it, because click() runs the connected slots before it
    // returns, and their work belongs to the job.
    clock.start();
    window.button->click();
    // The worker is there only once the click has been handled, so the connection cannot be made
    // earlier. Without a worker, the first progress stays at -1. For a worker living in another
    // thread the slot is queued to this one and runs while qWaitFor turns the event loop.
    if (window.worker)
        QObject::connect(window.worker, &DownloadWorker::progress_changed, &window, [&](int) {
            if (timing.first_progress_ms < 0)
                timing.first_progress_ms = double(clock.nsecsElapsed()) / 1e6;
        });
    // The order of the two tests matters: after a timeout the list is empty, and the first test
    // keeps last() from being called on it.
    if (!QTest::qWaitFor([&] { return !boxes.boxes.isEmpty(); }, 120000) || boxes.boxes.last().title != "Succès")
        std::fprintf(stderr, "window job failed\n");
    // This total ends when the box is seen, so it includes the time the window takes to show the
    // result after the worker is done.
    timing.total_ms = double(clock.nsecsElapsed()) / 1e6;
    *fetches = server.request_count(QUrl(url).path());
    return timing;
}

// Runs the command as a user would type it: the time includes the start of the process, and its
// end is the end of the process. Comparable to a cold job, which starts everything itself too.
Timing time_bare(const QStringList &arguments)
{
    QProcess process;
    QElapsedTimer clock;
    Timing timing;
    clock.start();
    process.start(QStringLiteral("yt-dlp"), arguments);
    // The whole output is kept, since the marker may be cut in two by the end of a read, and a
    // search in each piece alone would miss it.
    QByteArray seen;
    // Goes on after the exit while bytes are left, so that the last output is searched as well.
    while (process.state() != QProcess::NotRunning || process.bytesAvailable()) {
        // No event loop runs here: this call is what reads the pipe and notices the exit. The 20
        // ms limit keeps the state checked even while the process is silent.
        process.waitForReadyRead(20);
        seen += process.readAllStandardOutput();
        // Once the first progress is known, the first test is false and the growing output is no
        // longer searched.
        if (timing.first_progress_ms < 0 && seen.contains(engine::progress_marker()))
            timing.first_progress_ms = double(clock.nsecsElapsed()) / 1e6;
        if (process.state() == QProcess::NotRunning && !process.bytesAvailable())
            break;
    }
    timing.total_ms = double(clock.nsecsElapsed()) / 1e6;
    if (process.exitCode() != 0)
        std::fprintf(stderr, "bare yt-dlp failed: %s\n", process.readAllStandardError().constData());
    return timing;
}

// The part common to all bare commands. The user's configuration is ignored so that it cannot
// change the job, and the progress template prints the marker time_bare looks for, one line each
// time. The options go before "--", after which the URL cannot be taken for an option.
QStringList bare(const QString &downloads, const QStringList &options, const QString &url)
{
    QStringList arguments{QStringLiteral("--ignore-config"),
                          QStringLiteral("--no-colors"),
                          QStringLiteral("--newline"),
                          QStringLiteral("--progress-template"),
                          QStringLiteral("download:") + QString::fromLatin1(engine::progress_marker())
                              + QStringLiteral("%(progress)j"),
                          QStringLiteral("-o"),
                          QDir(downloads).filePath(QStringLiteral("%(title)s.%(ext)s"))};
    return arguments << options << QStringLiteral("--") << url;
}

// What the program asks besides the media, as the program asks it: tags,
// chapters for a video, the thumbnail as cover.
QStringList tags(bool music)
{
    // Built by the engine's own function, so the bare command asks for the same tags even after
    // that function changes.
    return engine::detail::tag_arguments({music ? engine::Tags::Kind::Music : engine::Tags::Kind::Video});
}

// The audio conversion path's options.
QStringList conversion()
{
    // "bestaudio/best" falls back to a format with picture and sound where no sound is offered
    // alone. 320 is above yt-dlp's quality scale of 0 to 10, so it is taken as a bitrate of 320
    // kbit/s.
    return QStringList{QStringLiteral("-f"),  QStringLiteral("bestaudio/best"),
                       QStringLiteral("-x"),  QStringLiteral("--audio-format"),
                       QStringLiteral("mp3"), QStringLiteral("--audio-quality"),
                       QStringLiteral("320")}
    + tags(true);
}

// Resident memory of `pid` and every process below it, in KiB: the window
// with the engine it keeps waiting for the next job.
qint64 tree_rss_kib(qint64 pid)
{
    // Returns what follows `name` on the first line that starts with it: "VmRSS:   51200 kB" gives
    // "51200 kB". A process that ended since the listing gives an empty value, which converts to
    // 0.
    const auto field = [](const QString &path, const QByteArray &name) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith(name))
                return line.mid(name.size()).trimmed();
        return QByteArray();
    };
    // The unit is cut off at the space: "51200 kB" gives 51200. Pages shared by several processes
    // are in the figure of each, so the sum can exceed the memory really taken.
    qint64 total = field(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:").split(' ').value(0).toLongLong();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        // /proc also holds folders that are no processes; `number` sorts them out. Every process
        // has one parent, so the recursion reaches each one below `pid` by a single path and
        // counts it once.
        if (number && field(QStringLiteral("/proc/%1/status").arg(child), "PPid:").toLongLong() == pid)
            total += tree_rss_kib(child);
    }
    return total;
}

// Memory over many jobs in one window: 24 items of their own, music mostly,
// with videos and playlists among them, each job's result answered and the
// next engine left waiting, as the program runs.
void memory_over_jobs(FixtureServer &server)
{
    const media::Representation &m4a = media::m4a_stream;
    const media::Representation &mp4 = media::mp4_720_stream;
    // Memory is measured here, not time, so the delay would only make the 24 jobs longer. The
    // server is the caller's, and the delay is not put back.
    server.set_latency(0);
    Menu_telechargement window([] {
        return std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::On,
                                                     engine_helper_script());
    });
    BoxRecorder boxes;
    QMap<int, qint64> memory;
    for (int job = 1; job <= 24; ++job) {
        // A name for each job gives it a page of its own, so no job repeats the URL of an earlier
        // one.
        const QString name = QStringLiteral("memoire-%1").arg(job);
        // Playlists are jobs 4, 12 and 20. Videos are 6, 18 and 24: job 12 is a multiple of 6 too,
        // but is already a playlist. The other 18 are single pieces of music.
        const bool playlist = job % 8 == 4;
        const bool video = job % 6 == 0 && !playlist;
        server.add(
            QLatin1Char('/') + name + QStringLiteral(".mpd"),
            media::dash_manifest(video ? QList<media::Representation>{m4a, mp4} : QList<media::Representation>{m4a}),
            "application/dash+xml");
        QString url = server.url(QLatin1Char('/') + name + QStringLiteral(".mpd"));
        if (playlist) {
            server.add(QLatin1Char('/') + name + QStringLiteral("-b.mpd"), media::dash_manifest({m4a}),
                       "application/dash+xml");
            // While the arguments are built, `url` is still the job's own page, which becomes the
            // first item; afterwards it is the address of the feed that lists both pages.
            url = media::serve_feed(
                server, name,
                {{name + QStringLiteral(" a"), url},
                 {name + QStringLiteral(" b"), server.url(QLatin1Char('/') + name + QStringLiteral("-b.mpd"))}});
        }
        // All jobs share one recorder, so a job has ended when there are more boxes than before
        // it, not when there is one.
        const qsizetype before = boxes.boxes.size();
        StdoutCapture quiet;
        window.combo_box->setCurrentText(video ? QStringLiteral("Vidéo") : QStringLiteral("Musique"));
        if (video)
            window.ChoiceDownload->setCurrentText(QStringLiteral("Vidéo seule"));
        window.input->setText(url);
        window.button->click();
        if (!QTest::qWaitFor([&] { return boxes.boxes.size() > before; }, 120000)
            || boxes.boxes.last().title != QStringLiteral("Succès"))
            std::fprintf(stderr, "job %d of the 24 failed\n", job);
        quiet.text();
        // The next job's engine started and settled, as between a user's jobs.
        QTest::qWait(1500);
        // Job 4 is the first playlist, so what single music jobs and playlists load once is in
        // both figures. The first video, job 6, comes between them, and what it loads counts as
        // growth. The waiting engine is in both.
        if (job == 4 || job == 24)
            memory.insert(job, tree_rss_kib(QCoreApplication::applicationPid()));
    }
    std::printf("\n24 jobs in one window (this process and the engine it keeps waiting):\n"
                "%-24s %10.1f MiB\n%-24s %10.1f MiB\n%-24s %+10.1f MiB\n",
                "after the 4th job", memory.value(4) / 1024.0, "after the 24th job", memory.value(24) / 1024.0,
                "growth", (memory.value(24) - memory.value(4)) / 1024.0);
}

// One row of the first table: the same files made by the program and by the bare command.
struct Scenario
{
    // More than a label: the filter of the second argument searches it, bare_of is keyed by it,
    // and the jobs timed through the window find their bare figures by the same text.
    const char *name;
    // Called once for each timing, so twice in a run, warm and cold. It must build a new worker
    // every time, since time_worker deletes the one it gets.
    std::function<DownloadWorker *()> program;
    QStringList bare_arguments;
    bool report_first_progress = false;
};

} // namespace

int main(int argc, char *argv[])
{
    // Set before QApplication is built, which reads it to choose its platform. A value given by
    // the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const bool two_jobs = argc > 1 && qstrcmp(argv[1], "--two-jobs") == 0;
    // Text that is no number, or 0, gives one run, since atoi returns 0 for it and the maximum is
    // 1. The child started with --two-jobs does not use the count.
    const int runs = argc > 1 && !two_jobs ? std::max(1, atoi(argv[1])) : 5;
    // A second argument keeps only the jobs whose name holds it, and nothing else.
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString downloads = use_temporary_home();
    QThread::currentThread()->setObjectName(QStringLiteral("bench"));

    FixtureServer server;
    media::serve_basic_media(server);
    const media::Representation &mp3 = media::mp3_320_stream;
    const media::Representation &m4a = media::m4a_stream;
    const media::Representation &mp4 = media::mp4_720_stream;
    // What each page offers decides the path: an MP3 beside the M4A can be taken as it is, an M4A
    // alone must be converted, and M4A with a video has to be merged.
    server.add(QStringLiteral("/direct.mpd"), media::dash_manifest({m4a, mp3}), "application/dash+xml");
    server.add(QStringLiteral("/convert.mpd"), media::dash_manifest({m4a}), "application/dash+xml");
    server.add(QStringLiteral("/merge.mpd"), media::dash_manifest({m4a, mp4}), "application/dash+xml");
    // A page of another site's kind: WebM video and a minute of Opus sound
    // alone, which a video job makes AAC.
    server.add_file(QStringLiteral("/opus-60s.webm"),
                    media::make(QStringLiteral("noise-60s.webm"), QStringLiteral("webm"),
                                {"-f", "lavfi", "-i", "anoisesrc=duration=60:color=pink:amplitude=0.3", "-ac", "2",
                                 "-c:a", "libopus", "-b:a", "128k"}),
                    "audio/webm");
    server.add_file(QStringLiteral("/pattern.webm"), media::video_webm(), "video/webm");
    server.add(QStringLiteral("/opus.mpd"),
               media::dash_manifest({{"o128", "audio/webm", "opus", 128000, 0, "opus-60s.webm"},
                                     {"v720", "video/webm", "vp9", 900000, 720, "pattern.webm"}}),
               "application/dash+xml");
    // Every item points at the same file, so the lists differ in length alone: 20 is a job in the
    // table, 2 and 50 are compared for the inspection.
    for (int size : {2, 20, 50}) {
        QList<media::FeedItem> items;
        for (int i = 0; i < size; ++i)
            items.append({QStringLiteral("item %1").arg(i), server.url(QStringLiteral("/pattern.mp4"))});
        media::serve_feed(server, QStringLiteral("list%1").arg(size), items);
    }
    server.set_latency(latency_ms);

    // The name "memory" selects no scenario but this measurement alone, as in the arguments `1
    // memory`.
    if (only == QLatin1String("memory")) {
        memory_over_jobs(server);
        return 0;
    }
    // Each worker takes the engine time_worker has just set, so the worker must be built inside
    // time_worker and not here.
    const auto real = [] { return take_engine(); };
    const QString direct = server.url(QStringLiteral("/direct.mpd"));
    if (two_jobs) {
        // The first job this process runs, then a second one, as in one run
        // of the program: printed for the parent run to collect.
        const auto job = [&] { return new DownloadAudioWorker(direct, real()); };
        Timing first, second;
        {
            // Must be gone before the printf below: the parent run expects nothing but the two
            // figures on stdout, and they would be captured with the trace lines.
            StdoutCapture quiet;
            first = time_worker(job);
            // Without this, the second job would find the first one's file in place, and would not
            // be the same work.
            QDir(downloads).removeRecursively();
            second = time_worker(job, next_job_wait_ms);
        }
        std::printf("%.1f %.1f\n", first.total_ms, second.total_ms);
        return 0;
    }
    const QString convert = server.url(QStringLiteral("/convert.mpd"));
    const QString merge = server.url(QStringLiteral("/merge.mpd"));
    const QString opus = server.url(QStringLiteral("/opus.mpd"));
    const QString list20 = server.url(QStringLiteral("/list20.xml"));
    // A page laid out as YouTube's, with the fields and thumbnails it has.
    recorded::install_extractor();
    const QString page = recorded::serve_page(
        server, QStringLiteral("bench"), QStringLiteral("Page de YouTube"), recorded::Layout::Avc1Hd,
        {QJsonObject{{QStringLiteral("track"), QStringLiteral("Piste")},
                     {QStringLiteral("artist"), QStringLiteral("Artiste")},
                     {QStringLiteral("upload_date"), QStringLiteral("20231005")},
                     {QStringLiteral("description"), QStringLiteral("Une description")}},
         recorded::Thumbnails::Served});
    // The direct audio path has to stay first: its bare time is the one the first and second jobs
    // of a new process are compared with at the end.
    const std::vector<Scenario> scenarios{
        {"audio, direct path", [&] { return new DownloadAudioWorker(direct, real()); },
         bare(downloads, {QStringLiteral("-f"), QStringLiteral("a320")}, direct)},
        {"audio, conversion path", [&] { return new DownloadAudioWorker(convert, real()); },
         bare(downloads, conversion(), convert)},
        {"video, merge", [&] { return new DownloadVideoWorker(merge, true, real()); },
         bare(downloads,
              QStringList{QStringLiteral("-f"), QStringLiteral("v720+bestaudio/best"), QStringLiteral("--no-playlist"),
                          QStringLiteral("--merge-output-format"), QStringLiteral("mp4")}
                  + tags(false),
              merge)},
        {"playlist of 20", [&] { return new DownloadVideoWorker(list20, false, real()); },
         bare(downloads,
              QStringList{QStringLiteral("-f"), QStringLiteral("bestvideo+bestaudio/best"),
                          QStringLiteral("--merge-output-format"), QStringLiteral("mp4"),
                          QStringLiteral("--yes-playlist")}
                  + tags(false),
              list20),
         true},
        {"audio, YouTube's layout", [&] { return new DownloadAudioWorker(page, real()); },
         bare(downloads, conversion(), page)},
        // The sound copied: YouTube's own AAC 140, where Opus was before.
        {"video, YouTube's layout", [&] { return new DownloadVideoWorker(page, true, real()); },
         bare(downloads,
              QStringList{QStringLiteral("-f"), QStringLiteral("137+bestaudio/best"), QStringLiteral("-S"),
                          QStringLiteral("acodec:aac"), QStringLiteral("--no-playlist"),
                          QStringLiteral("--merge-output-format"), QStringLiteral("mp4")}
                  + tags(false),
              page)},
        // The sound made AAC, against the bare engine copying the Opus:
        // the difference is the conversion of a minute of sound.
        {"video, Opus made AAC", [&] { return new DownloadVideoWorker(opus, true, real()); },
         bare(downloads,
              QStringList{QStringLiteral("-f"), QStringLiteral("bestvideo+bestaudio/best"),
                          QStringLiteral("--no-playlist"), QStringLiteral("--merge-output-format"),
                          QStringLiteral("mp4")}
                  + tags(false),
              opus)},
    };

    std::printf("Loopback fixtures, %d ms before every answer; medians of %d runs.\n\n", latency_ms, runs);
    std::printf("\"warm\": as the program runs a job, in one yt-dlp process of our helper started %d ms\n"
                "before, as the window does once a type is chosen or after a job; \"cold\": yt-dlp's command\n"
                "line only, every process started by the job.\n\n",
                warm_wait_ms);
    std::printf("%-24s %10s %10s %10s %7s %7s\n", "job", "warm ms", "cold ms", "bare ms", "warm", "cold");
    // Filled by the first scenario. When a filter leaves that one out it stays 0, but main then
    // returns before the division by it.
    double bare_direct_ms = 0;
    QMap<QString, Timing> bare_of; // medians, for the window's rows
    for (const Scenario &scenario : scenarios) {
        // Every string contains an empty one, so without a filter no scenario is skipped.
        if (!QString::fromUtf8(scenario.name).contains(only))
            continue;
        std::vector<double> warm_total, warm_first, cold_total, cold_first, bare_total, bare_first;
        for (int run = 0; run < runs; ++run) {
            // The trace lines of video jobs are not the benchmark's output.
            Timing warm, cold;
            {
                StdoutCapture quiet;
                warm = time_worker(scenario.program);
                // The folder is emptied after each timing, so that every job has its files to make
                // and finds none already there.
                QDir(downloads).removeRecursively();
                cold = time_worker(scenario.program, cold_engine);
            }
            QDir(downloads).removeRecursively();
            // Warm, cold and bare take turns within each run, so a machine that slows down or
            // speeds up over time touches the three columns alike.
            const Timing theirs = time_bare(scenario.bare_arguments);
            QDir(downloads).removeRecursively();
            warm_total.push_back(warm.total_ms);
            warm_first.push_back(warm.first_progress_ms);
            cold_total.push_back(cold.total_ms);
            cold_first.push_back(cold.first_progress_ms);
            bare_total.push_back(theirs.total_ms);
            bare_first.push_back(theirs.first_progress_ms);
        }
        // The ratios are taken between medians, not run by run: 1500 ms against a bare 1000 ms
        // prints 1.50x, and a figure above 1 is slower than the bare command.
        const auto row = [](const char *name, const std::vector<double> &w, const std::vector<double> &c,
                            const std::vector<double> &b) {
            std::printf("%-24s %10.0f %10.0f %10.0f %6.2fx %6.2fx\n", name, median(w), median(c), median(b),
                        median(w) / median(b), median(c) / median(b));
        };
        row(scenario.name, warm_total, cold_total, bare_total);
        if (scenario.report_first_progress)
            row("  first progress", warm_first, cold_first, bare_first);
        if (&scenario == &scenarios.front())
            bare_direct_ms = median(bare_total);
        // Found by a part of its name, so a scenario renamed without "made AAC" loses this row.
        if (QString::fromUtf8(scenario.name).contains(QLatin1String("made AAC")))
            std::printf("%-24s %10.0f %10.0f    (a minute of sound made AAC)\n", "  conversion",
                        median(warm_total) - median(bare_total), median(cold_total) - median(bare_total));
        bare_of.insert(QString::fromUtf8(scenario.name), Timing{median(bare_first), median(bare_total)});
    }

    // The window reads the page while the user still chooses: a click
    // 2 s after the paste finds it read, one 100 ms after finds it under way.
    struct WindowJob
    {
        // Must be exactly the name of a scenario above; a job without a bare figure under its name
        // is passed over.
        const char *name;
        QString type;
        QString choice;
        QString url;
    };
    const std::vector<WindowJob> window_jobs{
        {"audio, direct path", QStringLiteral("Musique"), QString(), direct},
        {"video, merge", QStringLiteral("Vidéo"), QStringLiteral("Vidéo seule"), merge},
        {"playlist of 20", QStringLiteral("Vidéo"), QStringLiteral("Playlist entière"), list20},
    };
    bool window_header = false;
    for (const WindowJob &job : window_jobs) {
        if (!QString::fromUtf8(job.name).contains(only) || !bare_of.contains(QString::fromUtf8(job.name)))
            continue;
        // Printed with the first job that is kept, so a filter that keeps none leaves no empty
        // table behind.
        if (!window_header) {
            std::printf("\nThrough the window, the URL pasted before the click (the page is read ahead):\n");
            std::printf("%-24s %10s %10s %10s %7s %7s %8s\n", "job, from the click", "2 s ms", "0.1 s ms", "bare ms",
                        "2 s", "0.1 s", "fetches");
            window_header = true;
        }
        std::vector<double> early_total, early_first, quick_total, quick_first;
        // The highest count over both delays and all runs, so a single run in which the click had
        // the page read again is enough to show.
        int most_fetches = 0;
        for (int run = 0; run < runs; ++run) {
            int fetches = 0;
            Timing early, quick;
            {
                StdoutCapture quiet;
                early = time_window(server, job.type, job.choice, job.url, 2000, &fetches);
                most_fetches = std::max(most_fetches, fetches);
                QDir(downloads).removeRecursively();
                quick = time_window(server, job.type, job.choice, job.url, 100, &fetches);
                most_fetches = std::max(most_fetches, fetches);
            }
            QDir(downloads).removeRecursively();
            early_total.push_back(early.total_ms);
            early_first.push_back(early.first_progress_ms);
            quick_total.push_back(quick.total_ms);
            quick_first.push_back(quick.first_progress_ms);
        }
        // Not timed again: the medians of the first table serve. They include yt-dlp's start and
        // its reading of the page, which the window may have done before the click, so ratios
        // below 1 are possible.
        const Timing theirs = bare_of.value(QString::fromUtf8(job.name));
        std::printf("%-24s %10.0f %10.0f %10.0f %6.2fx %6.2fx %8d\n", job.name, median(early_total),
                    median(quick_total), theirs.total_ms, median(early_total) / theirs.total_ms,
                    median(quick_total) / theirs.total_ms, most_fetches);
        std::printf("%-24s %10.0f %10.0f %10.0f %6.2fx %6.2fx\n", "  first progress", median(early_first),
                    median(quick_first), theirs.first_progress_ms, median(early_first) / theirs.first_progress_ms,
                    median(quick_first) / theirs.first_progress_ms);
    }
    // A filtered run ends here. What follows belongs to no single scenario, and needs the bare
    // time of the first one.
    if (!only.isEmpty())
        return 0;

    // Each pair in a process of its own, so that the first job is the first
    // that process runs: nothing of the engine's or Qt's is loaded yet.
    std::vector<double> first_jobs, second_jobs;
    for (int run = 0; run < runs; ++run) {
        QProcess pair;
        pair.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--two-jobs")});
        pair.waitForFinished(120000);
        // Two numbers with one space between them, as the child prints them. An empty output
        // splits into a single empty piece, so it goes to the error branch and adds no sample.
        const QList<QByteArray> figures = pair.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() == 2) {
            first_jobs.push_back(figures.at(0).toDouble());
            second_jobs.push_back(figures.at(1).toDouble());
        } else {
            std::fprintf(stderr, "two jobs failed: %s\n", pair.readAllStandardError().constData());
        }
    }
    std::printf("\nAudio, direct path, in one run of a new process: its first job (engine started %d ms\n"
                "before), then a second (the next engine started as the first ended, %d ms before)\n",
                warm_wait_ms, next_job_wait_ms);
    // Pairs hold pointers, so the samples are not copied into the list. The empty text fills the
    // cold column, which has no figure here.
    for (auto [name, values] : {std::pair{"first job", &first_jobs}, std::pair{"second job", &second_jobs}})
        std::printf("%-24s %10.0f %10s %10.0f %6.2fx\n", name, median(*values), "", bare_direct_ms,
                    median(*values) / bare_direct_ms);

    std::printf("\n%-24s %12s\n", "playlist inspection", "ms");
    std::vector<double> two, fifty;
    for (int run = 0; run < runs; ++run) {
        // `store` points to the list that belongs to the size, so one loop body fills both.
        for (auto [size, store] : {std::pair{2, &two}, std::pair{50, &fifty}}) {
            // A new engine for every inspection, so none profits from the one before. Its opening
            // is in the time, its construction is not.
            engine::YtDlpEngine engine;
            QElapsedTimer clock;
            clock.start();
            engine.open()->inspect(server.url(QStringLiteral("/list%1.xml").arg(size)));
            store->push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    // The ratio shows whether the cost grows with the items: fetching each of them in turn would
    // add 48 times 200 ms, or 9600 ms, to the longer list.
    std::printf("%-24s %12.0f\n%-24s %12.0f\n%-24s %11.2fx\n", "2 items", median(two), "50 items", median(fifty),
                "50 / 2", median(fifty) / median(two));

    // What deciding the engine's options costs: its `--version` once per
    // executable, then a look at the file for every job.
    std::vector<double> reads;
    for (int run = 0; run < runs; ++run) {
        QProcess version;
        QElapsedTimer clock;
        clock.start();
        version.start(QStringLiteral("yt-dlp"), engine::detail::version_arguments());
        version.waitForFinished(30000);
        reads.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    // One lookup is too short to time alone, so the total is shared out: 5,000,000 ns over 1000
    // lookups prints as 5 us each.
    constexpr int lookups = 1000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < lookups; ++i)
        engine::known_version(engine::identify(QStringLiteral("yt-dlp")));
    std::printf("\n%-24s %12.0f ms\n%-24s %12.0f us\n", "engine version, read", median(reads), "engine version, known",
                double(clock.nsecsElapsed()) / 1e3 / lookups);

    // Last of all, because it sets the server's delay to 0 and every timing above counts on it.
    memory_over_jobs(server);
    return 0;
}
