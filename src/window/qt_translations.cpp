/*
 * Installs Qt's French translator, owned by the application, or deletes it when loading fails.
 */
#include "window/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void install_qt_translations(QCoreApplication &application)
{
    auto *translator = new QTranslator(&application);
    // The locale also matches catalogues named by language alone, such as qtbase_fr.
    if (translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
