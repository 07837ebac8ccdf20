/*
 * Builds the failure that the engine throws, the two progress records told apart by their "status"
 * value, and the fixed text of a stop.
 */
#include "engine/engine.h"

namespace engine {

// m_what is made from m_text, since `text` is already moved from; this needs m_text declared
// before m_what. Keeping the bytes lets what() return a pointer that lives as long as the
// exception.
DownloadError::DownloadError(QString text, QString advice, Remedies remedies, QString cause)
    : m_text(std::move(text)), m_cause(std::move(cause)), m_advice(std::move(advice)), m_remedies(remedies),
      m_what(m_text.toUtf8())
{}

QJsonObject item_record(int index, int count)
{
    return {{QStringLiteral("status"), QStringLiteral("item")},
            {QStringLiteral("index"), index},
            {QStringLiteral("count"), count}};
}

QJsonObject pause_record(qint64 milliseconds_left)
{
    return {{QStringLiteral("status"), QStringLiteral("pause")}, {QStringLiteral("left_ms"), milliseconds_left}};
}

QString stopped_text()
{
    return QStringLiteral("Téléchargement interrompu.");
}

} // namespace engine
