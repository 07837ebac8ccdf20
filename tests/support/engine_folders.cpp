/*
 * Builds engine folders, runs updates and jobs on them, and checks what an update leaves on disk.
 * ReleaseScene::start prepares the home and the release whose bytes make_engine_folder and
 * check_good_install take as their reference. run_update and run_engine_job collect signals, log
 * lines and processes into plain results that a test can compare after the work is over.
 * folder_state turns a folder into a map, and check_good_install strikes out of it what it
 * expects, so that whatever remains is an error.
 */
#include "engine_folders.h"

#include "engine/ytdlp/ytdlp_engine.h"
#include "engine_install/engine_folder.h"
#include "engine_install/engine_update.h"
#include "engine_install/release_tree.h"
#include "log_capture.h"
#include "media.h"
#include "test_engines.h"
#include "test_environment.h"
#include "test_processes.h"
#include "utils/download_musique.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

using engine_install::EngineUpdate;

namespace {

QJsonObject json_of(const QString &path)
{
    // Text that is no JSON object gives an empty object, whose fields read as empty strings or 0,
    // so the failure shows in the caller's comparison.
    return QJsonDocument::fromJson(ReleaseFixture::read_all(path)).object();
}

void write_json(const QString &path, const QJsonObject &fields)
{
    ReleaseFixture::write_file(path, QJsonDocument(fields).toJson());
}

} // namespace

QString make_engine_folder(const QString &work, const ReleaseFixture &release, PreviousEngine previous,
                           qint64 signed_at)
{
    // Counted over the whole process, so two calls with the same `work` still get separate
    // folders, moteur-1 then moteur-2.
    static int count = 0;
    const QString folder = QDir(work).filePath(QStringLiteral("moteur-%1").arg(++count));
    if (!QDir().mkpath(folder))
        qFatal("cannot make %s", qPrintable(folder));
    // None means a bare folder, without Deno as well.
    if (previous == PreviousEngine::None)
        return folder;
    const QDir dir(folder);
    const QByteArray sum = ReleaseFixture::sum_of(release.yt_dlp_previous);
    // The release folder is named by version and the first 12 characters of the file's sum, the
    // same pattern that check_good_install expects of a new release.
    const QString name
        = QStringLiteral("versions/%1-").arg(release_versions().previous) + QString::fromLatin1(sum.left(12));
    QDir().mkpath(dir.filePath(name));
    ReleaseFixture::write_file(dir.filePath(name + QStringLiteral("/yt-dlp")), release.yt_dlp_previous, true);
    // JSON numbers are doubles, which hold whole seconds exactly up to 2^53, so the cast loses
    // nothing.
    write_json(dir.filePath(name + QStringLiteral("/publication.json")),
               {{QStringLiteral("version"), release_versions().previous},
                {QStringLiteral("sha256"), QString::fromLatin1(sum)},
                {QStringLiteral("signed_at"), double(signed_at)}});
    // The target is relative to the folder holding the link, so it names versions/... inside this
    // engine folder wherever that lies.
    QFile::link(name, dir.filePath(QStringLiteral("actuel")));
    ReleaseFixture::write_file(dir.filePath(QStringLiteral("deno")), release.deno_binary, true);
    // The binary's sum is true but the archive's is that of other bytes, so this record does not
    // match release.deno_zip; after an update check_good_install wants that archive's sum here.
    if (previous == PreviousEngine::Versioned)
        write_json(
            dir.filePath(QStringLiteral("deno.json")),
            {{QStringLiteral("archive_sha256"), QString::fromLatin1(ReleaseFixture::sum_of("an earlier archive"))},
             {QStringLiteral("sha256"), QString::fromLatin1(ReleaseFixture::sum_of(release.deno_binary))},
             {QStringLiteral("version"), QStringLiteral("2.9.6")}});
    return folder;
}

// The first step that fails ends the setup and gives its reason; `media` stays null then, so a
// test must look at the result before using the scene.
QString ReleaseScene::start()
{
    use_temporary_home();
    install_running_object_check();
    if (!work.isValid())
        return QStringLiteral("no temporary folder");
    release = std::make_unique<ReleaseFixture>(work.path());
    if (!release->error().isEmpty())
        return release->error();
    media = std::make_unique<FixtureServer>();
    media::serve_basic_media(*media);
    return {};
}

