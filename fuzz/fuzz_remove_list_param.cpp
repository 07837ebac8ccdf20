// Any text is a URL to clean: nothing may crash, and no "list" parameter
// may survive, however it was spelt with escapes.
#include "utils/download_video.h"
#include "utils/url_query.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString url = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString cleaned = remove_list_param(url);
    static const QRegularExpression query(QStringLiteral("^[^?#]*\\?([^#]*)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = query.match(cleaned);
    if (match.hasMatch()) {
        for (const QString &pair : match.captured(1).split(QLatin1Char('&'))) {
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            if (equals > 0 && url_query::form_decode(pair.left(equals)) == QLatin1String("list"))
                std::abort();
        }
    }
    return 0;
}
