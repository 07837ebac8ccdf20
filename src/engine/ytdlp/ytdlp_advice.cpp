/*
 * Turns a failure of yt-dlp into French advice for the user. error_advice() has diagnose() find
 * the cause, goes on only where the engine may be to blame, then looks at the engine's age and at
 * its JavaScript runtime, and words the remedy for the system at hand. engine_update_helps() makes
 * the same tests for a yes or no, so the two must change together. The cookie texts stand apart:
 * they depend only on the messages and the cookies the job used.
 */
#include "engine/ytdlp/ytdlp_advice.h"

#include "engine/ytdlp/ytdlp_version.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace engine {

namespace {

const QString yt_dlp_release = QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest");
const QString deno_release = QStringLiteral("https://github.com/denoland/deno/releases/latest");

QString outdated_paragraph(const QString &version, System system)
{
    QString text = QStringLiteral("Le moteur de téléchargement utilisé, yt-dlp %1, est trop ancien : YouTube change "
                                  "souvent, et un yt-dlp ancien est la cause habituelle de cette erreur. ")
                       .arg(version.trimmed());
    // Without a default case, a compiler can warn when a new System value has no text here. Other
    // leaves the switch for the general advice below.
    switch (system) {
    case System::Debian13:
        return text
            + QStringLiteral("Pour le mettre à jour sous Debian 13 : « sudo apt install -t trixie-backports yt-dlp » "
                             "(une fois le dépôt trixie-backports ajouté aux sources d'APT), puis « sudo apt install "
                             "quickjs », le moteur JavaScript que YouTube lui demande désormais.");
    case System::Debian12:
        return text
            + QStringLiteral("Debian 12 n'en a aucune version assez récente, même dans bookworm-backports : le "
                             "bouton « Installer un moteur à jour » installe pour ce programme la version officielle "
                             "de yt-dlp et le moteur JavaScript Deno, vérifiés avant tout usage.");
    case System::Other:
        break;
    }
    // arg() applies to this literal alone, before the +, so its %1 and %2 are the two links
    // whatever the version in `text` holds.
    return text
        + QStringLiteral("Installez la version officielle de yt-dlp (%1) et le moteur JavaScript Deno (%2), que "
                         "YouTube lui demande désormais.")
              .arg(yt_dlp_release, deno_release);
}

QString runtime_paragraph(System system, const QString &refusals)
{
    QString text = QStringLiteral("YouTube demande désormais à yt-dlp un moteur JavaScript, et aucun moteur "
                                  "pris en charge n'a été trouvé (Deno, Node.js 22 ou plus récent, QuickJS). ");
    // `refusals` comes without a final full stop, as in "Node.js 20 est trop ancien pour yt-dlp
    // (il faut la version 22 ou plus)", and is empty when no runtime was found at all.
    if (!refusals.isEmpty())
        text += refusals + QStringLiteral(". ");
    switch (system) {
    case System::Debian13:
        return text + QStringLiteral("Installez-en un avec « sudo apt install quickjs ».");
    case System::Debian12:
        return text
            + QStringLiteral("Debian 12 n'en propose aucun : le bouton « Installer un moteur à jour » installe pour ce "
                             "programme le moteur JavaScript Deno, avec la version officielle de yt-dlp, vérifiés "
                             "avant tout usage.");
    case System::Other:
        break;
    }
    return text + QStringLiteral("Installez Deno (%1), ou Node.js 22 ou plus récent.").arg(deno_release);
}

} // namespace

// Reads KEY=value lines; if a key comes twice, the last one wins. ID=debian with VERSION_ID="13"
// gives Debian13 once the quotes are off.
System system_from_os_release(const QByteArray &content)
{
    // QSysInfo reads this same file, but only the machine's own: the program
    // needs ID and VERSION_ID of any given content, and nothing more.
    QByteArray id;
    QByteArray version;
    for (QByteArray line : content.split('\n')) {
        line = line.trimmed();
        const qsizetype equals = line.indexOf('=');
        // Passes over lines without "=" and those with nothing before it.
        if (equals <= 0)
            continue;
        QByteArray value = line.mid(equals + 1).trimmed();
        // The size test keeps a lone quote from being taken for both the opening and the closing
        // one. Quotes that do not match stay in the value.
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.endsWith(value.at(0)))
            value = value.mid(1, value.size() - 2);
        const QByteArray key = line.left(equals).trimmed();
        // Keys are compared whole, so ID_LIKE=debian does not count: a system derived from Debian
        // is Other, since the Debian commands may not suit it.
        if (key == "ID")
            id = value;
        else if (key == "VERSION_ID")
            version = value;
    }
    // A Debian without a VERSION_ID, or with one other than 12 and 13, also ends as Other and gets
    // the general advice.
    if (id != "debian")
        return System::Other;
    if (version == "12")
        return System::Debian12;
    if (version == "13")
        return System::Debian13;
    return System::Other;
}

