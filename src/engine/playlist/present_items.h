#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace engine {

struct Settings;

// The extension of the file a job saves, as its settings make it: the
// audio extracted, the container merged into, else the format chosen, as
// the record lists it. Empty when it cannot be told ahead.
QString saved_extension(const Settings &settings, const QJsonObject &record);

// The items of a playlist of `count` still to fetch: those neither present
// nor in `passed_over`, in their order.
QList<int> items_to_fetch(int count, const QMap<int, QString> &present, const QList<int> &passed_over);

} // namespace engine
