#include "engine/playlist/present_items.h"

#include "engine/engine.h"

#include <QJsonArray>
#include <QSet>

namespace engine {

QString saved_extension(const Settings &settings, const QJsonObject &record)
{
    if (settings.extract_audio)
        return settings.extract_audio->codec;
    if (!settings.merge_output_format.isEmpty())
        return settings.merge_output_format;
    // A format named by its id alone is saved as it is.
    for (const QJsonValue &value : record.value(QLatin1String("formats")).toArray()) {
        const QJsonObject format = value.toObject();
        if (format.value(QLatin1String("format_id")).toString() == settings.format)
            return format.value(QLatin1String("ext")).toString();
    }
    return {};
}

QList<int> items_to_fetch(int count, const QMap<int, QString> &present, const QList<int> &passed_over)
{
    // Looked up once per item: a playlist of thousands stays linear.
    const QSet<int> skipped(passed_over.begin(), passed_over.end());
    QList<int> left;
    for (int index = 1; index <= count; ++index)
        if (!present.contains(index) && !skipped.contains(index))
            left << index;
    return left;
}

} // namespace engine