System this_system()
{
    // Worked out at the first call and kept for the life of the process; C++ makes this
    // initialization happen once even with several threads.
    static const System system = [] {
        // The first file that opens decides, even if it names no known system; the second serves
        // only when the first cannot be opened. Where neither opens, the answer is Other.
        for (const QString &path : {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                return system_from_os_release(file.read(64 * 1024));
        }
        return System::Other;
    }();
    return system;
}

// For a job that did use cookies: with no browser set, the label is taken as the cookie file's
// name.
QString session_refused_paragraph(const Cookies &cookies)
{
    if (!cookies.browser.isEmpty())
        return QStringLiteral("Le même refus est revenu avec les cookies de %1 : ce navigateur n'est peut-être pas "
                              "connecté à YouTube, ou c'est votre connexion elle-même que YouTube bloque.")
            .arg(cookies.label);
    return QStringLiteral("Le même refus est revenu avec le fichier de cookies « %1 » : il ne vient peut-être pas "
                          "d'une session connectée à YouTube, ou c'est votre connexion elle-même que YouTube bloque.")
        .arg(cookies.label);
}

QString undecrypted_paragraph(const QString &warning, const Cookies &cookies)
{
    // Both texts go into one arg() call, so a "%2" inside the label is not itself replaced. The
    // warning keeps a line of its own.
    return QStringLiteral("yt-dlp n'a pas pu déchiffrer tous les cookies de %1 : le trousseau du système a peut-être "
                          "refusé la clé qui les chiffre.\n%2")
        .arg(cookies.label, warning);
}

// Empty unless the job used cookies and the error holds one of the signs, anywhere and in any
// case: "sqlite3.OperationalError: database is locked" matches by "sqlite3.". Without cookies in
// use, the same words are not blamed on them.
QString cookie_failure_text(const QString &error_text, const Cookies &cookies)
{
    // yt-dlp's words when it cannot load the session, as an error line or,
    // on older engines, as the last line of a traceback.
    static const QStringList signs{
        QStringLiteral("cookies database"), QStringLiteral("Netscape format cookies"),
        QStringLiteral("cookiejar."),       QStringLiteral("keyring"),
        QStringLiteral("sqlite3."),         QStringLiteral("is not a database"),
        QStringLiteral("cookies.sqlite"),   QStringLiteral("cookies from browser"),
        QStringLiteral("kwallet"),          QStringLiteral("secretstorage"),
        QStringLiteral("cannot decrypt"),   QStringLiteral("failed to decrypt"),
    };
    if (cookies.empty() || std::none_of(signs.begin(), signs.end(), [&](const QString &sign) {
            return error_text.contains(sign, Qt::CaseInsensitive);
        }))
        return {};
    const QString sentence = !cookies.browser.isEmpty()
        ? QStringLiteral("yt-dlp n'a pas pu lire les cookies de %1 : son profil est introuvable, sa base de cookies "
                         "est verrouillée, ou le trousseau du système a refusé la clé qui les chiffre.")
              .arg(cookies.label)
        : QStringLiteral("yt-dlp n'a pas pu lire le fichier de cookies « %1 » : il doit être au format Netscape "
                         "(« cookies.txt »), tel que l'exporte une extension de navigateur.")
              .arg(cookies.label);
    // The engine's own message stays below the sentence, since the sentence lists several possible
    // causes and only the message can tell them apart.
    return sentence + QLatin1Char('\n') + error_text;
}

namespace {

// Whether what the engine is like may be the failure's cause: the engine's
// own causes, and a YouTube failure of no known cause.
bool engine_may_cause(const Diagnosis &diagnosis)
{
    // A known cause other than the engine gets no advice to update, and neither does an unknown
    // one outside YouTube.
    return diagnosis.cause == Cause::Engine || (diagnosis.cause == Cause::Unknown && diagnosis.youtube);
}

} // namespace

QString error_advice(const QString &error_text, const EngineState &engine, System system, const QDate &today,
                     bool youtube_job)
{
    if (!engine_may_cause(diagnose(error_text, youtube_job)))
        return {};
    // Age comes before the runtime because each outdated text also tells how to get a JavaScript
    // engine: when both are at fault, one paragraph covers both.
    if (outdated(engine.version, today))
        return outdated_paragraph(engine.version, system);
    if (engine.runtime_missing)
        return runtime_paragraph(system, engine.runtime_refusals);
    // A recent engine with a runtime leaves nothing to advise, even when the cause is unknown.
    return {};
}

// True in exactly the cases where error_advice() returns a text for the same arguments; the system
// changes only the wording.
bool engine_update_helps(const QString &error_text, const EngineState &engine, const QDate &today, bool youtube_job)
{
    return engine_may_cause(diagnose(error_text, youtube_job))
        && (outdated(engine.version, today) || engine.runtime_missing);
}

} // namespace engine
