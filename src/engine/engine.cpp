/*
 * Builds what engines and their callers share (the failure, the two progress records of ours, the
 * French sentences) and tells whether a text can go to the engine as a link.
 */
#include "engine/engine.h"

#include <QRegularExpression>

namespace engine {

// m_what is declared after m_text, so it is encoded from the text already moved in; it owns the
// bytes what() points to, which last as long as the exception.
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

bool is_link(const QString &text)
{
    // As yt-dlp takes them: an address, spaces in its path included; a
    // site's name before a path ("youtu.be/…"); a search prefix; an
    // 11-character YouTube id.
    static const QRegularExpression address(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://\\S"));
    static const QRegularExpression word(
        QStringLiteral("^(?:[A-Za-z][A-Za-z0-9+.-]*:\\S|//\\S|[^\\s/.]+\\.[^\\s/.]|[0-9A-Za-z_-]{11}$)"));
    const QString trimmed = text.trimmed();
    if (address.match(trimmed).hasMatch())
        return true;
    for (const QChar c : trimmed)
        if (c.isSpace())
            return false;
    return word.match(trimmed).hasMatch();
}

QString not_a_link_sentence()
{
    return QStringLiteral("Ce texte n'est pas un lien : collez l'adresse complète de la page, qui commence par "
                          "« https:// ».");
}

} // namespace engine
