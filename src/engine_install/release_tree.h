#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

// A release of yt-dlp as jobs run it. The official build is a ZIP of `.py`
// files that Python compiles again at every start (1.5 s of CPU); unpacked
// with its bytecode compiled once, it starts in a fifth of that, as a
// packaged yt-dlp does. The tree is made only from the verified ZIP, which
// is kept beside it so that a damaged tree can be made again.
namespace engine_install {

// The file a release publishes for this system: "yt-dlp", the ZIP that
// Python runs, or "yt-dlp.exe" on Windows, a program of its own.
QString published_name();
// Names inside a release's folder.
QString launcher_name(); // "yt-dlp" ("yt-dlp.exe" on Windows), the program jobs start
QString kept_zip_name(); // the verified file, as it came
// Whether the program fetches Deno itself: Windows' comes with the program.
bool fetches_deno();

// Makes in `folder` (new and empty) the tree of the verified ZIP `zip`: the
// package unpacked, its bytecode compiled, a launcher of the shape Debian
// installs, the ZIP itself and a list of every file's SHA-256. `digest`
// gets the digest of that list. Returns the reason in French when it fails.
// On Windows the "tree" is the verified program alone, moved in; its digest
// is its SHA-256.
QString make_release_tree(const QString &zip, const QString &folder, QByteArray *digest,
                          const std::atomic<bool> *stop = nullptr);

// Whether the tree in `folder` still holds what its list says, the list
// being the one whose digest is `digest`.
bool release_tree_intact(const QString &folder, const QByteArray &digest);

} // namespace engine_install
