/*
 * Runs the audio and video download workers against a scripted fake engine and checks what they
 * ask of it and what they signal. A job test fills the engine's fields first, builds a worker on
 * it, attaches spies or handlers, then calls run() and compares straight afterwards, without
 * waiting in an event loop. A job that goes through opens two engine instances, the first to
 * inspect the link and the second to download with settings drawn from that inspection, so
 * opened.at(0) and opened.at(1) are told apart by position. The hook test skips run() and feeds
 * progress records directly to a worker.
 */
#include "fake_engine.h"
#include "test_environment.h"
#include "utils/download_musique.h"
#include "utils/download_video.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using Formats = QList<QJsonObject>;
// Test columns travel in a QVariant, hence the meta-type declaration. It has to stand at global
// scope, outside the unnamed namespaces below.
Q_DECLARE_METATYPE(Formats)

class TestWorkers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared, with initTestCase once before
    // them. A slot ending in _data is not a test: it supplies the rows for the slot of the same
    // name, which then runs once per row.
    void initTestCase();
    void audio_choice_data();
    void audio_choice();
    void video_recoded_only_when_its_picture_cannot_go_in_mp4_data();
    void video_recoded_only_when_its_picture_cannot_go_in_mp4();
    void video_sound_made_aac_data();
    void video_sound_made_aac();
    void video_choice_data();
    void video_choice();
    void hook_data();
    void hook();
    void signal_order_over_a_job();
    void failing_inspection();
    void single_video_of_a_playlist_alone_data();
    void single_video_of_a_playlist_alone();
    void failing_download_closes_both_instances();
    void unexpected_failure_still_finishes();
    void video_trace_lines_data();
    void video_trace_lines();
    void already_present_files_are_named_data();
    void already_present_files_are_named();

private:
    // Set once by initTestCase, then compared with the folder the workers put in their settings.
    QString m_downloads;
};

namespace {

// The outcome of the first finished signal `spy` caught.
JobOutcome outcome_of(const QSignalSpy &spy)
{
    // There must be at least one caught signal: the callers compare finished.count() with 1 before
    // they read the outcome.
    return qvariant_cast<JobOutcome>(spy.at(0).at(0));
}

} // namespace

namespace {

// An undefined argument leaves its key out of the record, while the string "none" is written like
// any other value, so a row can test a missing key apart from a stated one. For example
// format("a", "mp3", 320.0, absent) has format_id, ext and abr but no vcodec.
QJsonObject format(const QString &id, const QString &ext, const QJsonValue &abr, const QJsonValue &vcodec,
                   const QJsonValue &height = QJsonValue::Undefined)
{
    QJsonObject record{{QStringLiteral("format_id"), id}, {QStringLiteral("ext"), ext}};
    if (!abr.isUndefined())
        record.insert(QStringLiteral("abr"), abr);
    if (!vcodec.isUndefined())
        record.insert(QStringLiteral("vcodec"), vcodec);
    if (!height.isUndefined())
        record.insert(QStringLiteral("height"), height);
    return record;
}

// Keeps two empty cases apart: metadata_with({}) has a "formats" key holding an empty array, while
// with_formats false leaves the key out whatever the list holds.
QJsonObject metadata_with(const Formats &formats, bool with_formats = true)
{
    QJsonObject metadata{{QStringLiteral("title"), QStringLiteral("x")}};
    if (with_formats) {
        QJsonArray list;
        for (const QJsonObject &f : formats)
            list.append(f);
        metadata.insert(QStringLiteral("formats"), list);
    }
    return metadata;
}

// Returns its argument unchanged; the parameter type is what turns a braced list of pairs into a
// QJsonObject at the call.
QJsonObject progress(const QJsonObject &fields)
{
    return fields;
}

// Stated by a format that has no picture, which is more than saying nothing of it: the rows expect
// the two to be treated differently.
const QJsonValue none = QStringLiteral("none");
const QJsonValue absent = QJsonValue::Undefined;

} // namespace

void TestWorkers::initTestCase()
{
    // Done before a worker is built, so that the folder in the settings can be compared with this
    // path.
    m_downloads = use_temporary_home();
}

