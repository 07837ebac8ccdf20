/*
 * Finds which items of a list are in a folder already, so that only the others need fetching.
 * saved_extension() tells what extension the settings lead to, items_present() looks for each
 * title with such an extension, and items_to_fetch() takes the resulting map and lists the numbers
 * left. Items are numbered from 1 throughout.
 */
#include "engine/files/present_items.h"

#include "engine/engine.h"
#include "engine/files/download_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>

namespace engine {

QString saved_extension(const Settings &settings, const QJsonObject &record)
{
    // Audio extraction comes before the merge format, and both before the record's own formats.
    // When none of them tells, the result is empty, and items_present() then finds nothing.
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

QMap<int, QString> items_present(const QStringList &names, const QString &folder, const QString &extension)
{
    QMap<int, QString> present;
    if (folder.isEmpty() || extension.isEmpty())
        return present;
    QHash<QString, int> seen;
    for (int index = 1; index <= names.size(); ++index) {
        const QString &name = names.at(index - 1);
        if (name.isEmpty())
            continue;
        const QString file_name = name + QLatin1Char('.') + extension;
        // The k-th item of a title is saved as "TITLE (k).EXT" by a job
        // that saves them together: that file is the item's when there.
        if (const int occurrence = ++seen[name]; occurrence > 1) {
            // With the names A, B, A and "mp3", item 3 is looked for as "A (2).mp3" first, then as
            // plain "A.mp3".
            const QString numbered = QDir(folder).filePath(numbered_name(file_name, occurrence));
            if (QFileInfo(numbered).isFile()) {
                present.insert(index, numbered);
                continue;
            }
        }
        const QString file = QDir(folder).filePath(file_name);
        if (QFileInfo(file).isFile())
            present.insert(index, file);
    }
    return present;
}

QList<int> items_to_fetch(int count, const QMap<int, QString> &present, const QList<int> &passed_over)
{
    // With a count of 4, item 2 present and item 3 passed over, this gives 1 and 4.
    QList<int> left;
    for (int index = 1; index <= count; ++index)
        if (!present.contains(index) && !passed_over.contains(index))
            left << index;
    return left;
}

} // namespace engine
