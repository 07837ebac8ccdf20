#!/bin/bash
# The installer as a Windows user meets it, under Wine in a prefix of its
# own on an X server of its own:
#   - run silently (/S): the program in %LOCALAPPDATA%\Programs\Téléchargeur
#     with FFmpeg and Deno in its "ffmpeg" folder, a Start menu shortcut,
#     an entry in the installed programs;
#   - run again over itself: the program replaced, the user's state kept;
#   - the program started from the shortcut's target, from a folder that
#     holds a planted yt-dlp.exe, ffmpeg.exe and deno.exe (which must never
#     run), the tests' stand-in
#     as yt-dlp.exe in its "ffmpeg" folder, as the user puts it there:
#     a music job converted by the real ffmpeg.exe, a video merged by it,
#     an item titled CON, and the window closed during a job (then no
#     process of the program or of the job may be left);
#   - the uninstaller run silently: the program, its shortcut, its entry
#     and the engine it installed for itself
#     gone, the downloads kept.
# Screenshots of the installer's first page and of the program's box after
# the music job are left in OUT.
# usage: installer_under_wine.sh SETUP_EXE FAKE_YTDLP_EXE CLOSE_WINDOW OUT
# (CLOSE_WINDOW: the tests' close_window, which asks a window to close as a
# window manager's button does)
set -u
setup=$(realpath "$1") fake=$(realpath "$2") close_window=$(realpath "$3") out=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
# Wine writes the windows' titles in the locale's encoding, xdotool reads them so.
export LC_ALL=C.UTF-8
export WINEPREFIX=$out/wine-installer WINEDEBUG=-all WINEARCH=win64
unset WINEPATH # the installed program needs nothing from outside its folder
. "$here/wine_prefix.sh"
fresh_wine_prefix
profile=$WINEPREFIX/drive_c/users/$(id -un)
export program_dir="$profile/AppData/Local/Programs/Téléchargeur"
export shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Téléchargeur.lnk"
export downloads=$profile/Downloads
export state=$profile/AppData/Local/telechargeur
export setup fake close_window out

status=0
fail() { echo "installer: $*"; status=1; }
# The Windows processes of the program or of a job, by the names Linux
# gives them (cut at 15 characters).
left() { ps -eo comm=,pid= | grep -E '^(telechargeur\.ex|yt-dlp\.exe|ffmpeg\.exe) '; }
export -f left
installed_key() { # the uninstall entry's VALUE as Wine's registry file holds it
    wineserver -w
    awk -v value="\"$1\"" '
        /^\[/ { inside = ($0 ~ /^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Telechargeur\]/) }
        inside && index($0, value "=") == 1 { sub(/^[^=]*=/, ""); print; exit }' "$WINEPREFIX/user.reg"
}

# --- A silent install, then one over it ------------------------------------
wine "$setup" /S > /dev/null 2>&1
wineserver -w
for file in telechargeur.exe desinstaller.exe ffmpeg/ffmpeg.exe ffmpeg/ffprobe.exe ffmpeg/deno.exe \
            platforms/qwindows.dll translations/qtbase_fr.qm; do
    [ -f "$program_dir/$file" ] || fail "no $file in $program_dir"
done
[ -f "$shortcut" ] || fail "no shortcut in the Start menu"
version=$(installed_key DisplayVersion)
[ "$version" = '"'"$(sed -n 's/^project(telechargeur VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")"'"' ] \
    || fail "the installed programs' entry names version $version"
[ -n "$(installed_key QuietUninstallString)" ] || fail "no silent uninstaller in the entry"
echo "installer: installed in $program_dir, entry $version"
mkdir -p "$state"
echo "kept" > "$state/user-state"
echo "stale" > "$program_dir/translations/qtbase_fr.qm"
wine "$setup" /S > /dev/null 2>&1
wineserver -w
[ "$(cat "$state/user-state" 2>/dev/null)" = "kept" ] || fail "the user's state went with the second install"
[ "$(head -c 5 "$program_dir/translations/qtbase_fr.qm")" != "stale" ] || fail "the second install left a file as it was"
[ -f "$program_dir/telechargeur.exe" ] || fail "no program after the second install"
rm -f "$state/user-state"

