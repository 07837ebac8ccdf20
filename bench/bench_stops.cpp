// How soon a run ends once it must: after a stop while the engine hangs,
// deaf to SIGINT, or while FFmpeg converts; after the engine's garbage, and
// after 36 MiB of its error output. The tests only check that each ends.
#include "engine/ytdlp/ytdlp_engine.h"
#include "fixture_server.h"
#include "media.h"
#include "test_engines.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Sorts its own copy, so the caller's times keep their order. An even count takes the mean of the
// middle two: 10, 20, 40, 80 gives 30. An empty list gives 0 before any index is used.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.empty() ? 0 : values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Milliseconds from `moment` (a stop, or the run's start) to the run's end.
double run_ms(const QString &url, engine::Settings settings, bool stop_at_first_record,
              const std::function<bool(const QJsonObject &)> &stop_when = {})
{
    engine::YtDlpEngine engine;
    std::atomic<bool> due{false};
    // The hook only raises a flag; the stop itself comes from another thread, hence the atomic.
    // With no stop_when, any record raises it.
    settings.progress_hooks = {[&](const QJsonObject &record) {
        if (!stop_when || stop_when(record))
            due = true;
    }};
    QElapsedTimer clock;
    clock.start();
    std::thread stopper;
    if (stop_at_first_record)
        stopper = std::thread([&] {
            // A row that stops needs a run that reports a matching record: the join below waits
            // for this loop to end.
            while (!due)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // FFmpeg has begun once the transfer is told finished.
            std::this_thread::sleep_for(std::chrono::milliseconds(stop_when ? 300 : 0));
            // Restarted just before the request, so the time leaves out the start of the run and
            // the pause above.
            clock.restart();
            engine.request_stop();
        });
    try {
        // Returns or throws once the run is over; a DownloadError counts as an end like any other.
        engine.open(settings)->download({url});
    } catch (const engine::DownloadError &) {
    }
    // Read before the join, so that waiting for the stopper is not counted. 1,500,000 ns gives 1.5
    // ms.
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    // Not joinable when no stop was asked for. Otherwise it must be joined here: it uses this
    // function's locals by reference, and destroying a joinable std::thread ends the program.
    if (stopper.joinable())
        stopper.join();
    return elapsed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // No argument means 5 runs; "0" or a word gives 0 from atoi, raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString downloads = use_temporary_home();
    FixtureServer server;
    server.add_file(QStringLiteral("/long.m4a"), media::long_m4a(), "audio/mp4");

    std::printf("Ends of runs, medians of %d, in ms:\n", runs);
    const auto row = [&](const char *what, const std::function<double()> &one) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
            times.push_back(one());
        std::printf("  %-48s %8.0f\n", what, median(times));
        std::fflush(stdout);
    };
    engine::Settings to_folder;
    to_folder.folder = downloads;
    to_folder.file_name = QStringLiteral("%(title)s.%(ext)s");
    {
        // Lives for this block's three rows only; the conversion below runs after it is gone.
        const PathOverride fake(fake_engine_folder());
        row("stop, engine deaf to SIGINT (fake)",
            [&] { return run_ms(QStringLiteral("fake://hang"), to_folder, true); });
        row("engine's garbage, engine never ends (fake)",
            [&] { return run_ms(QStringLiteral("fake://garbage"), to_folder, false); });
        row("36 MiB of errors, then its end (fake)",
            [&] { return run_ms(QStringLiteral("fake://huge-stderr"), to_folder, false); });
    }
    engine::Settings convert = to_folder;
    convert.format = QStringLiteral("bestaudio/best");
    convert.extract_audio = engine::AudioExtraction{QStringLiteral("mp3"), QStringLiteral("320")};
    row("stop while FFmpeg converts 20 min of sound", [&] {
        return run_ms(server.url(QStringLiteral("/long.m4a")), convert, true, [](const QJsonObject &record) {
            return record.value(QStringLiteral("status")).toString() == QLatin1String("finished");
        });
    });
    return 0;
}
