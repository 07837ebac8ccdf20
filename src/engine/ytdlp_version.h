#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace engine {

// yt-dlp's version is its release date, "2023.03.04"; nightly and patch
// releases add a number after it.
std::optional<QDate> release_date(const QString &version);

// One paragraph for the user when the yt-dlp that failed is older than 90
// days: YouTube changes often, and an old engine is the usual cause. Empty
// when the engine is recent or its version cannot be read.
QString update_advice(const QString &version, const QDate &today = QDate::currentDate());

} // namespace engine
