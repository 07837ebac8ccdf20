/*
 * Builds signed yt-dlp and Deno releases and serves them from loopback servers, whole or with one
 * chosen defect, for tests of the engine's installation. The constructor has a script pack the
 * files, reads them into memory and makes two signing keys in a GnuPG home of its own. serve()
 * then lays out one release: m_github redirects to m_files for the stable files and to m_nightly
 * for the nightly ones. releases() describes the result to the code under test, and must come
 * after serve(), which sets the fault and the stall time it reads. After an error in the
 * constructor the servers do not exist, so neither may be called.
 */
#include "release_fixture.h"

#include "test_engines.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

const QString ReleaseFixture::deno_archive = QStringLiteral("deno-x86_64-unknown-linux-gnu.zip");

// Dates count back from today, so the releases keep the same age whenever the tests run: on the
// 20th of a month, day(5) is the 15th. They are computed once, so a run that passes midnight keeps
// its versions. The values fill the struct by position and must follow the order of its fields.
const ReleaseVersions &release_versions()
{
    static const ReleaseVersions versions = [] {
        const QDate today = QDate::currentDate();
        const auto day = [&](int days_before) { return today.addDays(-days_before).toString(u"yyyy.MM.dd"); };
        return ReleaseVersions{day(14),
                               day(21),
                               QStringLiteral("2020.01.01"),
                               day(5),
                               day(7) + QStringLiteral(".233141"),
                               day(6) + QStringLiteral(".120000"),
                               day(6) + QStringLiteral(".010203")};
    }();
    return versions;
}