// A format is saved as it is served only if its ext is mp3, its abr is the number 320 and its
// vcodec is the string "none". The near misses below change one of the three at a time, and they
// fall back on the general selection with extraction turned on.
void TestWorkers::audio_choice_data()
{
    QTest::addColumn<Formats>("formats");
    QTest::addColumn<bool>("with_formats");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("extracts");

    const QString conversion = QStringLiteral("bestaudio/best");
    QTest::newRow("abr 320.0 matches") << Formats{format("a", "mp3", 320.0, none)} << true << "a" << false;
    QTest::newRow("abr 320 as text does not")
        << Formats{format("a", "mp3", QStringLiteral("320"), none)} << true << conversion << true;
    QTest::newRow("vcodec absent does not match")
        << Formats{format("a", "mp3", 320.0, absent)} << true << conversion << true;
    QTest::newRow("other bit rate") << Formats{format("a", "mp3", 256.0, none)} << true << conversion << true;
    QTest::newRow("other extension") << Formats{format("a", "m4a", 320.0, none)} << true << conversion << true;
    // The m4a entry is passed over and the earlier of two equal matches is kept, so the order of
    // the list decides: "first", not "second".
    QTest::newRow("two matches: the first")
        << Formats{format("m4", "m4a", 128.0, none), format("first", "mp3", 320.0, none),
                   format("second", "mp3", 320.0, none)}
        << true << "first" << false;
    // The search ends at the first match, even if its id turns out to be empty. "later" would fit
    // but is not tried, and the job converts instead.
    QTest::newRow("first match with empty format_id: conversion")
        << Formats{format("", "mp3", 320.0, none), format("later", "mp3", 320.0, none)} << true << conversion << true;
    // A missing "formats" key and, in the next row, an empty array must lead to the same choice.
    QTest::newRow("no formats") << Formats{} << false << conversion << true;
    QTest::newRow("empty formats") << Formats{} << true << conversion << true;
}

void TestWorkers::audio_choice()
{
    QFETCH(Formats, formats);
    QFETCH(bool, with_formats);
    QFETCH(QString, selection);
    QFETCH(bool, extracts);

    auto engine = std::make_shared<FakeEngine>();
    engine->metadata = metadata_with(formats, with_formats);
    DownloadAudioWorker worker(QStringLiteral("https://example.test/watch?v=1&list=L"), engine);
    QSignalSpy status(&worker, &DownloadWorker::update_status);
    QSignalSpy finished(&worker, &DownloadWorker::finished);
    worker.run();

    // An audio job hands the link on as given, with its list parameter, here to the inspection and
    // further down to the download.
    QCOMPARE(engine->inspected, QStringList{QStringLiteral("https://example.test/watch?v=1&list=L")});
    QCOMPARE(int(engine->opened.size()), 2);
    const engine::Settings &inspection = engine->opened.at(0);
    // Named as the download will name them, nothing else of the download's.
    QVERIFY(inspection.format.isEmpty());
    QCOMPARE(inspection.folder, m_downloads);
    // The B in the template counts bytes, not characters: a title of 150 two-byte letters takes
    // 300 bytes and is cut to 200. That leaves room for the extension under the 255 bytes common
    // file systems allow a name.
    QCOMPARE(inspection.file_name, QStringLiteral("%(title).200B.%(ext)s"));
    QVERIFY(inspection.progress_hooks.empty() && !inspection.extract_audio && !inspection.noplaylist);

    const engine::Settings &settings = engine->opened.at(1);
    QCOMPARE(settings.format, selection);
    QCOMPARE(settings.folder, m_downloads);
    QCOMPARE(settings.file_name, QStringLiteral("%(title).200B.%(ext)s"));
    QCOMPARE(int(settings.progress_hooks.size()), 1);
    // The presence of extract_audio is what asks for the conversion. Its content, like that of
    // tags, is read below only where the row expects it to be there.
    QCOMPARE(bool(settings.extract_audio), extracts);
    // Tagged where the MP3 is made; a ready one is saved as it is served.
    QCOMPARE(bool(settings.tags), extracts);
    if (extracts)
        QVERIFY(settings.tags->kind == engine::Tags::Kind::Music && settings.tags->cover);
    if (extracts) {
        QCOMPARE(settings.extract_audio->codec, QStringLiteral("mp3"));
        QCOMPARE(settings.extract_audio->quality, QStringLiteral("320"));
    }
    QVERIFY(settings.merge_output_format.isEmpty());
    // Unset, which is not the same as false: the audio job leaves the option alone, whereas a
    // video job sets it to one value or the other.
    QVERIFY(!settings.noplaylist);
    QCOMPARE(engine->downloaded, QList<QStringList>{{QStringLiteral("https://example.test/watch?v=1&list=L")}});

    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(),
             extracts ? QStringLiteral("Pas de MP3 disponible, telechargement et conversion requise.")
                      : QStringLiteral("Téléchargement sans conversion en cour."));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(outcome_of(finished).message, QStringLiteral("Téléchargement réussi !"));
    QCOMPARE(outcome_of(finished).success, true);
    // Both the inspection and the download instance must be closed by the time run() returns.
    QCOMPARE(engine->closed, 2);
}

