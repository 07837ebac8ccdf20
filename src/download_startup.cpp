// Start-up: the process's environment and Qt's own texts, before any window.
#include "download.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Prepares what the process needs before its first window: a PATH led by a given folder, the
// helper script's path and Qt's French texts. prepend_to_path() must run before a child starts,
// since a child inherits the PATH of that moment.
QString ffmpeg_folder(const QString &base_folder)
{
    return QDir::toNativeSeparators(QDir(base_folder).filePath(QStringLiteral("ffmpeg")));
}

QByteArray prefixed_path(const QString &folder, const std::optional<QByteArray> &previous)
{
    // On Unix, "/opt/app/ffmpeg" before "/usr/bin" gives "/opt/app/ffmpeg:/usr/bin"; the previous
    // bytes are kept as they are, never decoded.
    return QFile::encodeName(folder) + QFile::encodeName(QString(QDir::listSeparator()))
        + previous.value_or(QByteArray());
}

void prepend_to_path(const QString &folder)
{
    std::optional<QByteArray> previous;
    if (qEnvironmentVariableIsSet("PATH"))
        previous = qgetenv("PATH");
    qputenv("PATH", prefixed_path(folder, previous));
}

QString engine_helper_script(const QString &base_folder)
{
    const QDir base(base_folder);
    // The first that exists wins; cleanPath() then folds "/usr/bin/../share" into "/usr/share".
    for (const QString &candidate : {base.filePath(QStringLiteral("ytdlp_helper.py")),
                                     base.filePath(QStringLiteral("../share/telechargeur/ytdlp_helper.py"))})
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    return {};
}

void install_qt_translations(QCoreApplication &application)
{
    // Owned by the application, because an installed translator must outlive the use of its texts.
    auto *translator = new QTranslator(&application);
    if (translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
