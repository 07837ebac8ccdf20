/*
 * Copies one program out of a ZIP archive with libzip, and judges a detached signature by running
 * gpgv in a temporary folder. Both report failure as a French text and success as an empty one.
 * The copy checks the entry's type and declared size before it touches the destination, then holds
 * the stream to that size. The signature check writes the key, the data and the signature to
 * files, then looks in gpgv's status lines for the expected primary fingerprint and the signing
 * time.
 */
#include "engine_install/release_files.h"

#include "platform/child_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>

#include <memory>

// What Linux's releases need: Deno's archive unpacked, and yt-dlp's
// signature checked by the system's gpgv.
namespace engine_install {
namespace {

constexpr int tool_timeout_ms = 30000;

} // namespace

QString unpack_entry(const QString &archive, const QByteArray &entry, const QString &to, qint64 max_size)
{
    const QString broken = QStringLiteral("l'archive de Deno est illisible.");
    int error = 0;
    // ZIP_CHECKCONS makes the opening fail when the archive's headers disagree with each other.
    // The deleter is zip_discard because nothing is ever written back.
    const std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
        zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error), &zip_discard);
    if (!zip)
        return broken;
    const zip_int64_t index = zip_name_locate(zip.get(), entry.constData(), 0);
    const QString absent
        = QStringLiteral("l'archive de Deno ne contient pas de programme « %1 ».").arg(QString::fromUtf8(entry));
    if (index < 0)
        return absent;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), zip_uint64_t(index), 0, &system, &attributes) != 0)
        return broken;
    // An entry made on Unix keeps its file mode in the upper 16 bits: 0x81ED0000 gives octal
    // 100755, a regular file, while 0xA1FF0000 gives 120777, a link, which is refused. A mode of 0
    // tells nothing and passes.
    if (system == ZIP_OPSYS_UNIX) {
        const mode_t mode = mode_t(attributes >> 16);
        if (mode != 0 && !S_ISREG(mode))
            return absent; // a link or a folder under that name is not the program
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.get(), zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return broken;
    // The declared size is judged before anything is written; the loop below then refuses a stream
    // that exceeds it, so `max_size` bounds what reaches the disk.
    if (stat.size > zip_uint64_t(max_size))
        return QStringLiteral("le programme de l'archive de Deno est anormalement gros.");
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip.get(), zip_uint64_t(index), 0),
                                                                  &zip_fclose);
    if (!file)
        return broken;
    // Opened only once the entry has passed its checks, since opening truncates: a refusal above
    // leaves whatever was at `to` as it was.
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return QStringLiteral("impossible d'écrire %1 : %2.").arg(QDir::toNativeSeparators(to), out.errorString());
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (got < 0)
            return broken; // includes a CRC that does not match
        if (got == 0)
            break;
        // Counted before the write, so that a piece running past the declared size is never
        // written.
        total += zip_uint64_t(got);
        if (total > stat.size)
            return broken;
        if (out.write(buffer.constData(), got) != got)
            return QStringLiteral("impossible d'écrire %1 : %2.").arg(QDir::toNativeSeparators(to), out.errorString());
    }
    // A stream that ends early is refused too: the copy must have exactly the declared size.
    if (total != stat.size)
        return broken;
    if (!out.flush())
        return QStringLiteral("impossible d'écrire %1 : %2.").arg(QDir::toNativeSeparators(to), out.errorString());
    return {};
}

QString system_gpgv()
{
    // Fixed when the program is built; QStringLiteral needs the macro to be a string literal.
    return QStringLiteral(TELECHARGEUR_GPGV);
}

SignatureCheck verify_signature(const QByteArray &data, const QByteArray &signature, const QByteArray &armored_key,
                                const QByteArray &fingerprint)
{
    const std::optional<QByteArray> key = dearmor(armored_key);
    if (!key)
        return {QStringLiteral("la clé de publication de yt-dlp est illisible.")};
    const QString gpgv = system_gpgv();
    if (!QFileInfo(gpgv).isExecutable())
        return {QStringLiteral("gpgv, qui vérifie la signature de yt-dlp, est introuvable : installez-le (« sudo apt "
                               "install gpgv »).")};
    // A home of its own, so that no keyring of the user's is consulted.
    QTemporaryDir home;
    if (!home.isValid())
        return {QStringLiteral("impossible de créer un dossier temporaire pour vérifier la signature.")};
    // QTemporaryDir deletes the folder and the files below on every way out of this method.
    const QDir dir(home.path());
    // Flushed here so that a failed write is reported, and so that gpgv, another process, finds
    // the whole content.
    const auto write = [](const QString &path, const QByteArray &content) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
    };
    const QString keyring = dir.filePath(QStringLiteral("cle.gpg"));
    const QString signed_file = dir.filePath(QStringLiteral("sommes"));
    const QString signature_file = dir.filePath(QStringLiteral("sommes.sig"));
    if (!write(keyring, *key) || !write(signed_file, data) || !write(signature_file, signature))
        return {QStringLiteral("impossible d'écrire dans un dossier temporaire pour vérifier la signature.")};
    // Status lines go to descriptor 1, the output that is read below. gpgv expects the signature
    // before the file it signs.
    const platform::FinishedRun run
        = platform::run_to_end(gpgv,
                               {QStringLiteral("--homedir"), home.path(), QStringLiteral("--status-fd"),
                                QStringLiteral("1"), QStringLiteral("--keyring"), keyring, signature_file, signed_file},
                               tool_timeout_ms);
    const std::optional<QByteArray> status
        = run.ran && run.code == 0 ? std::optional<QByteArray>(run.output) : std::nullopt;
    const SignatureCheck refused{QStringLiteral("la signature des sommes de contrôle de yt-dlp n'est pas celle de sa "
                                                "clé de publication.")};
    if (!status || status->isEmpty())
        return refused;
    // "[GNUPG:] VALIDSIG FPR DATE TIMESTAMP EXPIRE VERSION RESERVED ALGO HASH CLASS PRIMARY-FPR"
    for (const QByteArray &line : status->split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() < 5 || fields.at(0) != "[GNUPG:]" || fields.at(1) != "VALIDSIG")
            continue;
        // A signature made by a subkey shows that subkey in field 2, so the primary key's
        // fingerprint in field 11 is the one compared. A shorter line has only field 2 to offer.
        const QByteArray primary = fields.size() >= 12 ? fields.at(11) : fields.at(2);
        bool number = false;
        const qint64 signed_at = fields.at(4).toLongLong(&number);
        if (primary.toUpper() == fingerprint.toUpper() && number)
            return {QString(), signed_at};
    }
    return refused;
}

} // namespace engine_install