namespace {

const QString fetched_package
    = QStringLiteral(TEST_ENGINES "/trixie-backports/root/usr/lib/python3/dist-packages/yt_dlp");
const QString fetched_deno = QStringLiteral(TEST_ENGINES "/deno/node_modules/@deno/linux-x64-glibc/deno");

// The script takes these by position, after its folder and the two inputs. They also enter the
// stamp in made_release(), so the release is packed again when the day changes.
QStringList version_arguments()
{
    const ReleaseVersions &v = release_versions();
    return {v.current, v.previous, v.older, v.next, v.nightly, v.nightly_next, v.nightly_broken};
}

// Runs a tool to its end; its output, or the error that stopped it.
bool run_tool(const QString &program, const QStringList &arguments, const QString &gnupg_home, QByteArray *output,
              QString *error)
{
    // `output` may be null when nobody wants it; `error` may not. A program that cannot start
    // counts as a failure too, with nothing from its standard error in the message.
    QProcess process;
    if (!gnupg_home.isEmpty()) {
        // Adds to a copy of the environment, so PATH and the rest remain. The separate home keeps
        // gpg away from the keyring of whoever runs the tests.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GNUPGHOME"), gnupg_home);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    // A tool still running after two minutes counts as failed, and is killed when `process` is
    // destroyed.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// The release's files, made once for every test that serves them: packing
// Deno's 100 MB takes longer than most tests. Made again when the script or
// what it packs changes; a lock keeps two tests from making them at once.
QString made_release(const QString &package, const QString &deno, QString *error)
{
    // The stamp covers what the release depends on: the script, the package's version.py, the Deno
    // binary and the version list. A change elsewhere in the package does not alter it. A file
    // that cannot be opened adds nothing to the hash.
    QCryptographicHash inputs(QCryptographicHash::Sha256);
    for (const QString &path : {QStringLiteral(MAKE_RELEASE), QDir(package).filePath(QStringLiteral("version.py"))}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            inputs.addData(file.readAll());
    }
    // Size and modification time stand for the binary's content, which would be slow to hash at
    // each start.
    const QFileInfo binary(deno);
    inputs.addData(QByteArray::number(binary.size()) + binary.lastModified().toString(Qt::ISODateWithMs).toUtf8());
    inputs.addData(version_arguments().join(QLatin1Char(' ')).toUtf8());
    const QByteArray stamp = inputs.result().toHex();

    const QString folder = QStringLiteral(TEST_ENGINES "/release-fixture");
    // The lock lies beside the folder, not in it, because the folder is deleted and replaced while
    // the lock is held. It is released on every return.
    QLockFile lock(folder + QStringLiteral(".lock"));
    // By default a lock older than 30 s may be taken for abandoned, and packing can last longer.
    // With 0, age does not count.
    lock.setStaleLockTime(0);
    if (!lock.lock()) {
        *error = QStringLiteral("cannot lock ") + lock.fileName();
        return {};
    }
    // Read under the lock, so a process that waited for another finds the finished release here
    // and returns it.
    QFile made(QDir(folder).filePath(QStringLiteral("stamp")));
    if (made.open(QIODevice::ReadOnly) && made.readAll() == stamp)
        return folder;
    made.close();
    // Packs into a second folder, so a failed run leaves the last complete release where it was.
    const QString fresh = folder + QStringLiteral(".new");
    QDir(fresh).removeRecursively();
    if (!run_tool(QStringLiteral("python3"),
                  QStringList{QStringLiteral(MAKE_RELEASE), fresh, package, deno} + version_arguments(), {}, nullptr,
                  error))
        return {};
    // Written after the script has succeeded, so a folder with a matching stamp holds a complete
    // release.
    QFile fresh_stamp(QDir(fresh).filePath(QStringLiteral("stamp")));
    if (!fresh_stamp.open(QIODevice::WriteOnly) || fresh_stamp.write(stamp) != stamp.size()) {
        *error = QStringLiteral("cannot write ") + fresh_stamp.fileName();
        return {};
    }
    // Flushes the stamp to disk before its folder takes the final name.
    fresh_stamp.close();
    // A folder cannot be renamed onto one that still holds files, so the old release goes first.
    QDir(folder).removeRecursively();
    if (!QDir().rename(fresh, folder)) {
        *error = QStringLiteral("cannot rename ") + fresh;
        return {};
    }
    return folder;
}

} // namespace

// Returns an empty string when both engines are there, else what to run to fetch them.
QString ReleaseFixture::missing_engines()
{
    if (QFileInfo::exists(fetched_package) && QFileInfo::exists(fetched_deno))
        return {};
    return QStringLiteral("run scripts/backports_engine.sh trixie-backports and scripts/deno.sh first");
}

// Stops at the first failure with the reason in m_error. The steps depend on each other: the files
// need the fetched engines, and the exported keys need the key pairs.
ReleaseFixture::ReleaseFixture(const QString &work) : m_work(work)
{
    const QString &package = fetched_package;
    const QString &deno = fetched_deno;
    m_error = missing_engines();
    if (!m_error.isEmpty())
        return;
    m_release = made_release(package, deno, &m_error);
    if (m_release.isEmpty())
        return;
    const QDir release(m_release);
    // The bodies stay in memory for the life of the fixture. The two archives with odd entries are
    // not among them: serve() reads those from m_release when asked.
    yt_dlp = read_all(release.filePath(QStringLiteral("yt-dlp")));
    yt_dlp_previous = read_all(release.filePath(QStringLiteral("yt-dlp-previous")));
    yt_dlp_older = read_all(release.filePath(QStringLiteral("yt-dlp-older")));
    yt_dlp_next = read_all(release.filePath(QStringLiteral("yt-dlp-next")));
    nightly = read_all(release.filePath(QStringLiteral("yt-dlp-nightly")));
    nightly_next = read_all(release.filePath(QStringLiteral("yt-dlp-nightly-next")));
    nightly_broken = read_all(release.filePath(QStringLiteral("yt-dlp-nightly-broken")));
    deno_zip = read_all(release.filePath(QStringLiteral("deno.zip")));
    // Comes from the fetched binary itself, not out of the archive.
    deno_binary = read_all(deno);

    // Two signing keys: the one the program trusts, and a stranger.
    m_gnupg = QDir(work).filePath(QStringLiteral("gnupg"));
    QDir().mkpath(m_gnupg);
    // gpg warns about a home that other users can enter.
    QFile::setPermissions(m_gnupg, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The empty passphrase together with --batch lets gpg create and use the keys without a
    // prompt. Errors go to m_error here, whereas the gpg() helper ends the program.
    for (const char *who : {"publication@test.invalid", "stranger@test.invalid"})
        if (!run_tool(QStringLiteral("gpg"),
                      {QStringLiteral("--batch"), QStringLiteral("--passphrase"), QString(),
                       QStringLiteral("--quick-gen-key"), QString::fromLatin1(who), QStringLiteral("ed25519"),
                       QStringLiteral("sign"), QStringLiteral("never")},
                      m_gnupg, nullptr, &m_error))
            return;
    key_file = QDir(work).filePath(QStringLiteral("publication.asc"));
    write_file(
        key_file,
        gpg({QStringLiteral("--armor"), QStringLiteral("--export"), QStringLiteral("publication@test.invalid")}));
    // Holds the stranger's key beside the right one, for Fault::SecondKeyInKeyFile.
    both_keys_file = QDir(work).filePath(QStringLiteral("two-keys.asc"));
    write_file(both_keys_file,
               gpg({QStringLiteral("--armor"), QStringLiteral("--export"), QStringLiteral("publication@test.invalid"),
                    QStringLiteral("stranger@test.invalid")}));
    // In gpg's colon format the fingerprint is the tenth field of an "fpr" record, hence index 9.
    // The first such record belongs to the primary key, and later ones are passed over.
    for (const QByteArray &line : gpg({QStringLiteral("--with-colons"), QStringLiteral("--fingerprint"),
                                       QStringLiteral("publication@test.invalid")})
                                      .split('\n'))
        if (line.startsWith("fpr:") && key_fingerprint.isEmpty())
            key_fingerprint = line.split(':').value(9);

    // Created last, so these pointers are null after any earlier return.
    m_github = std::make_unique<FixtureServer>();
    m_files = std::make_unique<FixtureServer>();
    m_nightly = std::make_unique<FixtureServer>();
}

ReleaseFixture::~ReleaseFixture()
{
    // An empty path means the constructor stopped before using gpg. It is set before the keys are
    // made, so an agent left by a failed key creation is ended as well.
    if (m_gnupg.isEmpty())
        return;
    // The agent that gpg started for the signatures goes with the keys.
    QString ignored;
    run_tool(QStringLiteral("gpgconf"), {QStringLiteral("--kill"), QStringLiteral("gpg-agent")}, m_gnupg, nullptr,
             &ignored);
}

// Replaces what m_nightly serves and leaves the other servers alone. The redirect set by serve()
// still leads here, so a test can switch nightlies between two requests.
void ReleaseFixture::serve_nightly(Nightly which)
{
    m_nightly->clear();
    // Unsigned and OtherKey serve the ordinary nightly: their difference lies in the signature,
    // not in the file.
    const QByteArray served = which == Nightly::Newer ? nightly_next
        : which == Nightly::Broken                    ? nightly_broken
                                                      : nightly;
    // One line per file, sum, two spaces and name, as sha256sum writes them. The second entry
    // makes a reader choose its line by name.
    const QByteArray sums = sum_of(served) + "  yt-dlp\n" + sum_of("linux build") + "  yt-dlp_linux\n";
    m_nightly->add(QStringLiteral("/yt-dlp"), served, "application/octet-stream");
    m_nightly->add(QStringLiteral("/SHA2-256SUMS"), sums, "application/octet-stream");
    // The signature covers the list of sums, and reaches yt-dlp through the sum in it.
    if (which != Nightly::Unsigned)
        m_nightly->add(QStringLiteral("/SHA2-256SUMS.sig"),
                       sign(sums,
                            which == Nightly::OtherKey ? QStringLiteral("stranger@test.invalid")
                                                       : QStringLiteral("publication@test.invalid")),
                       "application/octet-stream");
}

QByteArray ReleaseFixture::sum_of(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Ends the program on failure, so an empty result means an empty file.
QByteArray ReleaseFixture::read_all(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Replaces any earlier content, and treats a short write as a failure. `executable` adds the right
// to run for the owner alone.
void ReleaseFixture::write_file(const QString &path, const QByteArray &content, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QByteArray ReleaseFixture::gpg(const QStringList &arguments) const
{
    QByteArray output;
    QString error;
    if (!run_tool(QStringLiteral("gpg"), arguments, m_gnupg, &output, &error))
        qFatal("%s", qPrintable(error));
    return output;
}

// Uses the same two file names in the work folder at each call, so two calls must not overlap.
QByteArray ReleaseFixture::sign(const QByteArray &data, const QString &key) const
{
    const QString input = QDir(m_work).filePath(QStringLiteral("to-sign"));
    const QString output = input + QStringLiteral(".sig");
    write_file(input, data);
    // Removes the signature of the call before, so the one read below belongs to this data.
    QFile::remove(output);
    gpg({QStringLiteral("--batch"), QStringLiteral("--yes"), QStringLiteral("--local-user"), key,
         QStringLiteral("--detach-sign"), QStringLiteral("--output"), output, input});
    return read_all(output);
}

// The paths must equal the prefixes that serve() redirects, up to the final slash. The expected
// fingerprint is the publication key's whatever the fault, even when the key file also holds the
// stranger's.
engine_install::Releases ReleaseFixture::releases() const
{
    engine_install::Releases releases;
    releases.yt_dlp = QUrl(m_github->url(QStringLiteral("/yt-dlp/yt-dlp/releases/latest/download/")));
    releases.yt_dlp_nightly
        = QUrl(m_github->url(QStringLiteral("/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/")));
    releases.deno = QUrl(m_github->url(QStringLiteral("/denoland/deno/releases/latest/download/")));
    releases.check_helper = engine_helper_script();
    releases.key_file = m_fault == Fault::SecondKeyInKeyFile ? both_keys_file : key_file;
    releases.key_fingerprint = key_fingerprint;
    releases.stall_ms = stall_ms;
    // At the 2000 bytes per second set by serve(), about 3000 bytes arrive in a window of 1500 ms.
    if (m_fault == Fault::Trickle)
        releases.slow_window_ms = 1500;
    return releases;
}

// Starts afresh at each call, so one fixture can go through several faults. Defects are applied
// before or after the sums and the signature are computed, and that order decides which check they
// concern.
void ReleaseFixture::serve(Fault fault)
{
    // Undoes the short time that an earlier Fault::Stall left; the rate below is reset for the
    // same reason after Fault::Trickle.
    stall_ms = 30000;
    m_fault = fault;
    m_files->clear();
    m_files->set_rate(0);
    m_github->clear();
    if (fault == Fault::ClosedPort) {
        m_github->redirect(QStringLiteral("/"), closed_port_url() + QLatin1Char('/'));
    } else {
        m_github->redirect(QStringLiteral("/yt-dlp/yt-dlp/releases/latest/download/"),
                           m_files->url(QStringLiteral("/yt-dlp/")));
        QString deno = m_files->url(QStringLiteral("/deno/"));
        if (fault == Fault::DenoOverPlainHttp)
            deno.replace(QStringLiteral("//127.0.0.1:"), QStringLiteral("//127.0.0.2:"));
        m_github->redirect(QStringLiteral("/denoland/deno/releases/latest/download/"), deno);
    }

    m_github->redirect(QStringLiteral("/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/"),
                       m_nightly->url(QStringLiteral("/")));
    QByteArray served = fault == Fault::OlderYtDlp ? yt_dlp_older : fault == Fault::NextYtDlp ? yt_dlp_next : yt_dlp;
    QByteArray sums = sum_of(served) + "  yt-dlp\n" + sum_of("linux build") + "  yt-dlp_linux\n"
        + sum_of("windows build") + "  yt-dlp.exe\n";
    // This shorter list is signed like the full one, so the missing entry is its one defect.
    if (fault == Fault::SumsWithoutYtDlp)
        sums = sum_of("linux build") + "  yt-dlp_linux\n" + sum_of("windows build") + "  yt-dlp.exe\n";
    // Both faults sign with the stranger's key. They differ in releases(): with OtherKey the key
    // file lacks that key, with SecondKeyInKeyFile it holds it.
    const bool stranger = fault == Fault::OtherKey || fault == Fault::SecondKeyInKeyFile;
    const QByteArray signature
        = sign(sums, stranger ? QStringLiteral("stranger@test.invalid") : QStringLiteral("publication@test.invalid"));
    // Flips one bit after the sums were taken and signed: the signature still fits the list and
    // the length is unchanged, but the file no longer matches its sum.
    if (fault == Fault::TamperedYtDlp)
        served[served.size() / 2] = char(served[served.size() / 2] ^ 0x20);
    m_files->add(QStringLiteral("/yt-dlp/yt-dlp"), served, "application/octet-stream");
    m_files->add(QStringLiteral("/yt-dlp/SHA2-256SUMS"), sums, "application/octet-stream");
    if (fault != Fault::NoSignature)
        m_files->add(QStringLiteral("/yt-dlp/SHA2-256SUMS.sig"), signature, "application/octet-stream");

    QByteArray zip = deno_zip;
    if (fault == Fault::DotDotEntry)
        zip = read_all(QDir(m_release).filePath(QStringLiteral("deno-dotdot.zip")));
    if (fault == Fault::LinkEntry)
        zip = read_all(QDir(m_release).filePath(QStringLiteral("deno-link.zip")));
    // Taken after the choice of archive, so one with an odd entry matches its sum, and before the
    // change below, so a tampered one does not.
    const QByteArray zip_sum = sum_of(zip);
    if (fault == Fault::TamperedDeno)
        zip[zip.size() / 3] = char(zip[zip.size() / 3] ^ 0x01);
    m_files->add(QStringLiteral("/deno/") + deno_archive, zip, "application/zip");
    m_files->add(QStringLiteral("/deno/") + deno_archive + QStringLiteral(".sha256sum"),
                 zip_sum + "  " + deno_archive.toUtf8() + '\n', "text/plain");

    // Puts back the good nightly whatever the fault, so a test that wants another calls
    // serve_nightly() after serve().
    serve_nightly(Nightly::Good);

    // Set after the routes are in place, as clear() above forgets faults too.
    if (fault == Fault::CutMidFile)
        m_files->set_fault(QStringLiteral("/yt-dlp/yt-dlp"), FixtureServer::Fault::CloseHalfway);
    if (fault == Fault::Trickle)
        m_files->set_rate(2000);
    // Deno's archive stalls while yt-dlp is served normally. The limit drops from 30 s to 1.5 s to
    // keep the test short, and reaches the code under test through releases().
    if (fault == Fault::Stall) {
        m_files->set_fault(QStringLiteral("/deno/") + deno_archive, FixtureServer::Fault::Stall);
        stall_ms = 1500;
    }
}
