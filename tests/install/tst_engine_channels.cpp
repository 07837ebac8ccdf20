/*
 * Runs engine updates against the releases that m_release serves, then reads the engine folder to
 * see which release and which channel are in use. A test starts from make_folder or
 * folder_on_stable, sets what is published with serve and serve_nightly, and only then calls
 * run_update, since a run meets whatever is served at that moment. The last argument of run_update
 * asks for the build of the day; without it, the run follows the channel the folder is already on.
 * Results are checked from the record under `actuel`, from previous_release, and often by a real
 * job through run_engine_job.
 */
#include "engine_folders.h"
#include "engine_install/engine_folder.h"
#include "engine_install/engine_updater.h"
#include "release_fixture.h"
#include "release_test_case.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QtTest>

#if defined(Q_OS_LINUX)
#include <sys/inotify.h>
#include <unistd.h>
#endif

using Nightly = ReleaseFixture::Nightly;

namespace {

QJsonObject record_of(const QString &folder)
{
    // The path goes through `actuel`, so the same call gives another release's record once
    // `actuel` is switched. Nothing is cached between calls.
    QFile file(QDir(folder).filePath(QStringLiteral("actuel/publication.json")));
    // A missing record gives an empty object, and so does one that is not valid JSON. The two
    // readers below then return an empty string, and the comparison in the test fails with both
    // values shown.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString version_in_use(const QString &folder)
{
    return record_of(folder).value(QStringLiteral("version")).toString();
}

QString channel_in_use(const QString &folder)
{
    return record_of(folder).value(QStringLiteral("channel")).toString();
}

// The names that land in a folder, in the order they land there (created,
// or renamed in, as a record written whole and `actuel` switched are),
// from the moment it is made until names() is asked.
class LandingOrder
{
public:
    explicit LandingOrder(const QString &folder)
    {
#if defined(Q_OS_LINUX)
        // Non-blocking, so that the read in names() ends when the queue is empty instead of
        // waiting for a next event. Close-on-exec keeps the descriptor out of the engine processes
        // started meanwhile.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Only the folder itself is watched: inotify does not descend, so files written inside a
        // release's own folder add no names here.
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE);
#endif
    }
    ~LandingOrder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
    // the number had been given to another file.
    LandingOrder(const LandingOrder &) = delete;
    LandingOrder &operator=(const LandingOrder &) = delete;

    bool works() const
    {
        // Outside Linux m_fd keeps its -1, so this is false and the test that needs the order is
        // skipped.
        return m_fd >= 0;
    }
    // Drains the events queued by the kernel since the watch was set. Names are added to m_names,
    // so a second call returns the earlier ones too, followed by the new.
    QStringList names()
    {
#if defined(Q_OS_LINUX)
        // The bytes are read in place as inotify_event, hence the alignment of that type.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            // Events vary in length, and a read returns whole ones only, so the walk ends exactly
            // at `got`. For `actuel`, the 6 letters are padded with nulls to 16 bytes: with the 16
            // of the header, the next event starts 32 bytes further on.
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // An event about the folder itself carries no name. The padding nulls end the
                // string, so the name is read without using len as its length.
                if (event->len > 0)
                    m_names << QString::fromUtf8(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
#endif
        return m_names;
    }

private:
    int m_fd = -1;
    QStringList m_names;
};

} // namespace

// yt-dlp's build of the day beside its releases: taken when asked, checked
// as a release is, tried before it is put in use; the daily look follows it
// and goes back to a stable release as soon as one is as new; the release
// an update replaced stays a week, one rename away.
class TestEngineChannels : public ReleaseTestCase
{
    Q_OBJECT

public:
    TestEngineChannels() : ReleaseTestCase(true) {}

private slots:
    void nightly_asked_data();
    void nightly_asked();
    void daily_look_on_nightly_data();
    void daily_look_on_nightly();
    void back_to_previous();
    void previous_kept_a_week_data();
    void previous_kept_a_week();
    void records_before_the_switch();
    void previous_through_a_link_refused();
    void proven_mark_waits_for_the_lock();

private:
    // A folder on the newest stable release, the current one, as an update left it.
    QString folder_on_stable();
};

QString TestEngineChannels::folder_on_stable()
{
    // The folder starts without an engine, so this run is a first install. It takes the stable
    // release served at the time: a test that wants the next one must call serve() before.
    const QString folder = make_folder(false);
    const UpdateRun run = run_update(m_release->releases(), folder);
    // QVERIFY returns without a value and cannot be used in a function that returns a QString. A
    // failure is only printed here, and the caller's first check on the folder stops the test.
    if (!run.success)
        qWarning("%s", qPrintable(run.reason));
    return folder;
}

void TestEngineChannels::nightly_asked_data()
{
    QTest::addColumn<Nightly>("nightly");
    QTest::addColumn<bool>("newer_stable"); // the release in use is the next one, not the current one
    // The text is looked for inside the reason given by the run, so a row may hold just the part
    // that tells its refusal from the others.
    QTest::addColumn<QString>("reason"); // empty: the build of the day is in use

    QTest::newRow("signed by the release key") << Nightly::Good << false << "";
    QTest::newRow("sums without a signature") << Nightly::Unsigned << false << "« SHA2-256SUMS.sig » (erreur HTTP 404)";
    QTest::newRow("sums signed by another key")
        << Nightly::OtherKey << false << "n'est pas celle de sa clé de publication";
    QTest::newRow("fails its trial") << Nightly::Broken << false
                                     << "a échoué à son essai, avant d'être mis en service : ImportError: built broken";
    // Both versions come from the fixture: the build of the day on offer, then the release it
    // would replace. The signature is good in this row, so the age alone refuses it.
    QTest::newRow("older than the release in use")
        << Nightly::Good << true
        << QStringLiteral("(%1) est plus ancien que celui qu'il remplacerait (%2)")
               .arg(release_versions().nightly, release_versions().next);
}

void TestEngineChannels::nightly_asked()
{
    QFETCH(Nightly, nightly);
    QFETCH(bool, newer_stable);
    QFETCH(QString, reason);

    // Comes before folder_on_stable, so that the install itself takes the next release. Served
    // later, it would leave the current one in use, and the build of the day would no longer be
    // the older of the two.
    if (newer_stable)
        m_release->serve(Fault::NextYtDlp);
    const QString folder = folder_on_stable();
    const QString stable = newer_stable ? release_versions().next : release_versions().current;
    QCOMPARE(version_in_use(folder), stable);
    m_release->serve_nightly(nightly);
    // Taken once the stable release is in place and before the build of the day is asked for. The
    // comparison at the end therefore covers the refused update and the job run after it.
    const QMap<QString, QByteArray> before = folder_state(folder);

    const UpdateRun run = run_update(m_release->releases(), folder, {}, true);
    QVERIFY2(run.success == reason.isEmpty(), qPrintable(run.reason));
    // Any text contains the empty string, so this line checks the refusals only; the line above
    // has already required success for the row without a reason.
    QVERIFY2(run.reason.contains(reason), qPrintable(run.reason));
    const EngineJob job = run_engine_job(folder, sine_url());
    QVERIFY2(job.result.success, qPrintable(job.result.message));
    if (reason.isEmpty()) {
        QCOMPARE(run.versions, QStringLiteral("yt-dlp %1 et Deno 2.9.6").arg(release_versions().nightly));
        QCOMPARE(channel_in_use(folder), QStringLiteral("nightly"));
        QCOMPARE(job.engine, release_versions().nightly + QLatin1Char(' ') + current_yt_dlp(folder));
        QVERIFY(run.check_ms > 0);
        qInfo("trial of the build of the day: %lld ms", run.check_ms);
        // The stable release that the build of the day replaced must still be there to go back to.
        const std::optional<engine_install::PreviousRelease> previous = engine_install::previous_release(folder);
        QVERIFY(previous);
        QCOMPARE(previous->release.version, release_versions().current);
    } else {
        // Never switched to: the folder as it was, the stable release runs.
        QCOMPARE(folder_state(folder), before);
        QCOMPARE(job.engine, stable + QLatin1Char(' ') + current_yt_dlp(folder));
    }
}

void TestEngineChannels::daily_look_on_nightly_data()
{
    QTest::addColumn<Fault>("stable"); // what the stable channel publishes at the look
    QTest::addColumn<Nightly>("nightly");
    QTest::addColumn<QString>("version"); // in use after the look
    QTest::addColumn<QString>("channel");
    // Tells a switch from a look that changes nothing: staying on the build of the day must cost
    // no download of the stable file, going back to stable exactly one.
    QTest::addColumn<int>("stable_fetches"); // of the stable release's file

    QTest::newRow("nothing newer") << Fault::None << Nightly::Good << release_versions().nightly << "nightly" << 0;
    QTest::newRow("a newer build of the day")
        << Fault::None << Nightly::Newer << release_versions().nightly_next << "nightly" << 0;
    QTest::newRow("a stable release as new")
        << Fault::NextYtDlp << Nightly::Good << release_versions().next << "stable" << 1;
    // Both channels have something newer than the build in use. The stable release wins, and the
    // newer build is not installed on the way.
    QTest::newRow("a stable release newer than a newer build")
        << Fault::NextYtDlp << Nightly::Newer << release_versions().next << "stable" << 1;
}

void TestEngineChannels::daily_look_on_nightly()
{
    QFETCH(Fault, stable);
    QFETCH(Nightly, nightly);
    QFETCH(QString, version);
    QFETCH(QString, channel);
    QFETCH(int, stable_fetches);

    const QString folder = folder_on_stable();
    // Puts the folder on the nightly channel before the row's own releases are served, so every
    // row starts from the same build.
    QVERIFY(run_update(m_release->releases(), folder, {}, true).success);
    QCOMPARE(channel_in_use(folder), QStringLiteral("nightly"));

    m_release->serve(stable);
    m_release->serve_nightly(nightly);
    // The install in folder_on_stable has already fetched this file, so the count is taken here
    // and only the difference is compared.
    const int fetched_before = m_release->files().request_count(QStringLiteral("/yt-dlp/yt-dlp"));
    // No channel is asked for: the look must find out from the folder that it is on the build of
    // the day.
    const UpdateRun look = run_update(m_release->releases(), folder);
    QVERIFY2(look.success, qPrintable(look.reason));
    QCOMPARE(version_in_use(folder), version);
    QCOMPARE(channel_in_use(folder), channel);
    QCOMPARE(m_release->files().request_count(QStringLiteral("/yt-dlp/yt-dlp")) - fetched_before, stable_fetches);
    QCOMPARE(run_engine_job(folder, sine_url()).engine, version + QLatin1Char(' ') + current_yt_dlp(folder));
}

void TestEngineChannels::back_to_previous()
{
    // An earlier release of ours, updated to the current one, which then fails.
    const QString folder = make_folder(true);
    QVERIFY(run_update(m_release->releases(), folder).success);
    std::optional<engine_install::PreviousRelease> previous = engine_install::previous_release(folder);
    QVERIFY(previous);
    QCOMPARE(previous->release.version, release_versions().previous);
    // A release is proven by a YouTube success noted after the update, and none has been noted
    // yet.
    QVERIFY(!previous->proven);

    // An empty string means success; otherwise the text is the reason shown to the user.
    QCOMPARE(engine_install::return_to_previous(folder), QString());
    QCOMPARE(version_in_use(folder), release_versions().previous);
    QCOMPARE(run_engine_job(folder, sine_url()).engine,
             release_versions().previous + QLatin1Char(' ') + current_yt_dlp(folder));
    // Going back uses up the previous release: the one just left is not offered in its turn, so
    // two calls cannot swap back and forth.
    QVERIFY(!engine_install::previous_release(folder));

    // The release left is not taken again, and an update asked says why;
    // a newer one is taken.
    {
        // The updater is driven directly here, because the text to check is the message carried by
        // update_finished.
        engine_install::EngineUpdater updates(m_release->releases(), folder);
        QSignalSpy finished(&updates, &engine_install::EngineUpdater::update_finished);
        updates.start();
        QVERIFY(finished.wait(240000));
        const auto result = finished.first().at(0).value<engine_install::UpdateResult>();
        // Staying on the older release is a success, not an error: the message explains why
        // nothing was installed.
        QCOMPARE(result.success, true);
        QCOMPARE(result.message,
                 QStringLiteral("Le moteur reste à yt-dlp %1 et Deno 2.9.6 : la dernière version publiée, "
                                "yt-dlp %2, est celle que vous avez quittée pour la précédente. Elle ne sera "
                                "pas réinstallée ; la suivante le sera.")
                     .arg(release_versions().previous, release_versions().current));
    }
    QCOMPARE(version_in_use(folder), release_versions().previous);
    // The one fetch is that of the first update. The release left was recognised before its file
    // was downloaded again.
    QCOMPARE(m_release->files().request_count(QStringLiteral("/yt-dlp/yt-dlp")), 1);
    m_release->serve(Fault::NextYtDlp);
    const UpdateRun look = run_update(m_release->releases(), folder);
    QVERIFY(look.success);
    QVERIFY(look.news);
    QCOMPARE(look.passed_over, QString());
    QCOMPARE(version_in_use(folder), release_versions().next);
}

void TestEngineChannels::previous_kept_a_week_data()
{
    QTest::addColumn<int>("days_after");
    QTest::addColumn<bool>("kept");

    // The rows stand on both sides of the seven days, with a day of margin, so the time the test
    // itself takes cannot change the result.
    QTest::newRow("the next day") << 1 << true;
    QTest::newRow("six days after") << 6 << true;
    QTest::newRow("eight days after") << 8 << false;
}

void TestEngineChannels::previous_kept_a_week()
{
    QFETCH(int, days_after);
    QFETCH(bool, kept);

    const QString folder = make_folder(true);
    QVERIFY(run_update(m_release->releases(), folder).success);
    const std::optional<engine_install::PreviousRelease> previous = engine_install::previous_release(folder);
    QVERIFY(previous);
    // The later moment is passed in rather than waited for. It is taken after the update, so at
    // least days_after full days separate the two.
    const QDateTime then = QDateTime::currentDateTimeUtc().addDays(days_after);
    engine_install::remove_leftovers(folder, then);
    QCOMPARE(QFileInfo::exists(previous->release.folder), kept);
    // Asked at the same moment as the cleaning, so that the disk and the answer agree: a release
    // is never offered once its folder is gone.
    QCOMPARE(bool(engine_install::previous_release(folder, then)), kept);
    QCOMPARE(version_in_use(folder), release_versions().current);
}

void TestEngineChannels::records_before_the_switch()
{
    // A kill may come right after `actuel` is switched: the way back, and
    // the release set aside, are on disk by then.
    const QString folder = make_folder(true);
    // An optional, so that this watch can be ended before the second one starts. It is set after
    // make_folder, whose own writes must not count.
    std::optional<LandingOrder> update(std::in_place, folder);
    if (!update->works())
        QSKIP("inotify is not available here: the order of the writes cannot be seen");
    QVERIFY(run_update(m_release->releases(), folder).success);
    QStringList landed = update->names();
    QVERIFY2(landed.contains(QStringLiteral("actuel")), qPrintable(landed.join(QLatin1Char(' '))));
    // indexOf gives -1 for a missing name, which would pass as earlier than anything, hence the
    // first test. With "precedente.json actuel" the positions are 0 and 1 and the check passes;
    // the other way round, 1 < 0 fails it.
    QVERIFY2(landed.indexOf(QStringLiteral("precedente.json")) >= 0
                 && landed.indexOf(QStringLiteral("precedente.json")) < landed.lastIndexOf(QStringLiteral("actuel")),
             qPrintable(landed.join(QLatin1Char(' '))));

    update.reset();
    // A new watch, so that the names of the update do not mix with those of the way back.
    LandingOrder back(folder);
    QCOMPARE(engine_install::return_to_previous(folder), QString());
    landed = back.names();
    QVERIFY2(landed.indexOf(QStringLiteral("ecartee.json")) >= 0
                 && landed.indexOf(QStringLiteral("ecartee.json")) < landed.lastIndexOf(QStringLiteral("actuel")),
             qPrintable(landed.join(QLatin1Char(' '))));
    QCOMPARE(version_in_use(folder), release_versions().previous);
}

void TestEngineChannels::previous_through_a_link_refused()
{
    const QString folder = make_folder(true);
    QVERIFY(run_update(m_release->releases(), folder).success);
    const std::optional<engine_install::PreviousRelease> previous = engine_install::previous_release(folder);
    QVERIFY(previous);
    // Its folder moved elsewhere, a link left in its place.
    const QString elsewhere = QDir(folder).filePath(QStringLiteral("ailleurs"));
    // The release stays whole and reachable through the link, inside the same folder even. It is
    // refused all the same, so what counts is that the path is a link.
    QVERIFY(QDir().rename(previous->release.folder, elsewhere));
    QVERIFY(QFile::link(elsewhere, previous->release.folder));
    QVERIFY(!engine_install::previous_release(folder));
    QCOMPARE(engine_install::return_to_previous(folder),
             QStringLiteral("la version précédente du moteur n'est plus là."));
    // The refusal comes before any switch: the current release is still in use.
    QCOMPARE(version_in_use(folder), release_versions().current);
}

void TestEngineChannels::proven_mark_waits_for_the_lock()
{
    const QString folder = make_folder(true);
    QVERIFY(run_update(m_release->releases(), folder).success);
    {
        // Another window's update holds the folder.
        QLockFile held(engine_install::update_lock_path(folder));
        // Zero means no waiting: the lock must be free at once, or the rest would prove nothing.
        QVERIFY(held.tryLock(0));
        engine_install::note_youtube_success(folder);
        QVERIFY(!engine_install::previous_release(folder)->proven);
    }
    // The end of the block released the lock. It is this second call that sets the mark, the one
    // made under the lock having left it unset.
    engine_install::note_youtube_success(folder);
    QVERIFY(engine_install::previous_release(folder)->proven);
}

// No window is opened, but the updater's signals need an event loop, which a QCoreApplication
// gives.
QTEST_GUILESS_MAIN(TestEngineChannels)
#include "tst_engine_channels.moc"
