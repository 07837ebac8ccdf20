// What the engine users really run costs at its start: the program's own
// engine as an update installs it (the release unpacked, its bytecode
// compiled), yt-dlp's official ZIP as it is published, and Debian's packaged
// build of the same release. Each: `--version` started cold, then the first
// music job of a fresh run of the program, done as fast as the keyboard
// allows (type chosen, Tab, the URL pasted, Enter), from the type chosen to
// the box.
#include "box_recorder.h"
#include "download.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine_folders.h"
#include "fixture_server.h"
#include "media.h"
#include "release_fixture.h"
#include "test_engines.h"
#include "test_environment.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int latency_ms = 200;
constexpr int key_ms = 50; // between two keys of a quick user

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// In a process of its own: the first job of a fresh run, on `engine`.
int first_job(const QString &engine)
{
    const QString downloads = use_temporary_home();
    Q_UNUSED(downloads);
    FixtureServer server;
    media::serve_basic_media(server);
    server.add(QStringLiteral("/direct.mpd"), media::dash_manifest({media::m4a_stream, media::mp3_320_stream}),
               "application/dash+xml");
    server.set_latency(latency_ms);
    Menu_telechargement window([engine] {
        return std::make_shared<engine::YtDlpEngine>(engine, engine::YtDlpEngine::WarmUp::On, engine_helper_script());
    });
    BoxRecorder boxes;
    window.show();
    QTest::qWait(500); // the window shown and idle, as a user first sees it
    QElapsedTimer clock;
    clock.start();
    window.combo_box->setCurrentText(QStringLiteral("Musique"));
    QTest::qWait(key_ms); // Tab
    window.input->setText(server.url(QStringLiteral("/direct.mpd")));
    QTest::qWait(key_ms); // Enter
    window.button->click();
    if (!QTest::qWaitFor([&] { return !boxes.boxes.isEmpty(); }, 120000) || boxes.boxes.last().title != "Succès") {
        std::fprintf(stderr, "first job failed\n");
        return 1;
    }
    std::printf("%.1f\n", double(clock.nsecsElapsed()) / 1e6);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--first-job") == 0)
        return first_job(QString::fromLocal8Bit(argv[2]));
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    // The program's own engine, installed from a loopback release server.
    use_temporary_home();
    QTemporaryDir work;
    ReleaseFixture release(work.path());
    if (!release.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(release.error()));
        return 1;
    }
    release.serve(ReleaseFixture::Fault::None);
    const QString folder = make_engine_folder(work.path(), release, PreviousEngine::None);
    const UpdateRun installed = run_update(release.releases(), folder);
    if (!installed.success) {
        std::fprintf(stderr, "install failed: %s\n", qPrintable(installed.reason));
        return 1;
    }
    const QString own = current_yt_dlp(folder);
    // The official file as it is published, and run before this version.
    const QString zip = QDir(work.path()).filePath(QStringLiteral("yt-dlp-official"));
    QFile::copy(QFileInfo(own).dir().filePath(QStringLiteral("yt-dlp.zip")), zip);
    QFile::setPermissions(zip, QFile::permissions(zip) | QFileDevice::ExeOwner);
    const QString packaged = QStringLiteral(TEST_ENGINES "/trixie-backports/bin/yt-dlp");
    // Compiled as Debian's py3compile compiles a package when it installs it.
    QProcess::execute(QStringLiteral("python3"),
                      {QStringLiteral("-m"), QStringLiteral("compileall"), QStringLiteral("-q"),
                       QStringLiteral(TEST_ENGINES "/trixie-backports/root/usr/lib/python3/dist-packages/yt_dlp")});

    struct Engine
    {
        const char *name;
        QString path;
    };
    const std::vector<Engine> engines{
        {"own engine, unpacked", own}, {"official ZIP as published", zip}, {"Debian's package", packaged}};
    // The fetched package's release, whatever the registry serves today (the
    // own engine's build answers the fixture's version, but runs the same code).
    QProcess asked;
    asked.start(packaged, {QStringLiteral("--version")});
    asked.waitForFinished(60000);
    const QByteArray measured = asked.readAllStandardOutput().trimmed();
    std::printf("yt-dlp %s, medians of %d runs; first job: loopback fixtures, %d ms before every answer\n\n",
                measured.constData(), runs, latency_ms);
    std::printf("%-28s %12s %12s %16s\n", "engine", "start ms", "start CPU s", "first job ms");
    std::vector<double> first_of_packaged_ms;
    std::vector<std::pair<const char *, std::vector<double>>> rows;
    for (const Engine &engine : engines) {
        std::vector<double> wall, cpu, jobs;
        QProcess::execute(engine.path, {QStringLiteral("--version")}); // its files in the page cache
        for (int run = 0; run < runs; ++run) {
            QProcess start;
            start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            const double before = children_cpu_seconds();
            QElapsedTimer clock;
            clock.start();
            start.start(engine.path, {QStringLiteral("--version")});
            start.waitForFinished(60000);
            wall.push_back(double(clock.nsecsElapsed()) / 1e6);
            cpu.push_back(children_cpu_seconds() - before);

            QProcess job;
            job.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-job"), engine.path});
            job.waitForFinished(180000);
            bool read = false;
            const double ms = job.readAllStandardOutput().trimmed().toDouble(&read);
            if (read)
                jobs.push_back(ms);
            else
                std::fprintf(stderr, "first job on %s failed: %s\n", engine.name,
                             job.readAllStandardError().constData());
        }
        std::printf("%-28s %12.0f %12.2f %16.0f\n", engine.name, median(wall), median(cpu), median(jobs));
        rows.push_back({engine.name, {median(wall), median(jobs)}});
    }
    const auto &packaged_row = rows.back().second;
    std::printf("\nagainst Debian's package:\n");
    for (const auto &[name, figures] : rows)
        std::printf("%-28s start %5.2fx   first job %5.2fx\n", name, figures[0] / packaged_row[0],
                    figures[1] / packaged_row[1]);
    return 0;
}