namespace {

// The settings a video job downloads with, for an item of these formats.
engine::Settings video_download_settings(const QJsonArray &formats)
{
    auto engine = std::make_shared<FakeEngine>();
    engine->metadata = QJsonObject{{"formats", formats}};
    // Keeps the trace lines a video job prints out of the test's own output.
    StdoutCapture capture;
    DownloadVideoWorker worker(QStringLiteral("https://example.test/watch?v=1"), true, engine);
    worker.run();
    capture.text();
    // With any other number of instances the job did not get as far as one download. Default
    // settings are returned then, rather than indexing a list that may be too short.
    return engine->opened.size() == 2 ? engine->opened.at(1) : engine::Settings();
}

} // namespace

// Recoding is expected only when formats are listed with a known picture codec and none of them
// suits MP4. One suitable picture is enough to avoid it, as VP8 beside VP9 shows, and an unknown
// codec or an empty list is no reason to recode.
void TestWorkers::video_recoded_only_when_its_picture_cannot_go_in_mp4_data()
{
    QTest::addColumn<QJsonArray>("formats");
    QTest::addColumn<bool>("recode");

    // The extension is webm in each record, even for H.264, so the expected result can only follow
    // from the codec. The codec's name doubles as the format_id.
    const auto picture = [](const char *vcodec) {
        return QJsonObject{{"format_id", vcodec}, {"ext", "webm"}, {"acodec", "opus"}, {"vcodec", vcodec}};
    };
    QTest::newRow("VP9") << QJsonArray{picture("vp9")} << false;
    QTest::newRow("AV1") << QJsonArray{picture("av01.0.05M.08")} << false;
    QTest::newRow("H.264") << QJsonArray{picture("avc1.64001f")} << false;
    QTest::newRow("VP8 alone") << QJsonArray{picture("vp8")} << true;
    QTest::newRow("Theora alone") << QJsonArray{picture("theora")} << true;
    QTest::newRow("VP8 beside VP9") << QJsonArray{picture("vp8"), picture("vp9")} << false;
    QTest::newRow("a linked file, its codec unknown") << QJsonArray{QJsonObject{{"format_id", "0"}}} << false;
    QTest::newRow("no formats listed") << QJsonArray{} << false;
}

void TestWorkers::video_recoded_only_when_its_picture_cannot_go_in_mp4()
{
    QFETCH(QJsonArray, formats);
    QFETCH(bool, recode);

    const engine::Settings settings = video_download_settings(formats);
    // The container asked for is the same in each row; only the recoding depends on the formats.
    QCOMPARE(settings.video_container, QStringLiteral("mp4"));
    QCOMPARE(settings.recode, recode);
}

// Sound is to be made AAC when the streams that carry sound alone include neither AAC nor MP3.
// With no formats listed there is nothing to judge by, and no conversion is asked for.
void TestWorkers::video_sound_made_aac_data()
{
    QTest::addColumn<QJsonArray>("formats");
    QTest::addColumn<bool>("made_aac");

    // "none" for acodec or vcodec marks a stream lacking that half; a combined file names both
    // codecs. The height is fixed at 720 so that it plays no part in the result.
    const auto stream = [](const char *id, const char *acodec, const char *vcodec) {
        return QJsonObject{{"format_id", id}, {"ext", "mp4"}, {"acodec", acodec}, {"vcodec", vcodec}, {"height", 720}};
    };
    const QJsonObject picture = stream("137", "none", "avc1.640028");
    QTest::newRow("Opus alone") << QJsonArray{stream("251", "opus", "none"), picture} << true;
    QTest::newRow("AAC alone beside Opus")
        << QJsonArray{stream("140", "mp4a.40.2", "none"), stream("251", "opus", "none"), picture} << false;
    QTest::newRow("MP3 alone") << QJsonArray{stream("a320", "mp3", "none"), picture} << false;
    // Format 18 does hold AAC, but together with a picture, so it does not count as a sound
    // stream. The separate sound is the Opus of 251, and the conversion is still expected.
    QTest::newRow("AAC only inside the combined 18")
        << QJsonArray{stream("18", "mp4a.40.2", "avc1.42001E"), stream("251", "opus", "none"), picture} << true;
    QTest::newRow("no formats listed") << QJsonArray{} << false;
}

