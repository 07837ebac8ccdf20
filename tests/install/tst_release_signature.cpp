/*
 * Holds check_signature to verdicts gpgv gave beforehand on the same files, and checks separately
 * how rsa_key picks a key out of a key file. initTestCase must run first, as Qt Test sees to: it
 * loads the verdicts into m_gpgv, which both the row list of agrees_with_gpgv and its comparison
 * then read. The key tests don't use those verdicts; their expected modulus sizes stand in the
 * table. The case files are read through one helper, which ends the run when a file can't be
 * opened.
 */
#include "engine_install/release_signature.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QtTest>

// The program's own reading of yt-dlp's signature (Windows' check, where no
// gpgv runs) against gpgv's verdict on the same files, which
// make_signatures.sh makes with gpg and has gpgv judge on Linux. Under Wine
// the same table runs on Windows' CNG.
class TestReleaseSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void agrees_with_gpgv_data();
    void agrees_with_gpgv();
    void key_of_the_fingerprint_data();
    void key_of_the_fingerprint();

private:
    // Ends the run on a missing file, since QVERIFY can't be used in a function that returns a
    // value. An absolute `name` is taken as it is, since QDir::filePath leaves it alone: that is
    // how RELEASE_KEY can be a path.
    QByteArray read(const QString &name) const;

    QDir m_cases{QStringLiteral(SIGNATURE_CASES)};
    // The defaults mean refused, with no time; a name absent from m_gpgv reads the same way.
    struct Verdict
    {
        bool valid = false;
        qint64 signed_at = 0;
    };
    QHash<QString, Verdict> m_gpgv;
};