UpdateRun run_update(const engine_install::Releases &releases, const QString &folder, const DuringRun &during,
                     bool nightly)
{
    UpdateRun run;
    EngineUpdate update(releases, folder, nightly ? EngineUpdate::Follow::Nightly : EngineUpdate::Follow::ChannelInUse);
    QThread thread;
    update.moveToThread(&thread);
    // This object lives in the calling thread while the signals come from the update's, so the
    // three lambdas are queued and run inside processEvents below. That is why they can fill `run`
    // without a lock, and why `during` acts from outside the update's thread.
    QObject context;
    bool done = false;
    QObject::connect(&thread, &QThread::started, &update, &EngineUpdate::run);
    QObject::connect(&update, &EngineUpdate::update_status, &context, [&](const QString &text) {
        run.statuses << text;
        if (during)
            during(update, run);
    });
    QObject::connect(&update, &EngineUpdate::update_progress, &context, [&](int percent) {
        run.progress << percent;
        if (during)
            during(update, run);
    });
    QObject::connect(&update, &EngineUpdate::finished, &context, [&](const QString &reason, bool success) {
        run.reason = reason;
        run.success = success;
        done = true;
    });
    thread.start();
    QDeadlineTimer deadline(240000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Called directly, not queued: the update's thread is still inside run() and would not get to
    // an event. Nothing delivers signals after the loop, so an update that took over 240 s keeps
    // success false and an empty reason.
    if (!done)
        update.request_stop();
    thread.quit();
    thread.wait();
    // Read only after wait(), when no other thread can still be changing the update.
    run.news = update.brings_news();
    run.versions = update.versions();
    run.passed_over = update.passed_over();
    run.check_ms = update.check_ms();
    return run;
}

EngineJob run_engine_job(const QString &folder, const QString &url, bool helper)
{
    // Must exist before the job starts, as the engine's version is read from the lines it
    // captures.
    const LogCapture log;
    const engine_install::EngineChoice choice = engine_install::choose_engine(QString(), folder);
    const auto real = std::make_shared<engine::YtDlpEngine>(choice.yt_dlp, engine::YtDlpEngine::WarmUp::Off,
                                                            helper ? engine_helper_script() : QString(), choice.deno);
    DownloadAudioWorker worker(url, real);
    QStringList between;
    // The direct connection runs this in the thread that emits, at that very moment; queued, it
    // would list the processes too late.
    QObject::connect(
        &worker, &DownloadWorker::update_status, &worker,
        [&](const QString &) {
            // The first list that is not empty is kept; an empty one is tried again at the next
            // status.
            if (between.isEmpty())
                between = job_processes();
        },
        Qt::DirectConnection);
    const JobResult result = run_on_thread(worker);
    QString version;
    // "yt-dlp 1.2 (/x/yt-dlp)" becomes "1.2 /x/yt-dlp". With several such lines the last one
    // counts, and with none the version stays empty.
    static const QRegularExpression line(QStringLiteral("^yt-dlp (\\S+) \\((.*)\\)$"));
    for (const QString &text : log.lines()) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            version = match.captured(1) + QLatin1Char(' ') + match.captured(2);
    }
    // The next job saves the same title again.
    for (const QFileInfo &file : QDir(QDir::home().filePath(QStringLiteral("Downloads"))).entryInfoList(QDir::Files))
        QFile::remove(file.filePath());
    return {result, version, between};
}

QString current_yt_dlp(const QString &folder)
{
    const QFileInfo versioned(QDir(folder).filePath(QStringLiteral("actuel/yt-dlp")));
    // Resolving the link puts the release folder in the path, so the answer changes when "actuel"
    // is pointed at another release.
    if (versioned.exists())
        return versioned.canonicalFilePath();
    // The path of an unversioned engine, given whether or not such a file exists.
    return QDir(folder).filePath(QStringLiteral("yt-dlp"));
}

QMap<QString, QByteArray> folder_state(const QString &folder)
{
    QMap<QString, QByteArray> state;
    const QDir base(folder);
    // Hidden brings in the names that begin with a dot, and System the links whose target is gone.
    // Links are not followed, so the release behind "actuel" is listed once, under versions.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (file.fileName() == QLatin1String(".utilisation"))
            continue;
        const QString name = base.relativeFilePath(file.filePath());
        // Asked before isDir(), which looks through a link and would record "actuel" as a plain
        // folder.
        if (file.isSymLink())
            state.insert(name, "-> " + file.symLinkTarget().toUtf8());
        else
            state.insert(name,
                         file.isDir() ? QByteArray("folder")
                                      : ReleaseFixture::sum_of(ReleaseFixture::read_all(file.filePath())));
    }
    return state;
}

