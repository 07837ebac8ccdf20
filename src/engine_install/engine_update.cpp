#include "engine_install/engine_update.h"

#include "engine/ytdlp_version.h"
#include "engine_install/release_files.h"
#include "platform/file_moves.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace engine_install {
namespace {

const QString yt_dlp_name = QStringLiteral("yt-dlp");
const QString sums_name = QStringLiteral("SHA2-256SUMS");
const QString signature_name = QStringLiteral("SHA2-256SUMS.sig");
const QString deno_name = QStringLiteral("deno");
const QString deno_archive_name = QStringLiteral("deno-x86_64-unknown-linux-gnu.zip");
const QString deno_sum_name = QStringLiteral("deno-x86_64-unknown-linux-gnu.zip.sha256sum");
// What the folder keeps of the Deno archive it unpacked: its sum, to know
// whether a release is new without fetching it.
const QString deno_record_name = QStringLiteral("deno.sha256sum");

constexpr qint64 small_file_limit = 1 << 20;
constexpr qint64 yt_dlp_limit = qint64(128) << 20;
constexpr qint64 deno_archive_limit = qint64(512) << 20;
constexpr int version_timeout_ms = 30000;

// rwxr-xr-x, as a program installed for one user has.
constexpr QFileDevice::Permissions executable_permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// A step refused or failed: the whole update ends there.
struct Refusal
{
    QString reason;
};

QString stopped_reason()
{
    return QStringLiteral("mise à jour interrompue.");
}

QByteArray file_sum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QString network_reason(const QNetworkReply &reply, const QString &name)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    switch (reply.error()) {
    case QNetworkReply::ContentNotFoundError:
        return QStringLiteral("le serveur des versions n'a pas de fichier « %1 » (erreur HTTP %2).").arg(name).arg(status);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("le serveur des versions refuse la connexion (%1).").arg(reply.url().host());
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("le serveur des versions (%1) est introuvable : vérifiez la connexion à Internet.")
            .arg(reply.url().host());
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return QStringLiteral("le serveur des versions ne répond plus (pendant le téléchargement de « %1 »).").arg(name);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("le serveur des versions a coupé la connexion pendant le téléchargement de « %1 ».")
            .arg(name);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("la connexion sécurisée au serveur des versions a échoué : %1.").arg(reply.errorString());
    default:
        break;
    }
    if (status != 0)
        return QStringLiteral("le serveur des versions a refusé « %1 » (erreur HTTP %2).").arg(name).arg(status);
    return QStringLiteral("échec du téléchargement de « %1 » : %2.").arg(name, reply.errorString());
}

} // namespace

EngineUpdate::EngineUpdate(Releases releases, QString folder, QObject *parent)
    : QObject(parent), m_releases(std::move(releases)), m_folder(std::move(folder))
{}

EngineUpdate::~EngineUpdate()
{
    discard_staged();
}

QString EngineUpdate::error_prefix()
{
    return QStringLiteral("Échec de l'installation du moteur : ");
}

void EngineUpdate::request_stop()
{
    m_stop = true;
}

QString EngineUpdate::versions() const
{
    return QStringLiteral("yt-dlp %1 et Deno %2").arg(m_yt_dlp_version, m_deno_version);
}

void EngineUpdate::run()
{
    QString reason;
    {
        QNetworkAccessManager network;
        m_network = &network;
        try {
            steps();
        } catch (const Refusal &refusal) {
            reason = refusal.reason;
        }
        m_network = nullptr;
    }
    if (!reason.isEmpty())
        discard_staged();
    emit finished(reason, reason.isEmpty());
}