QByteArray TestReleaseSignature::read(const QString &name) const
{
    QFile file(m_cases.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

void TestReleaseSignature::initTestCase()
{
    // A skip here skips the whole suite, so no later function reads files that were never made.
    if (!m_cases.exists(QStringLiteral("verdicts")))
        QSKIP("no signature cases: make_signatures.sh (gpg and gpgv) did not run");
    for (const QByteArray &line : read(QStringLiteral("verdicts")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A line reads "sha256 valid 1700000000": name, verdict, signing time in seconds. The
        // empty piece after the last line end has one field and is passed over; without a third
        // field the time is 0.
        if (fields.size() >= 2)
            m_gpgv.insert(QString::fromUtf8(fields.at(0)), {fields.at(1) == "valid", fields.value(2).toLongLong()});
    }
    QVERIFY(!m_gpgv.isEmpty());
}

void TestReleaseSignature::agrees_with_gpgv_data()
{
    QTest::addColumn<QString>("name");
    // What gpgv takes and the program refuses on purpose: only what yt-dlp
    // makes (one RSA signature of a binary document, SHA-256 or SHA-512, in
    // a well-formed packet) is read.
    QTest::addColumn<bool>("stricter");

    // Agreement can be on a refusal as well as on an acceptance: which one a row expects comes
    // from the verdicts, not from this list.
    const QStringList same = {
        QStringLiteral("sha256"),
        QStringLiteral("sha512"),
        QStringLiteral("sha256-armored"),
        QStringLiteral("sha512-armored"),
        QStringLiteral("new-format-header"),
        QStringLiteral("changed-issuer"), // an unsigned key id, where the signed fingerprint names the key
        QStringLiteral("changed-byte"),
        QStringLiteral("changed-creation-time"),
        QStringLiteral("changed-value"),
        QStringLiteral("other-key"),
        QStringLiteral("other-algorithm"),
        QStringLiteral("version-3"),
        QStringLiteral("version-5"),
        QStringLiteral("truncated"),
        QStringLiteral("two-signatures"),
        QStringLiteral("trailing-garbage"),
        QStringLiteral("empty"),
    };
    const QStringList stricter = {
        QStringLiteral("sha1"),
        QStringLiteral("sha384"),
        QStringLiteral("text-mode"),
        QStringLiteral("two-good-signatures"),
        QStringLiteral("length-past-end"),
    };
    for (const QString &name : same)
        QTest::newRow(qPrintable(name)) << name << false;
    for (const QString &name : stricter)
        QTest::newRow(qPrintable(name)) << name << true;

    // Every case the script makes is a row here.
    const QStringList rows = same + stricter;
    // Compared both ways: a row without a verdict fails too, where m_gpgv.value() would have
    // passed it off as a refusal by gpgv.
    QCOMPARE(QSet<QString>(rows.begin(), rows.end()), QSet<QString>(m_gpgv.keyBegin(), m_gpgv.keyEnd()));
}

void TestReleaseSignature::agrees_with_gpgv()
{
    QFETCH(QString, name);
    QFETCH(bool, stricter);

    const engine_install::SignatureCheck ours = engine_install::check_signature(
        read(name + QStringLiteral(".data")), read(name + QStringLiteral(".sig")), read(QStringLiteral("pinned.asc")),
        read(QStringLiteral("fingerprint")).trimmed());
    const Verdict gpgv = m_gpgv.value(name);
    qInfo("%s: gpgv %s, ours %s", qPrintable(name), gpgv.valid ? "valid" : "refused",
          ours.refusal.isEmpty() ? "valid" : "refused");
    // These rows need gpgv to accept and the program to refuse, so they leave before the
    // comparison below, which would fail them.
    if (stricter) {
        QVERIFY2(gpgv.valid, "gpgv refuses it too: the row belongs with the others");
        QVERIFY(!ours.refusal.isEmpty());
        return;
    }
    QCOMPARE(ours.refusal.isEmpty(), gpgv.valid);
    // The signing time counts only for an accepted signature; for a refused one the message must
    // be the same whatever the cause.
    if (gpgv.valid)
        QCOMPARE(ours.signed_at, gpgv.signed_at);
    else
        QCOMPARE(ours.refusal,
                 QStringLiteral("la signature des sommes de contrôle de yt-dlp n'est pas celle de sa clé "
                                "de publication."));
}

void TestReleaseSignature::key_of_the_fingerprint_data()
{
    QTest::addColumn<QString>("key_file"); // in the cases' folder, or a path
    QTest::addColumn<QByteArray>("fingerprint");
    QTest::addColumn<int>("modulus_bytes"); // 0: no key

    const QByteArray pinned = read(QStringLiteral("fingerprint")).trimmed();
    const QByteArray stranger = read(QStringLiteral("stranger.fingerprint")).trimmed();
    QTest::newRow("the pinned key") << "pinned.asc" << pinned << 512;
    QTest::newRow("lower-case fingerprint") << "pinned.asc" << pinned.toLower() << 512;
    QTest::newRow("the pinned key behind a stranger's") << "both.asc" << pinned << 512;
    // The two keys in both.asc differ in size, 512 bytes (4096 bits) against 384 (3072), so the
    // size shows which was picked.
    QTest::newRow("the stranger's, by its own fingerprint") << "both.asc" << stranger << 384;
    QTest::newRow("a fingerprint the file lacks") << "pinned.asc" << stranger << 0;
    // 38 of the 40 hex digits: the last byte is missing, and a matching beginning must not be
    // enough.
    QTest::newRow("a fingerprint cut short") << "pinned.asc" << pinned.left(38) << 0;
    QTest::newRow("an Ed25519 key") << "edwards.asc" << read(QStringLiteral("edwards.fingerprint")).trimmed() << 0;
    QTest::newRow("yt-dlp's own key") << QStringLiteral(RELEASE_KEY)
                                      << QByteArray("AC0CBBE6848D6A873464AF4E57CF65933B5A7581") << 512;
}

void TestReleaseSignature::key_of_the_fingerprint()
{
    QFETCH(QString, key_file);
    QFETCH(QByteArray, fingerprint);
    QFETCH(int, modulus_bytes);

    // Must succeed even on rows that expect no key, so that their 0 comes from rsa_key and not
    // from an unreadable file.
    const std::optional<QByteArray> packets = engine_install::dearmor(read(key_file));
    QVERIFY(packets);
    const std::optional<engine_install::RsaKey> key = engine_install::rsa_key(*packets, fingerprint);
    QCOMPARE(key ? int(key->modulus.size()) : 0, modulus_bytes);
    // 65537, big-endian. The length is given because the literal holds a zero byte, at which
    // QByteArray would otherwise stop, keeping one byte of three.
    if (key)
        QCOMPARE(key->exponent, QByteArray("\x01\x00\x01", 3));
}

QTEST_GUILESS_MAIN(TestReleaseSignature)
#include "tst_release_signature.moc"
