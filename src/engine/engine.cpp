#include "engine/engine.h"

namespace engine {

DownloadError::DownloadError(QString text, QString advice, bool engine_update)
    : m_text(std::move(text)), m_advice(std::move(advice)), m_engine_update(engine_update), m_what(m_text.toUtf8())
{}

QString stopped_text()
{
    return QStringLiteral("Téléchargement interrompu.");
}

} // namespace engine