void EngineUpdate::steps()
{
    const QDir folder(m_folder);
    if (!QDir().mkpath(m_folder))
        throw Refusal{QStringLiteral("impossible de créer le dossier %1.").arg(QDir::toNativeSeparators(m_folder))};
    take_lock();

    emit update_status(QStringLiteral("Recherche de la dernière version du moteur..."));
    emit progress_changed(0);
    QFile key_file(m_releases.key_file);
    if (m_releases.key_file.isEmpty() || !key_file.open(QIODevice::ReadOnly))
        throw Refusal{QStringLiteral("la clé de publication de yt-dlp, qui accompagne ce programme, est introuvable.")};
    const QByteArray key = key_file.read(small_file_limit);

    const QByteArray sums = fetch_small(m_releases.yt_dlp.resolved(QUrl(sums_name)), sums_name);
    const QByteArray signature = fetch_small(m_releases.yt_dlp.resolved(QUrl(signature_name)), signature_name);
    const QString bad_signature = verify_signature(sums, signature, key);
    if (!bad_signature.isEmpty())
        throw Refusal{bad_signature};
    const std::optional<QByteArray> yt_dlp_sum = engine_install::listed_sum(sums, yt_dlp_name);
    if (!yt_dlp_sum)
        throw Refusal{QStringLiteral("les sommes de contrôle signées de yt-dlp ne donnent pas celle du fichier « %1 ».")
                          .arg(yt_dlp_name)};
    const std::optional<QByteArray> deno_sum = engine_install::listed_sum(
        fetch_small(m_releases.deno.resolved(QUrl(deno_sum_name)), deno_sum_name), deno_archive_name, true);
    if (!deno_sum)
        throw Refusal{QStringLiteral("la somme de contrôle publiée de Deno est illisible.")};

    // What the folder holds already is fetched again only when it changed.
    const QString yt_dlp_path = folder.filePath(yt_dlp_name);
    const QString deno_path = folder.filePath(deno_name);
    const bool new_yt_dlp = file_sum(yt_dlp_path) != *yt_dlp_sum;
    QFile record(folder.filePath(deno_record_name));
    const bool new_deno = !QFileInfo(deno_path).isExecutable() || !record.open(QIODevice::ReadOnly)
        || listed_sum(record.read(small_file_limit), deno_archive_name) != *deno_sum;
    record.close();

    // Deno's archive is some fifteen times yt-dlp's size.
    const int split = new_yt_dlp && new_deno ? 7 : new_yt_dlp ? 95 : 0;
    m_yt_dlp_version = new_yt_dlp ? stage_yt_dlp(*yt_dlp_sum, 2, split)
                                  : QString::fromUtf8(version_output(yt_dlp_path)).trimmed();
    if (new_deno) {
        m_deno_sum = *deno_sum;
        m_deno_version = stage_deno(*deno_sum, split, 97);
    } else {
        m_deno_version = deno_version(version_output(deno_path));
    }
    emit progress_changed(100);
}

void EngineUpdate::take_lock()
{
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(QStringLiteral(".verrou")));
    // An update may take minutes: only a lock whose process is gone is stale.
    m_lock->setStaleLockTime(0);
    bool said = false;
    while (!m_lock->tryLock(100)) {
        if (m_lock->error() != QLockFile::LockFailedError)
            throw Refusal{QStringLiteral("impossible de réserver le dossier %1.").arg(QDir::toNativeSeparators(m_folder))};
        if (m_stop)
            throw Refusal{stopped_reason()};
        if (!said) {
            emit update_status(QStringLiteral("Une autre fenêtre met le moteur à jour : en attente..."));
            said = true;
        }
    }
}

QByteArray EngineUpdate::fetch_small(const QUrl &url, const QString &name)
{
    QByteArray content;
    QCryptographicHash unused(QCryptographicHash::Sha256);
    fetch(url, name, nullptr, &content, unused, small_file_limit, -1, -1);
    return content;
}