void TestWorkers::video_sound_made_aac()
{
    QFETCH(QJsonArray, formats);
    QFETCH(bool, made_aac);

    QCOMPARE(video_download_settings(formats).sound_to_aac, made_aac);
}

// Among the mp4 formats that may hold a picture and are at most 2160 high, the highest is taken
// and its id is joined to "+bestaudio/best". Without such a format, or when the one taken has an
// empty id, the general selection is used.
void TestWorkers::video_choice_data()
{
    QTest::addColumn<Formats>("formats");
    QTest::addColumn<bool>("with_formats");
    QTest::addColumn<bool>("noplaylist");
    QTest::addColumn<QString>("selection");

    // The question mark in the filter lets through formats whose codec is unknown; only those
    // stated to have no picture are refused.
    const QString conversion = QStringLiteral("bestvideo+bestaudio/best[vcodec!=?none]");
    // 4320 is over the cap and 2160 is just on it, so v2160 wins although v1080 comes first in the
    // list.
    QTest::newRow("highest within the cap")
        << Formats{format("v1080", "mp4", absent, "avc1", 1080), format("v4320", "mp4", absent, "avc1", 4320),
                   format("v2160", "mp4", absent, "avc1", 2160), format("v720", "mp4", absent, "avc1", 720)}
        << true << false << "v2160+bestaudio/best";
    // A later format has to be strictly higher to replace an earlier one: 720 against 720 keeps
    // "first", and the different codec changes nothing.
    QTest::newRow("equal heights keep the engine's order")
        << Formats{format("first", "mp4", absent, "avc1", 720), format("second", "mp4", absent, "vp9", 720)} << true
        << true << "first+bestaudio/best";
    QTest::newRow("all above 2160: conversion")
        << Formats{format("v4320", "mp4", absent, "avc1", 4320), format("v2880", "mp4", absent, "avc1", 2880)} << true
        << false << conversion;
    QTest::newRow("missing height counts 0 and passes")
        << Formats{format("v4320", "mp4", absent, "avc1", 4320), format("nohigh", "mp4", absent, "avc1")} << true
        << false << "nohigh+bestaudio/best";
    QTest::newRow("vcodec absent counts as video")
        << Formats{format("novc", "mp4", absent, absent, 480)} << true << false << "novc+bestaudio/best";
    // Each record fails on another count: the mp4 has no picture, and the webm has a picture but
    // the wrong extension. Nothing is left to choose from.
    QTest::newRow("vcodec none is no video")
        << Formats{format("audio", "mp4", 128.0, none, 0), format("webm", "webm", absent, "vp9", 720)} << true << false
        << conversion;
    // The id is looked at only after the highest format has been taken. The 1080 one has an empty
    // id, and v720 is not tried as a second choice.
    QTest::newRow("taken candidate with empty format_id: conversion")
        << Formats{format("", "mp4", absent, "avc1", 1080), format("v720", "mp4", absent, "avc1", 720)} << true << true
        << conversion;
    QTest::newRow("no formats") << Formats{} << false << true << conversion;
}

void TestWorkers::video_choice()
{
    QFETCH(Formats, formats);
    QFETCH(bool, with_formats);
    QFETCH(bool, noplaylist);
    QFETCH(QString, selection);

    auto engine = std::make_shared<FakeEngine>();
    engine->metadata = metadata_with(formats, with_formats);
    StdoutCapture capture;
    DownloadVideoWorker worker(QStringLiteral("https://example.test/watch?v=1"), noplaylist, engine);
    QSignalSpy status(&worker, &DownloadWorker::update_status);
    QSignalSpy finished(&worker, &DownloadWorker::finished);
    worker.run();
    capture.text();

    QCOMPARE(int(engine->opened.size()), 2);
    // The inspection is opened without the option; the user's choice reaches the download instance
    // only.
    QVERIFY(!engine->opened.at(0).noplaylist);
    const engine::Settings &settings = engine->opened.at(1);
    QCOMPARE(settings.format, selection);
    // Compared as an optional, so a value set to false is distinguished from one never set. A
    // worker that forgot to pass the option on would fail the rows where it is false.
    QCOMPARE(settings.noplaylist, std::optional<bool>(noplaylist));
    QCOMPARE(settings.merge_output_format, QStringLiteral("mp4"));
    QVERIFY(!settings.extract_audio);
    QVERIFY(settings.tags && settings.tags->kind == engine::Tags::Kind::Video && settings.tags->cover);
    QCOMPARE(settings.folder, m_downloads);
    QCOMPARE(settings.file_name, QStringLiteral("%(title).200B.%(ext)s"));
    QCOMPARE(int(settings.progress_hooks.size()), 1);
    QCOMPARE(status.count(), 1);
    // Only the general selection begins with "bestvideo+"; a chosen format gives something like
    // "v2160+bestaudio/best". The expected text can therefore be derived from the selection
    // without a column of its own.
    QCOMPARE(status.at(0).at(0).toString(),
             selection.startsWith(QLatin1String("bestvideo+"))
                 ? QStringLiteral("Pas de MP4 disponible, téléchargement et conversion requise.")
                 : QStringLiteral("Téléchargement sans conversion en cours."));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(engine->closed, 2);
}

