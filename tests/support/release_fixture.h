#pragma once

#include "engine_install/engine_folder.h"
#include "fixture_server.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The versions the fixture's yt-dlp builds answer, whatever the fetched
// package's own: dated days before the tests run, so that the order of the
// stable and nightly releases holds and none grows old enough to be taken
// for an outdated engine.
struct ReleaseVersions
{
    QString current; // the stable release served
    QString previous; // an earlier stable release
    QString older; // one too old for YouTube, 2020.01.01
    QString next; // a stable release newer than every build of the day
    QString nightly; // a build of the day, newer than `current`
    QString nightly_next; // a newer build of the day
    QString nightly_broken; // between those two; its package raises as it is imported
};
// Fixed the first time it is asked, for the whole test process.
const ReleaseVersions &release_versions();

// A release of yt-dlp and Deno served on loopback the way GitHub serves
// one: a first server that answers `…/releases/latest/download/NAME` with a
// 302 to a second that has the files. The yt-dlp is a real zipimport build
// of the current engine fetched for the tests, the Deno the npm registry's;
// the sums are signed by a key made here, which stands for yt-dlp's.
class ReleaseFixture
{
public:
    enum class Fault {
        None,
        TamperedYtDlp,
        OtherKey, // sums signed by a stranger's key
        SumsWithoutYtDlp,
        NoSignature,
        TamperedDeno,
        DotDotEntry, // the archive's program is named "../deno"
        LinkEntry, // the archive's "deno" is a symbolic link
        CutMidFile,
        Stall,
        ClosedPort,
        OlderYtDlp, // a yt-dlp that answers release_versions().older
        SecondKeyInKeyFile, // the key file holds a stranger's key too, which signed
        Trickle, // every file served at 2 kB/s
        DenoOverPlainHttp, // Deno's files redirected to plain HTTP on another host (127.0.0.2)
        NextYtDlp, // release_versions().next, newer than every build of the day
    };
    // What the copy of the nightly repository serves.
    enum class Nightly {
        Good, // release_versions().nightly
        Newer, // release_versions().nightly_next
        Unsigned, // its sums without a signature
        OtherKey, // its sums signed by a stranger's key
        Broken, // release_versions().nightly_broken, whose package raises as it is imported
    };

    // Makes the files and keys in `work`; error() tells what failed.
    explicit ReleaseFixture(const QString &work);
    ~ReleaseFixture();
    ReleaseFixture(const ReleaseFixture &) = delete;
    ReleaseFixture &operator=(const ReleaseFixture &) = delete;

    QString error() const { return m_error; }
    // Empty when the engine and Deno the release is made of were fetched;
    // else what to run first.
    static QString missing_engines();

    // Serves the release with `fault`, in place of what was served.
    void serve(Fault fault);
    // Serves the nightly repository's files, in place of what it served.
    void serve_nightly(Nightly nightly);
    engine_install::Releases releases() const;

    static QByteArray sum_of(const QByteArray &data);
    static QByteArray read_all(const QString &path);
    static void write_file(const QString &path, const QByteArray &content, bool executable = false);

    FixtureServer &github() { return *m_github; }
    FixtureServer &files() { return *m_files; }

    static const QString deno_archive;
    QString key_file; // the armored key the program is given
    QString both_keys_file; // that key and the stranger's
    QByteArray key_fingerprint; // the given key's primary fingerprint
    // Each answers its version of release_versions().
    QByteArray yt_dlp;
    QByteArray yt_dlp_previous;
    QByteArray yt_dlp_older;
    QByteArray yt_dlp_next;
    QByteArray nightly;
    QByteArray nightly_next;
    QByteArray nightly_broken;
    QByteArray deno_zip;
    QByteArray deno_binary;
    int stall_ms = 30000;

private:
    QByteArray sign(const QByteArray &data, const QString &key) const;
    QByteArray gpg(const QStringList &arguments) const;

    QString m_work;
    QString m_release;
    QString m_gnupg;
    QString m_error;
    Fault m_fault = Fault::None;
    std::unique_ptr<FixtureServer> m_github;
    std::unique_ptr<FixtureServer> m_files;
    std::unique_ptr<FixtureServer> m_nightly;
};