void EngineUpdate::fetch(const QUrl &url, const QString &name, QIODevice *file, QByteArray *memory,
                         QCryptographicHash &hash, qint64 max_size, int from, int to)
{
    if (m_stop)
        throw Refusal{stopped_reason()};
    QNetworkRequest request(url);
    // Qt's default, said aloud: redirects are followed, never from HTTPS to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    request.setTransferTimeout(std::chrono::milliseconds(m_releases.stall_ms));
#else
    request.setTransferTimeout(m_releases.stall_ms);
#endif
    const std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    qint64 received = 0;
    QString write_error;
    bool too_big = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > max_size) {
            too_big = true;
            reply->abort();
            return;
        }
        hash.addData(chunk);
        if (memory)
            memory->append(chunk);
        else if (file->write(chunk) != chunk.size()) {
            // Qt has no words of its own for a full disk.
            write_error = QStorageInfo(m_folder).bytesAvailable() < chunk.size()
                ? QStringLiteral("le disque est plein")
                : file->errorString();
            reply->abort();
        }
    });
    if (from >= 0)
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [&](qint64 got, qint64 total) {
            if (total > 0)
                emit progress_changed(from + int((to - from) * qMin(got, total) / total));
        });
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, reply.get(), [&] {
        if (m_stop)
            reply->abort();
    });
    poll.start(50);
    if (!reply->isFinished())
        loop.exec();
    if (m_stop)
        throw Refusal{stopped_reason()};
    if (!write_error.isEmpty())
        throw Refusal{write_failure(write_error)};
    if (too_big)
        throw Refusal{QStringLiteral("le fichier « %1 » du serveur des versions est anormalement gros.").arg(name)};
    if (reply->error() != QNetworkReply::NoError)
        throw Refusal{network_reason(*reply, name)};
    // A connection closed early can pass for the end of the body.
    bool length_given = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&length_given);
    if (length_given && received < length)
        throw Refusal{QStringLiteral("le serveur des versions a coupé la connexion pendant le téléchargement de « %1 ».")
                          .arg(name)};
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (url.scheme().startsWith(QLatin1String("http")) && status != 200)
        throw Refusal{QStringLiteral("le serveur des versions a refusé « %1 » (réponse HTTP %2).").arg(name).arg(status)};
}

QString EngineUpdate::write_failure(const QString &why) const
{
    return QStringLiteral("impossible d'écrire dans le dossier %1 : %2.").arg(QDir::toNativeSeparators(m_folder), why);
}

QString EngineUpdate::new_temporary(const QString &name) const
{
    // Beside the file it replaces, so that the rename is atomic.
    QTemporaryFile file(QDir(m_folder).filePath(QStringLiteral(".%1-XXXXXX").arg(name)));
    file.setAutoRemove(false);
    if (!file.open())
        throw Refusal{write_failure(file.errorString())};
    return file.fileName();
}

QByteArray EngineUpdate::fetch_to_file(const QUrl &url, const QString &name, const QString &path, qint64 max_size,
                                       int from, int to)
{
    // Unbuffered: a full disk is then told by the write that meets it.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Refusal{write_failure(file.errorString())};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    fetch(url, name, &file, nullptr, hash, max_size, from, to);
    if (!file.flush())
        throw Refusal{write_failure(file.errorString())};
    return hash.result().toHex();
}

QString EngineUpdate::stage_yt_dlp(const QByteArray &sum, int from, int to)
{
    emit update_status(QStringLiteral("Téléchargement de yt-dlp..."));
    m_staged_yt_dlp = new_temporary(yt_dlp_name);
    if (fetch_to_file(m_releases.yt_dlp.resolved(QUrl(yt_dlp_name)), yt_dlp_name, m_staged_yt_dlp, yt_dlp_limit, from,
                      to)
        != sum)
        throw Refusal{QStringLiteral("le fichier yt-dlp reçu ne correspond pas à la somme de contrôle signée : il a été "
                                     "altéré ou tronqué.")};

    emit update_status(QStringLiteral("Vérification de yt-dlp..."));
    QFile::setPermissions(m_staged_yt_dlp, executable_permissions);
    const QString version = QString::fromUtf8(version_output(m_staged_yt_dlp)).trimmed();
    const std::optional<QDate> date = engine::release_date(version);
    if (!date)
        throw Refusal{QStringLiteral("le yt-dlp reçu ne démarre pas (il demande Python 3.10 ou plus récent).")};
    // The engine it replaces: the folder's own, else the one PATH finds.
    QString replaced = QDir(m_folder).filePath(yt_dlp_name);
    if (!QFileInfo(replaced).isExecutable())
        replaced = QStandardPaths::findExecutable(yt_dlp_name);
    if (!replaced.isEmpty()) {
        // Read by the job that failed, most often: no second start.
        const engine::EngineIdentity identity = engine::identify(replaced);
        const std::optional<QString> known = engine::known_version(identity);
        const QString old_version = known ? *known : QString::fromUtf8(version_output(replaced)).trimmed();
        const std::optional<QDate> old_date = engine::release_date(old_version);
        if (old_date && *date < *old_date)
            throw Refusal{QStringLiteral("le yt-dlp reçu (%1) est plus ancien que celui qu'il remplacerait (%2).")
                              .arg(version, old_version)};
    }
    return version;
}

