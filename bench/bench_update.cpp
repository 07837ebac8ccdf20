// Installing the program's own engine from a loopback release server (yt-dlp
// 3.4 MB, Deno's archive 42 MB): wall time, CPU, and the memory it adds to
// the program; then the daily look that finds nothing new, the build of the
// day installed over it (its trial apart), and the way back, one rename.
#include "engine_folders.h"
#include "engine_install/engine_folder.h"
#include "engine_install/engine_update.h"
#include "release_fixture.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

// Reads the kernel's high-water mark of resident memory, which does not fall when memory is freed.
// From "VmHWM:   5120 kB", mid(6) drops the label and the first word left gives 5120. Returns -1
// if the file cannot be opened or has no such line.
qint64 peak_rss_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// User and system time added together: 1 s + 2 s and 300,000 + 400,000 µs give 3.7. For
// RUSAGE_CHILDREN the kernel counts only children that have ended and been waited for.
double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The empty list is tested first, as n / 2 - 1 would wrap round on an unsigned 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    use_temporary_home();
    QTemporaryDir work;
    ReleaseFixture release(work.path());
    if (!release.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(release.error()));
        return 1;
    }
    release.serve(ReleaseFixture::Fault::None);
    const engine_install::Releases releases = release.releases();

    // The served files live in this process: what counts is what an update adds.
    const qint64 base_rss = peak_rss_kb();
    std::vector<double> install_ms, look_ms, own_cpu, children_cpu, trial_ms, nightly_ms, back_ms;
    qint64 added_rss = 0;
    for (int run = 0; run < runs; ++run) {
        // A new folder for each run, so that the first update always installs from nothing. The
        // look, the build of the day and the way back then work on what that update left there.
        const QString folder = QDir(work.path()).filePath(QStringLiteral("moteur-%1").arg(run));
        const double own_before = cpu_seconds(RUSAGE_SELF);
        const double children_before = cpu_seconds(RUSAGE_CHILDREN);
        QElapsedTimer clock;
        clock.start();
        const UpdateRun update = run_update(releases, folder);
        if (!update.success) {
            std::fprintf(stderr, "update failed: %s\n", qPrintable(update.reason));
            return 1;
        }
        install_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        own_cpu.push_back(cpu_seconds(RUSAGE_SELF) - own_before);
        children_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - children_before);
        // Only the first run can tell: the peak never comes down, so later installs would be
        // measured against a mark already raised. From 60,000 to 95,000 it gives 35,000.
        if (run == 0)
            added_rss = peak_rss_kb() - base_rss;

        // The same call on the same folder: with the release already in place, only the checks are
        // left to time.
        clock.restart();
        const UpdateRun look = run_update(releases, folder);
        if (!look.success) {
            std::fprintf(stderr, "look failed: %s\n", qPrintable(look.reason));
            return 1;
        }
        look_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Taken from the install above, not from the look. It is a part of install_ms, so the two
        // must not be added.
        trial_ms.push_back(double(update.check_ms));

        clock.restart();
        // Goes over the release installed above, which gives the way back below something to
        // return to.
        const UpdateRun nightly = run_update(releases, folder, {}, true);
        if (!nightly.success) {
            std::fprintf(stderr, "build of the day failed: %s\n", qPrintable(nightly.reason));
            return 1;
        }
        nightly_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        const QString back = engine_install::return_to_previous(folder);
        // Stored before the result is tested, but a failure leaves main before any median is
        // printed. An empty string means success; otherwise it holds the reason.
        back_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!back.isEmpty()) {
            std::fprintf(stderr, "way back failed: %s\n", qPrintable(back));
            return 1;
        }
        QDir(folder).removeRecursively();
    }
    // Each figure is the median of its own list, so figures side by side may come from different
    // runs. Sizes are in millions of bytes: 3,400,000 prints as 3.4 MB.
    std::printf("Engine update from a loopback release server, medians of %d runs:\n", runs);
    std::printf("  install (yt-dlp %.1f MB, Deno archive %.1f MB, both checked and put in place): %7.0f ms wall, "
                "%.2f s CPU of the program, %.2f s of the programs it ran\n",
                double(release.yt_dlp.size()) / 1e6, double(release.deno_zip.size()) / 1e6, median(install_ms),
                median(own_cpu), median(children_cpu));
    std::printf("  memory the first install added to the program's peak: %lld KiB\n",
                static_cast<long long>(added_rss));
    std::printf("  daily look that finds nothing new (sums, signature, files hashed):          %7.0f ms wall\n",
                median(look_ms));
    std::printf("  of the install, the release tried in our helper before it is put in use:   %7.0f ms wall\n",
                median(trial_ms));
    std::printf("  the build of the day asked for (fetched, checked, tried, switched to):      %7.0f ms wall\n",
                median(nightly_ms));
    // Three decimals here, where the other times have none: a rename of 0.4 ms would otherwise
    // print as 0.
    std::printf("  back to the previous release (one rename, under the update lock):           %7.3f ms wall\n",
                median(back_ms));
    return 0;
}