// The percentage is the downloaded bytes over total_bytes, or over total_bytes_estimate when the
// total is missing, null or zero. With no usable size nothing is emitted, which also avoids a
// division by zero.
void TestWorkers::hook_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QStringList>("statuses");

    // Takes its record by value, so the status can be added to a copy before the row stores it.
    const auto d = [](QJsonObject o) {
        o.insert(QStringLiteral("status"), QStringLiteral("downloading"));
        return o;
    };
    // The division comes first and the result is truncated, not rounded: 29 / 100 * 100 is
    // 28.999999999999996 in doubles, hence 28. Multiplying before dividing, or rounding, would
    // give 29 and break this row.
    QTest::newRow("29 of 100 is 28") << d({{"downloaded_bytes", 29}, {"total_bytes", 100}}) << QList<int>{28}
                                     << QStringList{};
    QTest::newRow("1 of 3 is 33") << d({{"downloaded_bytes", 1}, {"total_bytes", 3}}) << QList<int>{33}
                                  << QStringList{};
    // An estimate can turn out lower than what has already arrived, and the figure is passed on as
    // computed: 150 / 100 gives 150. A receiver of progress_changed has to cope with values above
    // 100.
    QTest::newRow("above 100 not capped")
        << d({{"downloaded_bytes", 150}, {"total_bytes_estimate", 100}}) << QList<int>{150} << QStringList{};
    QTest::newRow("no size: nothing") << d({{"downloaded_bytes", 10}}) << QList<int>{} << QStringList{};
    QTest::newRow("both sizes zero: nothing")
        << d({{"downloaded_bytes", 10}, {"total_bytes", 0}, {"total_bytes_estimate", 0}}) << QList<int>{}
        << QStringList{};
    QTest::newRow("null sizes: nothing") << d(
        {{"downloaded_bytes", 10}, {"total_bytes", QJsonValue::Null}, {"total_bytes_estimate", QJsonValue::Null}})
                                         << QList<int>{} << QStringList{};
    // A zero total counts as unknown: 50 / 200 from the estimate gives 25.
    QTest::newRow("total 0 falls back on the estimate")
        << d({{"downloaded_bytes", 50}, {"total_bytes", 0}, {"total_bytes_estimate", 200}}) << QList<int>{25}
        << QStringList{};
    QTest::newRow("total wins over the estimate")
        << d({{"downloaded_bytes", 50}, {"total_bytes", 100}, {"total_bytes_estimate", 200}}) << QList<int>{50}
        << QStringList{};
    QTest::newRow("no downloaded bytes counts 0") << d({{"total_bytes", 100}}) << QList<int>{0} << QStringList{};
    // The text is the audio worker's. A video worker answers the same record with its merge
    // message, as signal_order_over_a_job checks.
    QTest::newRow("finished") << QJsonObject{{"status", "finished"}} << QList<int>{100}
                              << QStringList{QStringLiteral("Conversion en cours...")};
    QTest::newRow("postprocess") << QJsonObject{{"status", "postprocess"}} << QList<int>{}
                                 << QStringList{QStringLiteral("Post-traitement en cours...")};
    // The sizes would give 50, so the empty lists show that the status is looked at before the
    // bytes are.
    QTest::newRow("unknown status") << QJsonObject{{"status", "error"}, {"downloaded_bytes", 5}, {"total_bytes", 10}}
                                    << QList<int>{} << QStringList{};
}