# The shortcut's target, as Windows reads it from the link: the longest
# UTF-16 path in it that ends with ".exe".
target=$(python3 - "$shortcut" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
found = [m.group(0).decode('utf-16-le') for m in re.finditer(rb'(?:[^\x00][\x00-\xff]|\x00[^\x00]){4,}?\.\x00[eE]\x00[xX]\x00[eE]\x00', data)]
paths = [p[p.find(':\\') - 1:] for p in found if ':\\' in p]
print(max(paths, key=len) if paths else '')
PY
)
echo "installer: the shortcut starts $target"
case "$target" in
    *'\Programs\Téléchargeur\telechargeur.exe') ;;
    *) fail "the shortcut's target is not the installed program" ;;
esac
export target_unix
target_unix=$(winepath -u "$target" 2>/dev/null)
# Wine's desktop started meanwhile knows no X server: it must be gone
# before the one below is used.
wineserver -w
cp "$fake" "$program_dir/ffmpeg/yt-dlp.exe"
# Deno's own build needs what Wine 10 has (Debian 13): V8 asks for memory
# reservations that Wine 8 lacks. The jobs below run the stand-in engine,
# which runs no JavaScript runtime.
wine_major=$(wine --version | sed -n 's/^wine-\([0-9]*\).*/\1/p')
if [ "${wine_major:-0}" -ge 10 ]; then
    deno_says=$(wine "$program_dir/ffmpeg/deno.exe" --version 2>/dev/null | head -n 1 | tr -d '\r')
    case "$deno_says" in
        "deno 2."*) echo "installer: the installed deno.exe says $deno_says" ;;
        *) fail "the installed deno.exe says « $deno_says »" ;;
    esac
    wineserver -w
else
    echo "installer: deno.exe not run: Wine $(wine --version) cannot run Deno's V8 (Wine 10 can)"
fi

# --- The program from its shortcut, on an X server -------------------------
bash "$here/../support/on_xvfb.sh" bash -c '
    . "$0"
    status=0
    fail() { echo "installer: $*"; status=1; }
    # The installer first page, for the record.
    wine "$setup" > /dev/null 2>&1 &
    disown
    if wait_for_window "Téléchargeur" 300 > /dev/null; then
        sleep 2
        import -window root "$out/installer-under-wine.png" 2>/dev/null
    else
        fail "the installer showed no window; the windows: $(xdotool search --name . 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done | sort -u | tr "\n" "|")"
    fi
    wineserver -k; sleep 1

    # A folder of the user'"'"'s with a yt-dlp.exe, an ffmpeg.exe and a
    # deno.exe in it: none to be run, by the program or by its engine.
    planted=$(mktemp -d)
    for tool in yt-dlp ffmpeg deno; do
        cp "$WINEPREFIX/drive_c/windows/system32/hostname.exe" "$planted/$tool.exe"
    done

    # job KEYS URL BOX FILE: the program started from the planted folder,
    # the type chosen by KEYS (Down: Musique, Down Down: Vidéo), URL typed,
    # Enter; the box titled BOX must come, and FILE be in Downloads.
    job() {
        local keys=$1 url=$2 box_wanted=$3 file=$4 window box title
        (cd "$planted" && wine "$target_unix" > /dev/null 2>&1 &)
        window=$(wait_for_window "^Menu de téléchargement$" 600) || { fail "no window for $url"; return; }
        sleep 1
        xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
        sleep 0.3
        for key in $keys; do xdotool key "$key"; sleep 0.3; done
        xdotool key Tab; sleep 0.3
        xdotool type --delay 20 "$url"; sleep 0.3
        xdotool key Return
        box=$(wait_for_window "^(Succès|Erreur)$" 600) || { fail "no box for $url"; import -window root "$out/installer-$file.png" 2>/dev/null; wineserver -k; return; }
        sleep 1
        title=$(xdotool getwindowname "$box")
        [ "$file" = fake.mp3 ] && import -window root "$out/installed-program.png" 2>/dev/null
        [ "$title" = "$box_wanted" ] || fail "$url: the box $title"
        [ -f "$downloads/$file" ] || fail "$url: no $file in Downloads"
        echo "installer: $url: box « $title », $(ls "$downloads" | tr "\n" " ")"
        xdotool key Return; sleep 0.5
        "$close_window" "$window"
        for _ in $(seq 150); do left > /dev/null || break; sleep 0.1; done
        left > /dev/null && { fail "$url: the program did not end when its window closed"; wineserver -k; left | while read -r _ pid; do kill -9 "$pid"; done; }
    }
    job "Down" "fake://converts" "Succès" fake.mp3
    job "Down Down" "fake://converts" "Succès" fake.mp4
    job "Down" "fake://converts?CON" "Succès" CON_.mp3

    # The window closed while a job runs: the popup put aside, then the window.
    (cd "$planted" && wine "$target_unix" > /dev/null 2>&1 &)
    if window=$(wait_for_window "^Menu de téléchargement$" 600); then
        sleep 1
        xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
        sleep 0.3
        xdotool key Down; sleep 0.3; xdotool key Tab; sleep 0.3
        xdotool type --delay 20 "fake://hang"; sleep 0.3
        xdotool key Return
        for _ in $(seq 100); do left | grep -q yt-dlp && break; sleep 0.1; done
        sleep 1
        xdotool key Escape; sleep 0.5
        "$close_window" "$window"
        for _ in $(seq 150); do left > /dev/null || break; sleep 0.1; done
        if still=$(left); then
            fail "left running 15 s after the window closed during a job: $still"
        else
            echo "installer: the window closed during a job: nothing of it left"
        fi
    else
        fail "no window for the closing test"
    fi
    wineserver -k
    # What Wine could not end, ended here, so that no later run sees it.
    left | while read -r _ pid; do kill -9 "$pid"; done
    rm -rf "$planted"
    exit $status
