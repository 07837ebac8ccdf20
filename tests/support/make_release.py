#!/usr/bin/env python3
"""Makes the files of a yt-dlp and a Deno release, shaped like the official
ones, for the engine installation tests.

    make_release.py OUT PACKAGE DENO CURRENT PREVIOUS OLDER NEXT NIGHTLY NIGHTLY_NEXT NIGHTLY_BROKEN

PACKAGE is an unpacked yt_dlp package folder, DENO a Deno binary, the rest
the versions each build answers, whatever the package's own. OUT gets:
  yt-dlp           the package as a zipimport build: a shebang line, then a
                   ZIP of yt_dlp/ with a __main__.py at its root (CURRENT)
  yt-dlp-previous  the same, answering an earlier version (PREVIOUS)
  yt-dlp-older     the same, answering OLDER
  yt-dlp-next      the same, answering a newer stable release (NEXT)
  nightly          builds of the day: NIGHTLY (good), NIGHTLY_NEXT (newer) and
                   NIGHTLY_BROKEN (broken: its package raises as it is
                   imported)
  deno.zip         the binary as the single entry "deno", mode 0755
  deno-dotdot.zip  a small program under the entry "../deno"
  deno-link.zip    an entry "deno" that is a symbolic link to /bin/sh
"""
import os
import stat
import sys
import zipfile

SHEBANG = b'#!/usr/bin/env python3\n'


def zipimport_build(package, out, version=None, broken=False):
    with open(out, 'wb') as raw:
        raw.write(SHEBANG)
        with zipfile.ZipFile(raw, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
            for folder, dirs, files in os.walk(package):
                dirs[:] = sorted(d for d in dirs if d != '__pycache__')
                for name in sorted(files):
                    if name.endswith('.pyc'):
                        continue
                    path = os.path.join(folder, name)
                    inside = os.path.join('yt_dlp', os.path.relpath(path, package))
                    with open(path, 'rb') as source:
                        data = source.read()
                    if version and inside == os.path.join('yt_dlp', 'version.py'):
                        data = data.replace(b"__version__ = '", b"__version__ = '" + version.encode() + b"'  # ", 1)
                    if broken and inside == os.path.join('yt_dlp', '__init__.py'):
                        data = b"raise ImportError('built broken for the tests')\n" + data
                    archive.writestr(inside, data)
            with open(os.path.join(package, '__main__.py'), 'rb') as main:
                archive.writestr('__main__.py', main.read())
    os.chmod(out, 0o755)


def entry(name, mode):
    info = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 0, 0, 0))
    info.create_system = 3  # Unix: the mode lives in the high bits
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    out, package, deno = sys.argv[1:4]
    current, previous, older, newer, nightly, nightly_next, nightly_broken = sys.argv[4:11]
    os.makedirs(out, exist_ok=True)
    zipimport_build(package, os.path.join(out, 'yt-dlp'), version=current)
    zipimport_build(package, os.path.join(out, 'yt-dlp-previous'), version=previous)
    zipimport_build(package, os.path.join(out, 'yt-dlp-older'), version=older)
    zipimport_build(package, os.path.join(out, 'yt-dlp-next'), version=newer)
    zipimport_build(package, os.path.join(out, 'yt-dlp-nightly'), version=nightly)
    zipimport_build(package, os.path.join(out, 'yt-dlp-nightly-next'), version=nightly_next)
    zipimport_build(package, os.path.join(out, 'yt-dlp-nightly-broken'), version=nightly_broken, broken=True)

    with zipfile.ZipFile(os.path.join(out, 'deno.zip'), 'w', compresslevel=1) as archive:
        with open(deno, 'rb') as binary, archive.open(entry('deno', stat.S_IFREG | 0o755), 'w') as inside:
            while chunk := binary.read(1 << 20):
                inside.write(chunk)
    small = b'#!/bin/sh\necho "deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)"\n'
    with zipfile.ZipFile(os.path.join(out, 'deno-dotdot.zip'), 'w') as archive:
        archive.writestr(entry('../deno', stat.S_IFREG | 0o755), small)
    with zipfile.ZipFile(os.path.join(out, 'deno-link.zip'), 'w') as archive:
        archive.writestr(entry('deno', stat.S_IFLNK | 0o777), b'/bin/sh')


if __name__ == '__main__':
    main()