void TestWorkers::hook()
{
    QFETCH(QJsonObject, record);
    QFETCH(QList<int>, progress);
    QFETCH(QStringList, statuses);

    // The worker is never run, so the engine is there only to construct it; the signals come from
    // the single hook() call.
    DownloadAudioWorker worker(QStringLiteral("u"), std::make_shared<FakeEngine>());
    QSignalSpy progress_spy(&worker, &DownloadWorker::progress_changed);
    QSignalSpy status_spy(&worker, &DownloadWorker::update_status);
    worker.hook(record);

    QList<int> seen;
    for (const QList<QVariant> &args : progress_spy)
        seen << args.at(0).toInt();
    // The whole list is compared, so one signal too many fails the row just as a wrong value does.
    QCOMPARE(seen, progress);
    QStringList texts;
    for (const QList<QVariant> &args : status_spy)
        texts << args.at(0).toString();
    QCOMPARE(texts, statuses);
}

// Plays two streams one after the other: 1 of 2 bytes gives 50, then 100, and 3 of 4 gives 75,
// then 100, with the merge message after each end. The three signals write into one list because
// separate spies would lose their order relative to each other.
void TestWorkers::signal_order_over_a_job()
{
    auto engine = std::make_shared<FakeEngine>();
    engine->metadata = metadata_with({});
    engine->progress = {progress({{"status", "downloading"}, {"downloaded_bytes", 1}, {"total_bytes", 2}}),
                        progress({{"status", "finished"}}),
                        progress({{"status", "downloading"}, {"downloaded_bytes", 3}, {"total_bytes", 4}}),
                        progress({{"status", "finished"}})};
    StdoutCapture capture;
    DownloadVideoWorker worker(QStringLiteral("u"), false, engine);
    QStringList events;
    connect(&worker, &DownloadWorker::progress_changed, this, [&](int p) { events << QString::number(p); });
    connect(&worker, &DownloadWorker::update_status, this, [&](const QString &s) { events << s; });
    connect(&worker, &DownloadWorker::finished, this, [&](const JobOutcome &outcome) {
        const QString &m = outcome.message;
        const bool ok = outcome.success;
        events << m + (ok ? "/ok" : "/failed");
        // Read inside the handler, at the moment finished is emitted; after run() the count would
        // already be 0.
        events << QStringLiteral("open=%1").arg(engine->open_instances());
    });
    worker.run();

    const QString merge = QStringLiteral("Fusion audio/vidéo en cours...");
    QCOMPARE(events,
             QStringList({QStringLiteral("Pas de MP4 disponible, téléchargement et conversion requise."), "50", "100",
                          merge, "75", "100", merge, QStringLiteral("Téléchargement réussi !/ok"),
                          // success is told while the download instance is still open
                          "open=1"}));
    QCOMPARE(engine->open_instances(), 0);
}

