// A playlist of 20 items laid out as YouTube's (a listing, then each item's
// own page), saved as music through the helper, then asked again with every
// item saved: the second job reads the listing alone. Then playlists of 100,
// 1,000 and 5,000 items asked again, against a bare listing of them, and
// the same with their last five items fetched one at a time. Then
// one item asked again, its file there, against its inspection alone.
#include "engine/playlist/pacing.h"
#include "engine/playlist/saved_items.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "media.h"
#include "recorded_page.h"
#include "test_engines.h"
#include "test_environment.h"
#include "utils/download_musique.h"
#include "utils/download_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds of one music job on `url`, from its start to its result;
// with `pacing`, one item at a time under it.
double job_ms(const QString &url, bool *success, const std::shared_ptr<engine::Pacing> &pacing = {})
{
    const auto engine = std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"),
                                                              engine::YtDlpEngine::WarmUp::Off, engine_helper_script());
    if (pacing)
        engine->pace_with(pacing);
    DownloadAudioWorker worker(url, engine);
    QElapsedTimer timer;
    timer.start();
    const JobResult result = run_on_thread(worker, 600000);
    *success = result.success;
    return double(timer.elapsed());
}

// Milliseconds of an inspection alone, as a job opens it.
double inspection_ms(const QString &url)
{
    const auto engine = std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"),
                                                              engine::YtDlpEngine::WarmUp::Off, engine_helper_script());
    QElapsedTimer timer;
    timer.start();
    engine->open(inspection_settings())->inspect(url);
    return double(timer.elapsed());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString downloads = use_temporary_home();
    recorded::install_extractor();
    FixtureServer server;
    std::vector<double> first;
    std::vector<double> again;
    for (int run = 0; run < runs; ++run) {
        QList<recorded::ListedItem> items;
        for (int i = 1; i <= 20; ++i)
            items.append(
                {QStringLiteral("r%1-%2").arg(run).arg(i), QStringLiteral("Morceau %1-%2").arg(run).arg(i), {}});
        const QString list = QStringLiteral("bench%1").arg(run);
        const QString url = recorded::serve_listing(server, list, QStringLiteral("Liste"), items);
        bool saved = false;
        bool saved_again = false;
        first.push_back(job_ms(url, &saved));
        again.push_back(job_ms(url, &saved_again));
        if (!saved || !saved_again) {
            std::fprintf(stderr, "a job failed\n");
            return 1;
        }
        QDir(downloads).removeRecursively();
    }
    std::printf("Playlist of 20 asked again, music through the helper, yt-dlp on PATH, medians of %d runs:\n", runs);
    std::printf("  first job %8.0f ms   asked again, every item saved %8.0f ms (%.2fx)\n", median(first), median(again),
                median(first) > 0 ? median(again) / median(first) : 0.0);

    // Long playlists asked again, every item saved: the record and the
    // files written as a run leaves them, then the job against a bare
    // listing of the playlist, which is all it needs to read.
    std::printf("Long playlists asked again, every item saved, against a bare yt-dlp --flat-playlist -J of them, "
                "medians of %d runs:\n",
                runs);
    for (const int size : {100, 1000, 5000}) {
        QList<recorded::ListedItem> items;
        QHash<QString, QString> saved;
        QDir().mkpath(downloads);
        for (int i = 1; i <= size; ++i) {
            const QString id = QStringLiteral("long%1-%2").arg(size).arg(i);
            items.append({id, QStringLiteral("Long %1-%2").arg(size).arg(i), {}});
            const QString file = QDir(downloads).filePath(items.last().title + QStringLiteral(".mp3"));
            QFile made(file);
            if (!made.open(QIODevice::WriteOnly) || made.write("saved before") <= 0) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            saved.insert(QStringLiteral("recordedpage ") + id, file);
        }
        engine::SavedItems(engine::SavedItems::default_folder()).add(saved);
        const QString url
            = recorded::serve_listing(server, QStringLiteral("long%1").arg(size), QStringLiteral("Liste"), items);
        std::vector<double> asked, listed;
        for (int run = 0; run < runs; ++run) {
            bool success = false;
            server.reset_counts();
            asked.push_back(job_ms(url, &success));
            if (!success || server.request_count(recorded::record_path(items.first().id)) != 0) {
                std::fprintf(stderr, "the job of %d items failed, or read an item's page\n", size);
                return 1;
            }
            QProcess bare;
            QElapsedTimer timer;
            timer.start();
            bare.start(QStringLiteral("yt-dlp"),
                       {QStringLiteral("--ignore-config"), QStringLiteral("--flat-playlist"), QStringLiteral("-J"),
                        QStringLiteral("--"), url});
            bare.waitForFinished(600000);
            listed.push_back(double(timer.elapsed()));
        }
        std::printf("  %5d items   asked again %8.0f ms   bare listing %8.0f ms   (%.2fx)\n", size, median(asked),
                    median(listed), median(listed) > 0 ? median(asked) / median(listed) : 0.0);

        // The last items' files gone: a paced run fetches them one at a
        // time, on a clock of its own that only its pauses move. What an
        // item costs beyond the listing, as the playlist grows.
        const int fetched = 5;
        std::vector<double> paced;
        for (int run = 0; run < runs; ++run) {
            for (int i = size - fetched; i < size; ++i)
                QFile::remove(QDir(downloads).filePath(items.at(i).title + QStringLiteral(".mp3")));
            const QTemporaryDir count;
            const auto now = std::make_shared<std::atomic<qint64>>(QDateTime::currentMSecsSinceEpoch());
            const auto pacing = std::make_shared<engine::Pacing>(
                count.path(), engine::PacingBudget{0, 1200}, [now] { return now->load(); },
                [now](qint64 milliseconds) { *now += milliseconds; });
            bool success = false;
            paced.push_back(job_ms(url, &success, pacing));
            if (!success) {
                std::fprintf(stderr, "the paced job of %d items failed\n", size);
                return 1;
            }
        }
        std::printf("  %5d items   %d fetched, paced %8.0f ms   per item beyond the listing %6.0f ms\n", size, fetched,
                    median(paced), (median(paced) - median(asked)) / fetched);
        QDir(downloads).removeRecursively();
    }

    media::serve_basic_media(server);
    std::vector<double> item_first;
    std::vector<double> item_again;
    std::vector<double> inspected;
    for (int run = 0; run < runs; ++run) {
        const QString url = media::serve_dash(server, QStringLiteral("encore %1").arg(run), {media::m4a_stream});
        bool saved = false;
        bool saved_again = false;
        item_first.push_back(job_ms(url, &saved));
        item_again.push_back(job_ms(url, &saved_again));
        inspected.push_back(inspection_ms(url));
        if (!saved || !saved_again) {
            std::fprintf(stderr, "a job failed\n");
            return 1;
        }
    }
    std::printf("One item asked again, its MP3 there (converted the first time), medians of %d runs:\n", runs);
    std::printf("  first job %8.0f ms   asked again %8.0f ms   inspection alone %8.0f ms (again / inspection %.2fx)\n",
                median(item_first), median(item_again), median(inspected),
                median(inspected) > 0 ? median(item_again) / median(inspected) : 0.0);
    return 0;
}