QString EngineUpdate::stage_deno(const QByteArray &sum, int from, int to)
{
    emit update_status(QStringLiteral("Téléchargement de Deno..."));
    const QString archive_path = new_temporary(deno_archive_name);
    const auto remove_archive = qScopeGuard([&] { QFile::remove(archive_path); });
    if (fetch_to_file(m_releases.deno.resolved(QUrl(deno_archive_name)), deno_archive_name, archive_path,
                      deno_archive_limit, from, to)
        != sum)
        throw Refusal{QStringLiteral("l'archive de Deno reçue ne correspond pas à sa somme de contrôle publiée : elle a "
                                     "été altérée ou tronquée.")};

    emit update_status(QStringLiteral("Vérification de Deno..."));
    m_staged_deno = new_temporary(deno_name);
    const QString unpacked = unpack_entry(archive_path, deno_name.toUtf8(), m_staged_deno);
    QFile::remove(archive_path);
    if (!unpacked.isEmpty())
        throw Refusal{unpacked};
    QFile::setPermissions(m_staged_deno, executable_permissions);
    const QString version = deno_version(version_output(m_staged_deno));
    if (!deno_supported(version))
        throw Refusal{version.isEmpty()
                          ? QStringLiteral("le Deno reçu ne démarre pas.")
                          : QStringLiteral("le Deno reçu (%1) est trop ancien pour yt-dlp, qui demande 2.3.0 ou plus "
                                           "récent.")
                                .arg(version)};
    return version;
}

QByteArray EngineUpdate::version_output(const QString &program) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, {QStringLiteral("--version")}, QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return {};
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(100)) {
        if (m_stop || clock.elapsed() > version_timeout_ms) {
            process.kill();
            process.waitForFinished();
            if (m_stop)
                throw Refusal{stopped_reason()};
            return {};
        }
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput().left(4096);
}

QString EngineUpdate::install()
{
    const QDir folder(m_folder);
    QString reason;
    const auto put = [&](QString &staged, const QString &name) {
        if (staged.isEmpty() || !reason.isEmpty())
            return;
        if (!rename_over(staged, folder.filePath(name)))
            reason = QStringLiteral("impossible de remplacer %1.").arg(QDir::toNativeSeparators(folder.filePath(name)));
        else
            staged.clear();
    };
    put(m_staged_deno, deno_name);
    if (reason.isEmpty() && !m_deno_sum.isEmpty()) {
        QSaveFile record(folder.filePath(deno_record_name));
        if (record.open(QIODevice::WriteOnly))
            record.write(m_deno_sum + "  " + deno_archive_name.toUtf8() + '\n');
        record.commit();
    }
    put(m_staged_yt_dlp, yt_dlp_name);
    if (reason.isEmpty())
        note_check(m_folder);
    discard_staged();
    return reason;
}

void EngineUpdate::discard_staged()
{
    for (QString *staged : {&m_staged_yt_dlp, &m_staged_deno}) {
        if (!staged->isEmpty())
            QFile::remove(*staged);
        staged->clear();
    }
    m_lock.reset();
}

} // namespace engine_install