// An inspection that fails ends the job there: one instance opened and closed, no status, no
// download, and a single finished signal that carries the error.
void TestWorkers::failing_inspection()
{
    auto engine = std::make_shared<FakeEngine>();
    engine->inspect_error = QStringLiteral("ERROR: [generic] None: Unable to download webpage: HTTP Error 404");
    engine->error_advice = QStringLiteral("Mettez yt-dlp à jour.");
    DownloadAudioWorker worker(QStringLiteral("u"), engine);
    QSignalSpy status(&worker, &DownloadWorker::update_status);
    QSignalSpy finished(&worker, &DownloadWorker::finished);
    worker.run();

    QCOMPARE(status.count(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(
        outcome_of(finished).message,
        QStringLiteral("Erreur de téléchargement : ERROR: [generic] None: Unable to download webpage: HTTP Error 404"));
    QCOMPARE(outcome_of(finished).success, false);
    QCOMPARE(outcome_of(finished).advice, QStringLiteral("Mettez yt-dlp à jour.")); // the engine's, passed on
    QCOMPARE(int(engine->opened.size()), 1);
    QCOMPARE(engine->closed, 1);
    QVERIFY(engine->downloaded.isEmpty());
}

// A link that is plainly a playlist's page is turned down before the engine is asked anything. A
// feed shows itself as a playlist only in the inspected record, so that job runs and the user is
// told instead. The other rows must say nothing about it.
void TestWorkers::single_video_of_a_playlist_alone_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("noplaylist"); // « Vidéo seule »
    QTest::addColumn<bool>("feed"); // the page's record is a playlist's
    QTest::addColumn<QString>("said"); // in the result, "" nothing of it
    QTest::addColumn<bool>("inspected");

    const QString playlist = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
    QTest::newRow("YouTube's playlist page, the video alone")
        << playlist << true << false << QStringLiteral("ce lien ne désigne qu'une playlist, sans vidéo choisie.")
        << false;
    QTest::newRow("YouTube's playlist page, the whole playlist") << playlist << false << true << QString() << true;
    QTest::newRow("a feed, the video alone")
        << "https://example.test/flux.xml" << true << true
        << QStringLiteral("Ce lien ne désigne qu'une playlist, sans vidéo choisie : « Vidéo seule » en enregistre les "
                          "2 éléments.")
        << true;
    // The link has both v and list, so it does designate a video and there is nothing to warn
    // about.
    QTest::newRow("a video of a playlist, alone")
        << "https://www.youtube.com/watch?v=abc&list=PL1" << true << false << QString() << true;
}

void TestWorkers::single_video_of_a_playlist_alone()
{
    QFETCH(QString, url);
    QFETCH(bool, noplaylist);
    QFETCH(bool, feed);
    QFETCH(QString, said);
    QFETCH(bool, inspected);

    auto engine = std::make_shared<FakeEngine>();
    engine->metadata = metadata_with({});
    // The "playlist" type and the entries make the record a playlist's; the two entries are where
    // the « 2 éléments » of the expected text come from.
    if (feed) {
        engine->metadata.insert(QStringLiteral("_type"), QStringLiteral("playlist"));
        engine->metadata.insert(
            QStringLiteral("entries"),
            QJsonArray{QJsonObject{{"id", "a"}, {"title", "Un"}}, QJsonObject{{"id", "b"}, {"title", "Deux"}}});
    }
    StdoutCapture quiet; // the trace lines
    DownloadVideoWorker worker(url, noplaylist, engine);
    QSignalSpy status(&worker, &DownloadWorker::update_status);
    QSignalSpy finished(&worker, &DownloadWorker::finished);
    worker.run();
    QCOMPARE(finished.count(), 1);
    const JobOutcome outcome = outcome_of(finished);
    QCOMPARE(engine->inspected.isEmpty(), !inspected);
    if (said.isEmpty()) {
        // Looks for the words the two warnings have in common. If either is reworded without «
        // qu'une playlist », this check no longer catches it.
        QVERIFY2(!outcome.message.contains(QStringLiteral("qu'une playlist")), qPrintable(outcome.message));
        return;
    }
    QVERIFY2(outcome.message.contains(said), qPrintable(outcome.message));
    // Told as it starts too, where the job runs at all.
    QStringList statuses;
    for (const QList<QVariant> &line : status)
        statuses << line.at(0).toString();
    // contains() on a list compares whole strings, so for the feed the warning must be a status of
    // its own. For the link turned down beforehand it must appear in the result only.
    QCOMPARE(statuses.contains(said), inspected);
}

void TestWorkers::failing_download_closes_both_instances()
{
    auto engine = std::make_shared<FakeEngine>();
    engine->metadata = metadata_with({format("a", "mp3", 320.0, none)});
    // The error holds the success phrase itself, so a worker that judged the outcome by the words
    // of the message would report a success here.
    engine->download_error = QStringLiteral("ERROR: Téléchargement réussi ? non");
    DownloadAudioWorker worker(QStringLiteral("u"), engine);
    // No count of open instances can be -1, so reading 0 later also proves that the handler ran.
    int open_when_finished = -1;
    QSignalSpy finished(&worker, &DownloadWorker::finished);
    // The reverse of a success, where the download instance is still open when finished is
    // emitted.
    connect(&worker, &DownloadWorker::finished, this, [&] { open_when_finished = engine->open_instances(); });
    worker.run();

    QCOMPARE(finished.count(), 1);
    QCOMPARE(outcome_of(finished).message,
             QStringLiteral("Erreur de téléchargement : ERROR: Téléchargement réussi ? non"));
    QCOMPARE(outcome_of(finished).success, false);
    QCOMPARE(open_when_finished, 0); // closed before the error is told
    QCOMPARE(engine->closed, 2);
}

// Whatever the engine throws, finished must be emitted exactly once, or a caller waiting for it
// would never learn that the job is over.
void TestWorkers::unexpected_failure_still_finishes()
{
    auto engine = std::make_shared<FakeEngine>();
    engine->throw_unexpected = true;
    DownloadAudioWorker worker(QStringLiteral("u"), engine);
    QSignalSpy finished(&worker, &DownloadWorker::finished);
    worker.run();

    QCOMPARE(finished.count(), 1);
    // Only the prefix is compared: what follows comes from the exception.
    QVERIFY(outcome_of(finished).message.startsWith(QStringLiteral("Erreur de téléchargement : ")));
    QCOMPARE(outcome_of(finished).success, false);
    QCOMPARE(engine->open_instances(), 0);
}

// For a single video the list parameter is cut from the link, so "watch?v=1&list=L" becomes
// "watch?v=1"; for a whole playlist it is kept.
void TestWorkers::video_trace_lines_data()
{
    QTest::addColumn<bool>("noplaylist");
    QTest::addColumn<QString>("cleaned");

    QTest::newRow("single video") << true << "https://example.test/watch?v=1";
    QTest::newRow("whole playlist") << false << "https://example.test/watch?v=1&list=L";
}

void TestWorkers::video_trace_lines()
{
    QFETCH(bool, noplaylist);
    QFETCH(QString, cleaned);

    auto engine = std::make_shared<FakeEngine>();
    engine->metadata = metadata_with({});
    // Started before the worker is built, so that lines printed by its constructor are caught as
    // well as those of run().
    StdoutCapture capture;
    {
        DownloadVideoWorker worker(QStringLiteral("https://example.test/watch?v=1&list=L"), noplaylist, engine);
        // The link is already cleaned when the constructor returns, before run().
        QCOMPARE(worker.url, cleaned);
        QCOMPARE(worker.noplaylist, noplaylist);
        worker.run();
    }
    const QString out = capture.program_output();
    // The whole output is compared, so the three lines, their order and the spelling True or False
    // are all fixed.
    QCOMPARE(out,
             QStringLiteral("noplaylist en entrée : ") + (noplaylist ? "True" : "False") + "\n"
                 + QStringLiteral("URL nettoyée : ") + cleaned + "\n"
                 + QStringLiteral("URL finale utilisée pour le téléchargement : ") + cleaned + "\n");
    // Both steps must receive the cleaned link, not the one given to the constructor.
    QCOMPARE(engine->inspected, QStringList{cleaned});
    QCOMPARE(engine->downloaded, QList<QStringList>{{cleaned}});
}

// already_saved is a count apart from the list of files present: the sentence on playlist elements
// appears for 2 but not for 0, even where a file was found in place. nothing_new holds only in the
// rows where nothing was delivered.
void TestWorkers::already_present_files_are_named_data()
{
    QTest::addColumn<QStringList>("delivered");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<int>("already_saved");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("nothing_new");

    const QString folder = QStringLiteral("/home/u/Downloads/");
    // Nothing was fetched: no « réussi », the name once (the box adds its folder).
    QTest::newRow("one item there already") << QStringList() << QStringList{folder + "song.mp3"} << 0
                                            << QStringLiteral("Déjà enregistré : song.mp3") << true;
    QTest::newRow("a playlist there already")
        << QStringList() << QStringList{folder + "a.mp3", folder + "b.mp3"} << 2
        << QStringLiteral("Déjà enregistré : rien de nouveau à télécharger.\nLe fichier existait déjà : a.mp3\nLe "
                          "fichier existait déjà : b.mp3\n2 éléments de la playlist étaient déjà enregistrés : ils "
                          "n'ont pas été téléchargés de nouveau.")
        << true;
    // One delivered file is enough for the success wording. Both files are then named, without
    // their folder.
    QTest::newRow("one new, one there already")
        << QStringList{folder + "new.mp3"} << QStringList{folder + "song.mp3"} << 0
        << QStringLiteral("Téléchargement réussi !\nFichier enregistré : new.mp3\nLe fichier existait déjà : song.mp3")
        << false;
}

void TestWorkers::already_present_files_are_named()
{
    QFETCH(QStringList, delivered);
    QFETCH(QStringList, present);
    QFETCH(int, already_saved);
    QFETCH(QString, message);
    QFETCH(bool, nothing_new);

    auto engine = std::make_shared<FakeEngine>();
    engine->metadata = metadata_with({});
    // The worker builds its message from this report alone; the test creates none of these files.
    engine->report.delivered = delivered;
    engine->report.already_present = present;
    engine->report.already_saved = already_saved;
    DownloadAudioWorker worker(QStringLiteral("u"), engine);
    QSignalSpy finished(&worker, &DownloadWorker::finished);
    worker.run();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(outcome_of(finished).message, message);
    // Finding everything in place still counts as a success; nothing_new is what sets it apart.
    QCOMPARE(outcome_of(finished).success, true);
    QCOMPARE(outcome_of(finished).nothing_new, nothing_new);
    // The new files come first, followed by those already there.
    QCOMPARE(outcome_of(finished).saved, delivered + present);
}

// Creates a QCoreApplication only, so these tests need no display. The moc file is included below
// because a class with Q_OBJECT is defined in this .cpp.
QTEST_GUILESS_MAIN(TestWorkers)
#include "tst_workers.moc"
