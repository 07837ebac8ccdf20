#include "engine/engine.h"

namespace engine {

DownloadError::DownloadError(QString text, QString advice, Remedies remedies, QString cause)
    : m_text(std::move(text)), m_cause(std::move(cause)), m_advice(std::move(advice)), m_remedies(remedies),
      m_what(m_text.toUtf8())
{}

QString stopped_text()
{
    return QStringLiteral("Téléchargement interrompu.");
}

} // namespace engine
