// A stand-in for yt-dlp that shows on demand the faults the real one cannot
// be made to show. The URL chooses the behaviour: "fake://crash" and so on.
// It honours the progress template it is given, as yt-dlp does.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::string prefix = "";

void progress(long downloaded, long total, const char *status = "downloading")
{
    std::printf("%s{\"status\": \"%s\", \"downloaded_bytes\": %ld, \"total_bytes\": %ld}\n", prefix.c_str(), status,
                downloaded, total);
    std::fflush(stdout);
}

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// The words of an options file in single quotes, as the engine writes them.
std::vector<std::string> quoted_words(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                word += c;
        } else if (c == '\'') {
            quoted = in_word = true;
        } else if (c == '"' && i + 2 < text.size() && text[i + 2] == '"') {
            word += text[i + 1]; // "'" inside a quoted word
            i += 2;
        } else if (c == '#' && !in_word) {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == ' ' || c == '\n') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

std::string read_all(std::FILE *file)
{
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    return text;
}

// Appends "WHAT PID" to the file FAKE_YTDLP_LOG names, if any.
void log_event(const char *what)
{
    if (const char *log = std::getenv("FAKE_YTDLP_LOG")) {
        if (std::FILE *file = std::fopen(log, "a")) {
            std::fprintf(file, "%s %d\n", what, int(getpid()));
            std::fclose(file);
        }
    }
}

