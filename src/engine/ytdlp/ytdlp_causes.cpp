// The table of causes: what a failure comes of, read from the engine's line.
#include "engine/engine.h"
#include "engine/ytdlp/ytdlp_advice.h"
#include "platform/system.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace engine {

namespace {

// Where a row applies: a line of YouTube's extractors, of another site's, or
// any.
enum class Scope { YouTube, OtherSites, Any };

// One row of the table. It fits a line when its scope admits the line and the line holds at least
// one phrase of any_of. diagnose() copies the cause, sentence and remedies of the first row that
// fits, so two rows never add up in one result.
struct Row
{
    Cause cause;
    // Lets the same words mean different things by site. "HTTP Error 403" in a YouTube row is an
    // Engine cause with NewerEngine | Runtime; in an OtherSites row it is a Page cause without
    // remedy. Two rows with these opposite scopes can share a phrase whatever their order.
    Scope scope;
    // Searched as plain substrings, case ignored, so a short phrase covers a family: "HTTP Error
    // 5" fits 500, 502 and 503 alike. The shorter the phrase, the more lines it takes from the
    // rows below it, and an empty string would fit every line.
    QStringList any_of; // the engine's words, as its releases print them
    // Must not be left empty: YtDlpJob::sentence_of() takes an empty sentence beside an "ERROR"
    // text for a failure the program does not recognise, and says so to the user.
    QString sentence;
    // Bits of Remedy joined with |, which gives an unsigned and no longer a Remedy: Session |
    // Later is 4 | 8 = 12. Callers test one bit with &. A row that leaves the field out offers
    // none.
    unsigned remedies = NoRemedy;
};

// The Windows build carries FFmpeg in its "ffmpeg" folder.
QString ffmpeg_missing()
{
    // The qualification matters: inside this namespace, a bare this_system() is the one of
    // ytdlp_advice.h, whose enum has no Windows. The answer is asked once, when table() builds its
    // rows, and the chosen sentence then stays for the whole run.
    if (platform::this_system() == platform::System::Windows)
        return QStringLiteral("FFmpeg, qui convertit et assemble les fichiers, est introuvable : il vient avec le "
                              "programme, dans son dossier « ffmpeg » ; réinstallez le programme.");
    return QStringLiteral(
        "FFmpeg, qui convertit et assemble les fichiers, est introuvable : installez-le (sous Debian, "
        "« sudo apt install ffmpeg ») ou placez ffmpeg et ffprobe dans le dossier « ffmpeg » à côté "
        "du programme.");
}

// A row copies this text when table() is first called. That call must therefore come after this
// file's statics are built, and not from the static initialiser of another file, or the row would
// not get the text.
const QString unreadable_youtube = QStringLiteral(
    "YouTube a changé sa page, et ce yt-dlp ne sait plus la lire : un yt-dlp plus récent, avec un moteur "
    "JavaScript, le peut le plus souvent.");

// In the order they are tried: a line can hold more than one, "Video
// unavailable. The uploader has not made this video available in your
// country" is about the country, an HTTP 403 of YouTube the engine's.
const QList<Row> &table()
{
    // Built at the first call, which C++ lets several threads make at once, then kept until the
    // program ends, so the returned reference stays valid. The first fitting row wins: "Sign in to
    // confirm your age" holds both "confirm your age" and "Sign in to", and gets the age sentence
    // only because that row stands higher. Put a new row above any broader one that its lines
    // would also fit.
    static const QList<Row> rows{
        // The input.
        {Cause::Input, Scope::Any, {QStringLiteral("is not a valid URL")}, not_a_link_sentence()},
        {Cause::Input,
         Scope::Any,
         {QStringLiteral("Unsupported URL")},
         QStringLiteral("Cette page ne contient aucune vidéo ni musique que yt-dlp sache enregistrer, ou ce site lui "
                        "est inconnu : vérifiez le lien.")},
        // The machine.
        {Cause::Machine,
         Scope::Any,
         {QStringLiteral("No space left on device"), QStringLiteral("Errno 28")},
         QStringLiteral("Le disque est plein : libérez de la place, puis réessayez.")},
        {Cause::Machine,
         Scope::Any,
         {QStringLiteral("Permission denied"), QStringLiteral("Read-only file system"), QStringLiteral("Errno 13")},
         QStringLiteral("Le dossier de téléchargement n'est pas accessible en écriture : vérifiez ses droits, ou le "
                        "disque qui le porte.")},
        {Cause::Machine,
         Scope::Any,
         {QStringLiteral("File name too long"), QStringLiteral("Errno 36")},
         QStringLiteral("Le nom du fichier est trop long pour ce disque.")},
        {Cause::Machine,
         Scope::Any,
         {QStringLiteral("ffmpeg not found"), QStringLiteral("ffmpeg is not installed")},
         ffmpeg_missing()},
        {Cause::Machine,
         Scope::Any,
         {QStringLiteral("Conversion failed"), QStringLiteral("ffmpeg exited with code"),
          QStringLiteral("Postprocessing: Error")},
         QStringLiteral("FFmpeg a échoué en convertissant ou en assemblant le fichier : vérifiez qu'il est complet "
                        "(« sudo apt install ffmpeg »).")},
        // The network.
        {Cause::Network,
         Scope::Any,
         {QStringLiteral("Connection refused"), QStringLiteral("Errno 111")},
         QStringLiteral("Le serveur du site refuse la connexion : vérifiez votre connexion à Internet, ou réessayez "
                        "plus tard."),
         Later},
        {Cause::Network,
         Scope::Any,
         {QStringLiteral("Name or service not known"), QStringLiteral("Temporary failure in name resolution"),
          QStringLiteral("No address associated with hostname"), QStringLiteral("getaddrinfo failed"),
          QStringLiteral("nodename nor servname")},
         QStringLiteral("Le nom du site est introuvable : vérifiez l'adresse, et que votre connexion à Internet "
                        "fonctionne.")},
        {Cause::Network,
         Scope::Any,
         {QStringLiteral("timed out"), QStringLiteral("Read timed out")},
         QStringLiteral("Le site ne répond pas : vérifiez votre connexion à Internet, ou réessayez plus tard."),
         Later},
        {Cause::Network,
         Scope::Any,
         {QStringLiteral("Network is unreachable"), QStringLiteral("Errno 101")},
         QStringLiteral("Le réseau est inaccessible : vérifiez que votre connexion à Internet est active.")},
        {Cause::Network,
         Scope::Any,
         {QStringLiteral("Tunnel connection failed"), QStringLiteral("ProxyError"),
          QStringLiteral("407 Proxy Authentication")},
         QStringLiteral("Le proxy a refusé la connexion : vérifiez votre connexion et les réglages du proxy "
                        "(variables http_proxy et https_proxy).")},
        {Cause::Network,
         Scope::Any,
         {QStringLiteral("CERTIFICATE_VERIFY_FAILED"), QStringLiteral("SSL:"), QStringLiteral("SSLError"),
          QStringLiteral("certificate verify failed")},
         QStringLiteral("La connexion sécurisée au site a échoué, son certificat n'a pas été reconnu : vérifiez votre "
                        "connexion (un réseau d'entreprise ou un portail Wi-Fi en est souvent la cause).")},
        // YouTube's refusals.
        {Cause::YouTube,
         Scope::YouTube,
         {QStringLiteral("confirm you’re not a bot"), QStringLiteral("confirm you're not a bot")},
         QStringLiteral("YouTube demande de prouver que vous n'êtes pas un robot : trop de téléchargements sont partis "
                        "de votre connexion, ou elle passe par un VPN. Attendez un moment, ou essayez depuis une "
                        "autre connexion."),
         Session | Later},
        {Cause::YouTube,
         Scope::YouTube,
         {QStringLiteral("This content isn't available, try again later"),
          QStringLiteral("This content isn’t available, try again later"), QStringLiteral("HTTP Error 429")},
         QStringLiteral("YouTube limite pour un temps les téléchargements depuis votre connexion : réessayez dans une "
                        "heure environ."),
         Later},
        {Cause::YouTube,
         Scope::YouTube,
         {QStringLiteral("confirm your age")},
         QStringLiteral("Cette vidéo est soumise à une limite d'âge : YouTube ne la montre qu'à un compte connecté, et "
                        "ce programme n'en utilise aucun sans votre accord."),
         Session},
        {Cause::YouTube,
         Scope::YouTube,
         {QStringLiteral("Private video")},
         QStringLiteral("Cette vidéo est privée : seules les personnes que son auteur a choisies peuvent la voir."),
         Session},
        {Cause::YouTube,
         Scope::YouTube,
         {QStringLiteral("members-only"), QStringLiteral("Join this channel")},
         QStringLiteral("Cette vidéo est réservée aux membres de la chaîne : YouTube ne la montre qu'aux comptes qui "
                        "y ont souscrit."),
         Session},
        // Whatever else YouTube keeps for a signed-in account (LOGIN_REQUIRED),
        // after the refusals that say why.
        {Cause::YouTube,
         Scope::YouTube,
         {QStringLiteral("Login details are needed"), QStringLiteral("only available for registered users"),
          QStringLiteral("Sign in to")},
         QStringLiteral("YouTube ne montre ce contenu qu'à un compte connecté, et ce programme n'en utilise aucun "
                        "sans votre accord."),
         Session},
        {Cause::YouTube,
         Scope::YouTube,
         {QStringLiteral("not made this video available in your country"),
          QStringLiteral("not available in your country"), QStringLiteral("not available from your location")},
         QStringLiteral("L'auteur de cette vidéo ne la propose pas dans votre pays.")},
        {Cause::YouTube,
         Scope::YouTube,
         {QStringLiteral("live event will begin"), QStringLiteral("Premieres in"),
          QStringLiteral("Premiere will begin")},
         QStringLiteral("Cette diffusion en direct n'a pas encore commencé : réessayez une fois qu'elle aura débuté."),
         Later},
        {Cause::YouTube,
         Scope::YouTube,
         {QStringLiteral("Video unavailable"), QStringLiteral("This video is unavailable"),
          QStringLiteral("has been removed"), QStringLiteral("is no longer available")},
         QStringLiteral("Cette vidéo n'est plus disponible sur YouTube (retirée, ou son compte fermé) : vérifiez le "
                        "lien.")},
        // What a newer engine, or a JavaScript runtime, cures.
        {Cause::Engine,
         Scope::YouTube,
         {QStringLiteral("Requested format is not available")},
         QStringLiteral("YouTube n'a proposé aucun format utilisable : le plus souvent, yt-dlp est trop ancien ou n'a "
                        "pas de moteur JavaScript."),
         NewerEngine | Runtime},
        {Cause::Engine,
         Scope::YouTube,
         {QStringLiteral("Unable to extract"), QStringLiteral("Signature extraction failed"),
          QStringLiteral("nsig extraction failed"), QStringLiteral("n challenge"),
          QStringLiteral("Only images are available"), QStringLiteral("HTTP Error 403")},
         unreadable_youtube,
         NewerEngine | Runtime},
        {Cause::Engine,
         Scope::Any,
         {QStringLiteral("No supported JavaScript runtime")},
         QStringLiteral("YouTube demande désormais à yt-dlp un moteur JavaScript, et aucun n'a été trouvé."),
         Runtime},
        // A video asked of a page of sound alone, as another site's says it.
        {Cause::Input,
         Scope::OtherSites,
         {QStringLiteral("Requested format is not available")},
         QStringLiteral("Cette page n'a que du son : choisissez « Musique »."),
         NoRemedy},
        // The page.
        {Cause::Page,
         Scope::Any,
         {QStringLiteral("HTTP Error 404"), QStringLiteral("HTTP Error 410")},
         QStringLiteral("La page n'existe pas ou plus : vérifiez le lien.")},
        {Cause::Page,
         Scope::OtherSites,
         {QStringLiteral("HTTP Error 401"), QStringLiteral("HTTP Error 403")},
         QStringLiteral("Le site refuse l'accès à cette page : elle est peut-être privée, réservée à des comptes, ou "
                        "fermée à votre pays.")},
        {Cause::Page,
         Scope::OtherSites,
         {QStringLiteral("HTTP Error 429")},
         QStringLiteral("Le site limite les téléchargements depuis votre connexion : réessayez plus tard."),
         Later},
        {Cause::Page,
         Scope::Any,
         {QStringLiteral("HTTP Error 5")},
         QStringLiteral("Le site a un problème ; réessayez plus tard."),
         Later},
    };
    return rows;
} // namespace

} // namespace

