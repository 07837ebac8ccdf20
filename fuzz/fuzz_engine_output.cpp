// yt-dlp's output, however broken: progress lines, partial and very long
// lines, invalid UTF-8, "already downloaded" and error lines, split at any
// byte. Nothing may crash, and what is kept stays bounded, nor when the
// user is told what it means.
#include "engine/ytdlp/ytdlp_advice.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "platform/child_process.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks where the stream is cut into reads, the second
    // which output it is.
    const size_t step = size_t(data[0]) + 1;
    const bool standard_error = data[1] & 1;
    const bool helper = data[1] & 2;
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    std::atomic<bool> stop{false};
    int records = 0;
    const std::vector<engine::ProgressCallback> hooks{[&](const QJsonObject &) { ++records; }};
    // The word alone stands for the token, which is drawn anew at every run.
    engine::detail::OutputReader reader(&hooks, stop, QByteArray(engine::progress_prefix) + ' ');
    if (helper)
        reader.read_helper_steps();
    // Short lines, so that cutting them is fuzzed too.
    const qsizetype longest = standard_error ? platform::max_error_line_length : 4096;
    platform::LineSplitter splitter(longest);
    const auto handle = [&](const QByteArray &line) {
        if (line.size() > longest)
            std::abort();
        if (standard_error)
            reader.on_stderr_line(line);
        else
            reader.on_stdout_line(line);
    };
    for (qsizetype at = 0; at < stream.size(); at += qsizetype(step))
        splitter.feed(stream.mid(at, qsizetype(step)), handle);
    splitter.finish(handle);

    reader.outcome.exit_code = 1;
    const std::optional<engine::DownloadError> error = engine::detail::failure_of(reader.outcome);
    if (!error || error->text().isEmpty() || reader.outcome.error_lines.size() > 50)
        std::abort();
    // What the user is told of it, whatever it says.
    engine::error_advice(error->text(), {QString::fromUtf8(stream.left(20)), reader.outcome.runtime_missing},
                         engine::System::Debian12);
    return 0;
}
