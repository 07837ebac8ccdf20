#include "engine_install/release_files.h"

// On Windows yt-dlp's signature is read by the program itself (no gpgv
// runs there), and Deno comes with the program: no archive is unpacked.
namespace engine_install {

QString unpack_entry(const QString &, const QByteArray &, const QString &, qint64)
{
    return QStringLiteral("Deno accompagne le programme sous Windows : aucune archive n'est dépaquetée.");
}

SignatureCheck verify_signature(const QByteArray &data, const QByteArray &signature, const QByteArray &armored_key,
                                const QByteArray &fingerprint)
{
    return check_signature(data, signature, armored_key, fingerprint);
}

} // namespace engine_install