' "$here/../support/x_windows.sh" || status=1

# What the converting jobs saved, as Linux's FFmpeg reads it.
if [ -f "$downloads/fake.mp3" ]; then
    codec=$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "$downloads/fake.mp3")
    [ "$codec" = mp3 ] || fail "fake.mp3 holds $codec"
fi
if [ -f "$downloads/fake.mp4" ]; then
    codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$downloads/fake.mp4" | tr '\n' ' ')
    [ "$codecs" = "mpeg4 aac " ] || fail "fake.mp4 holds $codecs"
fi

# --- The uninstaller --------------------------------------------------------
# The engine the program installed for itself, and a file it keeps for a
# folder that was away.
local_data=$(dirname "$(dirname "$program_dir")")
mkdir -p "$local_data/telechargeur/moteur/versions/2026.12.14-0123456789ab" "$local_data/telechargeur/en-attente"
printf 'MZ' > "$local_data/telechargeur/moteur/versions/2026.12.14-0123456789ab/yt-dlp.exe"
printf 'versions/2026.12.14-0123456789ab\n' > "$local_data/telechargeur/moteur/actuel"
printf 'ID3' > "$local_data/telechargeur/en-attente/Intro.mp3"
wine "$program_dir/desinstaller.exe" /S > /dev/null 2>&1
# It runs from a copy of itself in the temporary folder: wait for that too.
wineserver -w
[ -e "$program_dir/telechargeur.exe" ] && fail "the uninstaller left the program"
[ -e "$program_dir/ffmpeg/deno.exe" ] && fail "the uninstaller left deno.exe"
[ -e "$shortcut" ] && fail "the uninstaller left the shortcut"
[ -n "$(installed_key DisplayName)" ] && fail "the uninstaller left the installed programs' entry"
[ -f "$downloads/fake.mp3" ] || fail "the uninstaller took a download"
[ -e "$local_data/telechargeur/moteur" ] && fail "the uninstaller left the program's own engine"
[ -f "$local_data/telechargeur/en-attente/Intro.mp3" ] || fail "the uninstaller took a file the program kept"
[ $status -eq 0 ] && echo "installer: uninstalled, the program's engine with it, the downloads and kept files left"
exit $status