// A check that fails returns from this function only; the calling test goes on unless it asks
// QTest::currentTestFailed().
void check_good_install(const QString &folder, const ReleaseFixture &release)
{
    const QDir dir(folder);
    const QByteArray sum = ReleaseFixture::sum_of(release.yt_dlp);
    // Its folder is named after the release (and a number when it was made again).
    const QString name = dir.relativeFilePath(QFileInfo(dir.filePath(QStringLiteral("actuel"))).symLinkTarget());
    QVERIFY2(name.startsWith(QStringLiteral("versions/%1-").arg(release_versions().current)
                             + QString::fromLatin1(sum.left(12))),
             qPrintable(name));
    // From here on this is a list of what is still unexplained. take() gives empty bytes for a
    // missing name, so an absent file fails its comparison.
    QMap<QString, QByteArray> state = folder_state(folder);
    // The verified file kept, its tree unpacked and compiled beside it.
    QCOMPARE(state.take(name + QStringLiteral("/yt-dlp.zip")), sum);
    QVERIFY(QFileInfo(dir.filePath(name + QStringLiteral("/yt_dlp/__init__.py"))).isFile());
    QVERIFY(!QDir(dir.filePath(name + QStringLiteral("/yt_dlp/__pycache__"))).isEmpty());
    QCOMPARE(state.take(QStringLiteral("deno")), ReleaseFixture::sum_of(release.deno_binary));
    const QJsonObject record = json_of(dir.filePath(name + QStringLiteral("/publication.json")));
    QCOMPARE(record.value(QStringLiteral("version")).toString(), release_versions().current);
    QCOMPARE(record.value(QStringLiteral("sha256")).toString().toLatin1(), sum);
    QVERIFY(engine_install::release_tree_intact(dir.filePath(name),
                                                record.value(QStringLiteral("tree_sha256")).toString().toLatin1()));
    // keys() is a list of its own, so the map can shrink during the loop. The slash spares the
    // release folder's own entry, which is struck out further down.
    for (const QString &file : state.keys())
        if (file.startsWith(name + QLatin1Char('/')))
            state.remove(file);
    // Signed by the test today.
    QVERIFY(qAbs(qint64(record.value(QStringLiteral("signed_at")).toDouble()) - QDateTime::currentSecsSinceEpoch())
            < 24 * 3600);
    const QJsonObject deno = json_of(dir.filePath(QStringLiteral("deno.json")));
    QCOMPARE(deno.value(QStringLiteral("archive_sha256")).toString().toLatin1(),
             ReleaseFixture::sum_of(release.deno_zip));
    QCOMPARE(deno.value(QStringLiteral("sha256")).toString().toLatin1(), ReleaseFixture::sum_of(release.deno_binary));
    // remove() returns 1 only if the name was there, so this both requires each entry and strikes
    // it out.
    for (const QString &kept : {QStringLiteral("actuel"), QStringLiteral("versions"), name, QStringLiteral("deno.json"),
                                QStringLiteral(".derniere-verification")})
        QVERIFY2(state.remove(kept) == 1, qPrintable(kept));
    // The release it replaced, if any, kept a week for a way back, and named
    // as such; nothing else of an earlier release, nothing of the update itself.
    if (state.contains(QStringLiteral("precedente.json"))) {
        const QString previous = QStringLiteral("versions/")
            + json_of(dir.filePath(QStringLiteral("precedente.json"))).value(QStringLiteral("release")).toString();
        // A release kept for a way back must be another than the current one and really be on
        // disk; a missing folder gives an empty value here.
        QVERIFY2(previous != name && state.value(previous) == "folder", qPrintable(previous));
        // The slash matters: with versions/1-ab kept, a folder versions/1-ab-2 is not taken for
        // part of it and stays to be reported.
        for (const QString &file : state.keys())
            if (file == previous || file.startsWith(previous + QLatin1Char('/')))
                state.remove(file);
        state.remove(QStringLiteral("precedente.json"));
    }
    // Anything left, such as a partial download or a third release, fails here.
    QCOMPARE(state.keys(), QStringList());
    for (const QString &program : {name + QStringLiteral("/yt-dlp"), QStringLiteral("deno")})
        QVERIFY(QFileInfo(dir.filePath(program)).isExecutable());
}
