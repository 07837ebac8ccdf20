// What a release server hands back before anything is checked: sums lists,
// armored keys and `deno --version` answers, however broken. Nothing may
// crash, and whatever sum comes out is one the list really gives.
#include "engine_install/release_files.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the name looked for and whether a lone sum counts.
    static const char *const names[] = {"yt-dlp", "deno-x86_64-unknown-linux-gnu.zip", "", " "};
    const QString name = QString::fromLatin1(names[data[0] & 3]);
    const bool lone = data[0] & 4;
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    if (const std::optional<QByteArray> sum = engine_install::listed_sum(text, name, lone)) {
        if (sum->size() != 64 || *sum != sum->toLower() || !text.toLower().contains(*sum))
            std::abort();
    }
    if (const std::optional<QByteArray> key = engine_install::dearmor(text))
        if (key->isEmpty())
            std::abort();
    // A version is read from a first line that says "deno X.Y.Z", blanks
    // around it (a carriage return) aside.
    const QString version = engine_install::deno_version(text);
    if (!version.isEmpty() && !text.left(text.indexOf('\n')).trimmed().startsWith("deno "))
        std::abort();
    engine_install::deno_supported(version);
    return 0;
}