// "%XX" escapes decoded, for texts carried in a URL.
std::string percent_decoded(const std::string &text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

namespace {

// What the URL asks of this run ("fake://NAME").
enum class Mode {
    Ok, // an ordinary item
    Saves, // the same, its file written where the job's paths say ("fake.mp3", or ".mp4")
    // "converts?TITLE": a sound (and a picture, for a video) made here, then
    // converted to MP3, or merged into an MP4 with AAC, by the ffmpeg that
    // PATH finds, as yt-dlp does; named by TITLE after the metadata's
    // replacements ("fake" without one)
    Converts,
    Fail, // "fail?TEXT": TEXT, percent-encoded, on standard error, and a failure
    RuntimeMissing, // a current engine on YouTube without a runtime: formats go missing
    InspectGarbage, // an inspection that prints no JSON
    InspectFail, // an inspection refused by YouTube's bot check
    Crash,
    Hang, // deaf to SIGINT, with a helper of its own
    Garbage, // an unreadable progress line, then never ends
    Partial, // a record cut into pieces
    HugeStderr,
    HugeError, // one error line of 2 MiB
    Stall, // at 100 %, then silent and idle for ever, as FFmpeg reading a console
    Busy, // at 100 %, then 5 s of work saying nothing, as a long conversion; then done
    Traceback,
    ReportUpstream,
    Exit3,
    CrashLeavingChild, // a crash, its helper left running
    Exit3LeavingChild, // an exit of 3, its helper left running
    Where, // its own file's path on standard output
    Unknown,
};

const struct
{
    const char *name;
    Mode mode;
} modes[] = {
    {"ok", Mode::Ok},
    {"saves", Mode::Saves},
    {"runtime-missing", Mode::RuntimeMissing},
    {"inspect-garbage", Mode::InspectGarbage},
    {"inspect-fail", Mode::InspectFail},
    {"crash", Mode::Crash},
    {"hang", Mode::Hang},
    {"garbage", Mode::Garbage},
    {"partial", Mode::Partial},
    {"huge-stderr", Mode::HugeStderr},
    {"huge-error", Mode::HugeError},
    {"stall", Mode::Stall},
    {"busy", Mode::Busy},
    {"traceback", Mode::Traceback},
    {"report-upstream", Mode::ReportUpstream},
    {"exit3", Mode::Exit3},
    {"crash-leaving-child", Mode::CrashLeavingChild},
    {"exit3-leaving-child", Mode::Exit3LeavingChild},
    {"where", Mode::Where},
};

Mode mode_named(const std::string &name)
{
    if (name.rfind("fail?", 0) == 0)
        return Mode::Fail;
    if (name == "converts" || name.rfind("converts?", 0) == 0)
        return Mode::Converts;
    for (const auto &known : modes)
        if (name == known.name)
            return known.mode;
    return Mode::Unknown;
}

struct Run
{
    std::string saved; // where the Saves mode writes its file
    bool inspect;
    std::string url;
    const char *version;
    std::string name;
};

// What a mode does before the inspection or the download proper: an exit
// status, or -1 to go on.
int before_anything(Mode mode, const Run &run)
{
    switch (mode) {
    case Mode::Fail:
        if (run.inspect)
            std::puts("null");
        std::fputs((percent_decoded(run.name.substr(5)) + "\n").c_str(), stderr);
        return 1;
    case Mode::RuntimeMissing:
        if (run.inspect) {
            std::fputs("WARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by "
                       "default; to use another runtime add  --js-runtimes RUNTIME[:PATH]  to your command/config.\n",
                       stderr);
            return -1;
        }
        std::fputs("ERROR: [youtube] dQw4w9WgXcQ: Requested format is not available. Use --list-formats for a "
                   "list of available formats\n",
                   stderr);
        return 1;
    default:
        return -1;
    }
}

int inspection(Mode mode, const Run &run)
{
    switch (mode) {
    case Mode::InspectGarbage:
        std::puts("this is not json");
        return 0;
    case Mode::InspectFail:
        std::puts("null");
        std::fputs("ERROR: [youtube] abc: Sign in to confirm you're not a bot\n", stderr);
        return 1;
    default:
        std::printf(
            "{\"title\": \"fake\", \"webpage_url\": \"%s\", \"_version\": {\"version\": \"%s\"}, "
            "\"formats\": [{\"format_id\": \"a320\", \"ext\": \"mp3\", \"abr\": 320.0, \"vcodec\": \"none\"}]}\n",
            run.url.c_str(), run.version ? run.version : "");
        return 0;
    }
}

// A second of a 440 Hz tone as 16-bit mono WAV.
bool write_tone(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const int rate = 22050;
    const int samples = rate;
    const auto put32 = [file](unsigned value) {
        for (int i = 0; i < 4; ++i)
            std::fputc(int((value >> (8 * i)) & 0xff), file);
    };
    const auto put16 = [file](unsigned value) {
        std::fputc(int(value & 0xff), file);
        std::fputc(int((value >> 8) & 0xff), file);
    };
    std::fputs("RIFF", file);
    put32(36 + samples * 2);
    std::fputs("WAVEfmt ", file);
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    std::fputs("data", file);
    put32(samples * 2);
    for (int i = 0; i < samples; ++i)
        put16(unsigned(int(8000 * ((i * 440 * 2 / rate) % 2 ? 1 : -1))) & 0xffff);
    return std::fclose(file) == 0;
}

// 25 grey frames of 64 by 48 as raw YUV 4:2:0.
bool write_picture(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const std::string frame(64 * 48 * 3 / 2, char(128));
    for (int i = 0; i < 25; ++i)
        std::fwrite(frame.data(), 1, frame.size(), file);
    return std::fclose(file) == 0;
}

// What the Converts mode saves: `run.saved`, by FFmpeg from what it makes.
int convert(const std::string &saved, bool video)
{
    const std::string tone = saved + ".tone.wav";
    const std::string picture = saved + ".picture.yuv";
    if (!write_tone(tone) || (video && !write_picture(picture))) {
        std::fprintf(stderr, "ERROR: unable to write beside %s\n", saved.c_str());
        return 1;
    }
    std::string command = "ffmpeg -nostdin -v error -y ";
    if (video)
        command += "-f rawvideo -pix_fmt yuv420p -s 64x48 -r 25 -i \"" + picture + "\" ";
    command += "-i \"" + tone + "\" ";
    command += video ? "-c:v mpeg4 -c:a aac -b:a 192k -movflags +faststart " : "-c:a libmp3lame -b:a 320k ";
    command += "\"" + saved + "\"";
#ifdef _WIN32
    // cmd.exe takes the whole line within one more pair of quotes.
    command = "\"" + command + "\"";
#endif
    const int status = std::system(command.c_str());
    std::remove(tone.c_str());
    std::remove(picture.c_str());
    if (status != 0) {
        std::fprintf(stderr, "ERROR: Postprocessing: ffmpeg exited with code %d\n", status);
        return 1;
    }
    return 0;
}

[[noreturn]] void forever()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// A child of its own that waits for ever, as FFmpeg under a hung yt-dlp.
void start_grandchild()
{
#ifdef _WIN32
    // Itself again: it inherits the job object the program put this one in.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --fake-grandchild";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
#else
    if (fork() == 0) {
        std::signal(SIGINT, SIG_IGN);
        forever();
    }
#endif
}

int download(Mode mode, const Run &run)
{
    switch (mode) {
    case Mode::Ok:
    case Mode::RuntimeMissing:
        progress(50, 100);
        progress(100, 100);
        progress(100, 100, "finished");
        return 0;
    case Mode::Converts:
        progress(50, 100);
        progress(100, 100, "finished");
        std::filesystem::create_directories(std::filesystem::path(run.saved).parent_path());
        return convert(run.saved, run.saved.size() > 4 && run.saved.compare(run.saved.size() - 4, 4, ".mp4") == 0);
    case Mode::Saves:
        progress(50, 100);
        progress(100, 100, "finished");
        std::filesystem::create_directories(std::filesystem::path(run.saved).parent_path());
        if (std::FILE *file = std::fopen(run.saved.c_str(), "wb")) {
            std::fputs("ID3 fake", file);
            std::fclose(file);
            return 0;
        }
        std::fprintf(stderr, "ERROR: unable to write %s\n", run.saved.c_str());
        return 1;
    case Mode::Exit3LeavingChild:
        start_grandchild();
        return 3;
    case Mode::CrashLeavingChild:
        start_grandchild();
        [[fallthrough]];
    case Mode::Crash:
        progress(10, 100);
#ifdef _WIN32
        // What a parent sees of a crash there: an end with the fault's code.
        // (raise() exits with 3, and Wine 10 hands a real fault to its
        // debugger, which ends the process with 1.)
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), EXCEPTION_ACCESS_VIOLATION);
#else
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
#endif
        return 1;
    case Mode::Hang:
        // Only a kill of the whole group ends both.
        std::signal(SIGINT, SIG_IGN);
        progress(10, 100);
        start_grandchild();
        forever();
    case Mode::Garbage:
        progress(10, 100);
        std::printf("%s{\"status\": \"downloading\", oops\n", prefix.c_str());
        std::fflush(stdout);
        // Never ends by itself: a run that ends was not waiting for it.
        forever();
    case Mode::Partial: {
        // One record cut into pieces, then a last line without a line break.
        const std::string line
            = prefix + "{\"status\": \"downloading\", \"downloaded_bytes\": 29, \"total_bytes\": 100}\n";
        for (size_t at = 0; at < line.size(); at += 7) {
            std::fwrite(line.data() + at, 1, std::min<size_t>(7, line.size() - at), stdout);
            std::fflush(stdout);
            pause_ms(10);
        }
        std::printf("%s{\"status\": \"finished\", \"downloaded_bytes\": 100, \"total_bytes\": 100}", prefix.c_str());
        std::fflush(stdout);
        return 0;
    }
    case Mode::HugeStderr: {
        // 32 MiB of noise, one very long line among it, then the real error.
        std::string noise(1023, 'x');
        noise += '\n';
        for (int i = 0; i < 32 * 1024; ++i)
            std::fwrite(noise.data(), 1, noise.size(), stderr);
        std::string long_line(4 << 20, 'y');
        std::fwrite(long_line.data(), 1, long_line.size(), stderr);
        std::fputs("\nERROR: boom after the noise\n", stderr);
        return 1;
    }
    case Mode::Stall:
        progress(100, 100);
        progress(100, 100, "finished");
        forever();
    case Mode::Busy: {
        progress(100, 100);
        progress(100, 100, "finished");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        volatile unsigned long spin = 0;
        while (std::chrono::steady_clock::now() < until)
            spin = spin + 1;
        return 0;
    }
    case Mode::HugeError: {
        std::string line = "ERROR: [generic] ";
        while (line.size() < (2u << 20))
            line += "un mot très long ";
        std::fputs((line + "\n").c_str(), stderr);
        return 1;
    }
    case Mode::Traceback:
        // As an older engine ends when an error escapes its download from a record.
        std::fputs("Traceback (most recent call last):\n  File \"YoutubeDL.py\", line 2743\n"
                   "yt_dlp.utils.ExtractorError: [youtube] abc: Requested format is not available\n",
                   stderr);
        return 1;
    case Mode::ReportUpstream:
        std::fputs("ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found (caused by "
                   "<HTTPError 404: 'File not found'>); please report this issue on  "
                   "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. "
                   "Confirm you are on the latest version using  yt-dlp -U\n",
                   stderr);
        return 1;
    case Mode::Exit3:
        std::fputs("WARNING: only a warning\nsomething odd happened\n", stderr);
        return 3;
    case Mode::Where: {
#ifdef _WIN32
        char self[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::puts(self);
#else
        std::puts(std::filesystem::read_symlink("/proc/self/exe").string().c_str());
#endif
        return 0;
    }
    case Mode::InspectGarbage:
    case Mode::InspectFail:
    case Mode::Fail:
    case Mode::Unknown:
        break;
    }
    std::fprintf(stderr, "ERROR: fake yt-dlp has no mode %s\n", run.name.c_str());
    return 1;
}

} // namespace