bool youtube_line(const QString &line, bool youtube_job)
{
    // The extractor the engine names: "[youtube]", "[youtube:tab]"…; a line
    // that names none (a transfer's) is the job's.
    static const QRegularExpression named(QStringLiteral("^(?:ERROR|WARNING): \\[([^\\]]+)\\]"));
    // In "ERROR: [youtube:tab] PL1: ..." the captured name is "youtube:tab". Without the multiline
    // option, ^ anchors to the start of the whole text, so in an error of several lines only the
    // first can name the extractor here.
    const QRegularExpressionMatch match = named.match(line);
    // A named extractor settles the matter, even against youtube_job: "ERROR: [generic] ..."
    // counts as another site's although the job's page is YouTube's. The prefix test takes in each
    // name that starts with "youtube".
    if (match.hasMatch())
        return match.captured(1).startsWith(QLatin1String("youtube"), Qt::CaseInsensitive);
    // "ERROR: unable to download video data: HTTP Error 403" names no extractor: with youtube_job
    // set it reaches the Engine row, otherwise the Page row of other sites. The search for
    // "[youtube" still catches a tag that stands elsewhere than right after the ERROR or WARNING
    // prefix.
    return youtube_job || line.contains(QLatin1String("[youtube"));
}

// One pass over the table, ended by the first row that fits. "ERROR: [youtube] x: HTTP Error 403:
// Forbidden" sets youtube, passes the rows on input, machine, network and refusals, and stops at
// an Engine row with remedies 1 | 2 = 3. With "[generic]" instead, that row is skipped for its
// scope and the line ends at the Page row for 401 and 403, with remedies 0.
Diagnosis diagnose(const QString &line, bool youtube_job)
{
    Diagnosis diagnosis;
    // Settled before the loop because the scope test needs it. It stays in the result even when no
    // row fits, which lets a caller tell an unknown failure on YouTube from one elsewhere.
    diagnosis.youtube = youtube_line(line, youtube_job);
    for (const Row &row : table()) {
        // Rows of Scope::Any pass both halves of this test; the others must agree with the line's
        // site before their words are looked at.
        if ((row.scope == Scope::YouTube && !diagnosis.youtube)
            || (row.scope == Scope::OtherSites && diagnosis.youtube))
            continue;
        // The order of phrases within a row has no effect, since each leads to the same result;
        // only the order of the rows decides.
        for (const QString &words : row.any_of)
            if (line.contains(words, Qt::CaseInsensitive)) {
                diagnosis.cause = row.cause;
                diagnosis.sentence = row.sentence;
                diagnosis.remedies = row.remedies;
                return diagnosis;
            }
    }
    // No row fitted, as for an empty line: the cause is still Unknown, the sentence empty and the
    // remedies 0, with youtube alone filled in.
    return diagnosis;
}

QString refusal_explanation(const QString &error_text)
{
    // No youtube_job is passed, so a line that names no extractor is judged as another site's: a
    // bare "HTTP Error 403" gives the sentence about a site refusing access. A caller that knows
    // the job's page calls diagnose() itself.
    return diagnose(error_text).sentence;
}

bool account_may_help(const QString &error_text)
{
    // The mask keeps one bit, and the return makes it a bool. The bot check has 12, and 12 & 4 = 4
    // is true; a YouTube 429 has 8, and 8 & 4 = 0 is false. A line that fits no row has 0, hence
    // false.
    return diagnose(error_text).remedies & Session;
}

} // namespace engine