// The version a release of the stand-in carries in its own file: a last
// line "fake-ytdlp-version=VERSION" appended to the program, which Windows
// and Linux ignore, so that each release is another file with its own sum.
std::string carried_version()
{
#ifdef _WIN32
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, path, MAX_PATH) == 0)
        return {};
#else
    const char *path = "/proc/self/exe";
#endif
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        return {};
    char tail[64] = {};
    std::string found;
    if (std::fseek(file, -long(sizeof tail - 1), SEEK_END) == 0) {
        const size_t read = std::fread(tail, 1, sizeof tail - 1, file);
        const std::string text(tail, read);
        const std::string mark = "\nfake-ytdlp-version=";
        const size_t at = text.rfind(mark);
        if (at != std::string::npos && !text.empty() && text.back() == '\n')
            found = text.substr(at + mark.size(), text.size() - at - mark.size() - 1);
    }
    std::fclose(file);
    return found;
}

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--fake-grandchild")
        forever();
    log_event("start");
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--config-locations" && args[i + 1] == "-") {
            const std::vector<std::string> more = quoted_words(read_all(stdin));
            args.insert(args.end(), more.begin(), more.end());
            break;
        }
    }
    // A download from a saved inspection finds its URL in the record.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--load-info-json") {
            std::FILE *info = std::fopen(args[i + 1].c_str(), "rb");
            const std::string record = info ? read_all(info) : std::string();
            if (info)
                std::fclose(info);
            // As yt-dlp writes it, or compact, as the program hands it back.
            const std::string key = "\"webpage_url\":";
            size_t at = record.find(key);
            if (at != std::string::npos)
                at = record.find('"', at + key.size());
            if (at != std::string::npos) {
                const size_t end = record.find('"', at + 1);
                args.push_back("--");
                args.push_back(record.substr(at + 1, end - at - 1));
            }
        }
    }
    // Every run's arguments, one run a line, to FAKE_YTDLP_ARGS_LOG.
    if (const char *log = std::getenv("FAKE_YTDLP_ARGS_LOG")) {
        if (std::FILE *file = std::fopen(log, "a")) {
            for (const std::string &arg : args)
                std::fprintf(file, "%s ", arg.c_str());
            std::fputs("\n", file);
            std::fclose(file);
        }
    }
    // What `--version` prints ("hang": nothing, ever; "fail": nothing, and
    // it fails) and the record names;
    // each call is logged to FAKE_YTDLP_VERSION_LOG, so a test sees whether
    // the engine asked.
    const std::string carried = carried_version();
    const char *version = std::getenv("FAKE_YTDLP_VERSION");
    if (!version && !carried.empty())
        version = carried.c_str();
    for (const std::string &arg : args) {
        if (arg == "--version") {
            if (const char *log = std::getenv("FAKE_YTDLP_VERSION_LOG")) {
                if (std::FILE *file = std::fopen(log, "a")) {
                    std::fputs("--version\n", file);
                    std::fclose(file);
                }
            }
            if (version && std::strcmp(version, "hang") == 0)
                forever();
            if (version && std::strcmp(version, "fail") == 0)
                return 2;
            std::puts(version ? version : "fake");
            return 0;
        }
    }
    bool inspect = false;
    std::string url;
    std::string home = ".";
    std::string extension = "mp4";
    std::string name_template = "%(title)s.%(ext)s";
    std::vector<std::pair<std::string, std::string>> title_replacements;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--replace-in-metadata" && i + 3 < args.size() && args[i + 1] == "title")
            title_replacements.emplace_back(args[i + 2], args[i + 3]);
        if (args[i] == "-J")
            inspect = true;
        else if (args[i] == "--paths" && i + 1 < args.size() && args[i + 1].rfind("home:", 0) == 0)
            home = args[i + 1].substr(5);
        else if (args[i] == "-o" && i + 1 < args.size())
            name_template = args[i + 1];
        else if (args[i] == "--audio-format" && i + 1 < args.size())
            extension = args[i + 1];
        else if (args[i] == "-f" && i + 1 < args.size() && args[i + 1] == "a320")
            extension = "mp3"; // the inspection's one format
        else if (args[i] == "--progress-template" && i + 1 < args.size()) {
            const std::string value = args[i + 1];
            const std::string head = "download:";
            const size_t end = value.find("%(progress)j");
            if (value.compare(0, head.size(), head) == 0 && end != std::string::npos)
                prefix = value.substr(head.size(), end - head.size());
        } else if (args[i] == "--" && i + 1 < args.size())
            url = args[i + 1];
        else if (url.empty() && args[i].rfind("fake://", 0) == 0)
            url = args[i]; // handed without "--" before it
    }
    const std::string name = url.rfind("fake://", 0) == 0 ? url.substr(7) : "ok";
    std::string title = "fake";
    if (name.rfind("converts?", 0) == 0)
        title = percent_decoded(name.substr(9));
    // The title's replacements, as yt-dlp makes them with Python's re: its
    // inline flag and group references spelt as ECMAScript's.
    for (auto [pattern, replacement] : title_replacements) {
        auto flags = std::regex::ECMAScript;
        if (pattern.rfind("(?i)", 0) == 0) {
            pattern.erase(0, 4);
            flags |= std::regex::icase;
        }
        for (size_t at; (at = replacement.find("\\g<")) != std::string::npos;)
            replacement.replace(at, 3, "$").erase(at + 2, 1);
        try {
            title = std::regex_replace(title, std::regex(pattern, flags), replacement);
        } catch (const std::regex_error &) {
            // A pattern ECMAScript cannot read: a title it would not touch here.
        }
    }
    // The job's file name template, its fields filled as for this item.
    for (const auto &[field, value] : {std::pair<std::string, std::string>{"%(playlist_index|0)s", "0"},
                                       {"%(id).60B", "fake"},
                                       {"%(title).200B", title},
                                       {"%(title)s", title},
                                       {"%(ext)s", extension}})
        for (size_t at; (at = name_template.find(field)) != std::string::npos;)
            name_template.replace(at, field.size(), value);
    const Run run{home + "/" + name_template, inspect, url, version, name};
    log_event(inspect ? "inspect" : "download");
    const Mode mode = mode_named(name);
    if (const int early = before_anything(mode, run); early >= 0)
        return early;
    if (inspect)
        return inspection(mode, run);
    return download(mode, run);
}
