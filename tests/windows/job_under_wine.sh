#!/bin/bash
# A whole job through the Windows build's real window, under Wine on an X
# server of its own: the ZIP's folder as a user unpacks it, the tests'
# stand-in as yt-dlp.exe in its "ffmpeg" folder, "Musique" and a page that
# the stand-in "saves". The MP3 must be in the Wine user's Downloads and the
# box « Succès » shown; a screenshot of it is left beside the ZIP.
# usage: job_under_wine.sh APP_FOLDER FAKE_YTDLP_EXE SCREENSHOT (WINEPREFIX set)
set -u
app=$1 fake=$2 screenshot=$3
# A UTF-8 locale, whatever the caller has: Wine writes the windows' titles,
# which hold accents, in the locale's encoding, and xdotool reads them so.
export LC_ALL=C.UTF-8
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$app" "$copy/app"
cp "$fake" "$copy/app/ffmpeg/yt-dlp.exe"
downloads=$WINEPREFIX/drive_c/users/$(id -un)/Downloads
rm -f "$downloads/fake.mp3"
bash "$(dirname "$0")/../support/on_xvfb.sh" bash -c '
    . "$0"
    exe=$1 downloads=$2 screenshot=$3
    wait_for() { wait_for_window "$@"; }
    wine "$exe" > /dev/null 2>&1 &
    disown # ended by wineserver -k, which bash would report
    window=$(wait_for "^Menu de téléchargement$" 600) || { echo "no window"; wineserver -k; exit 1; }
    sleep 1
    # The type selector has the focus: "Musique" is the next item, then
    # the URL field, the address, and Enter for « Valider ».
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    sleep 0.3
    xdotool key Down; sleep 0.3
    xdotool key Tab; sleep 0.3
    xdotool type --delay 20 "fake://saves"; sleep 0.3
    xdotool key Return
    box=$(wait_for "^(Succès|Erreur)$" 600) || { echo "no result box"; import -window root "$screenshot" 2>/dev/null; wineserver -k; exit 1; }
    sleep 1
    import -window root "$screenshot" 2>/dev/null || true
    title=$(xdotool getwindowname "$box")
    echo "result box: $title"
    status=0
    [ "$title" = "Succès" ] || status=1
    if [ -f "$downloads/fake.mp3" ]; then
        echo "saved: $downloads/fake.mp3"
    else
        echo "no fake.mp3 in $downloads"
        status=1
    fi
    xdotool key Return; sleep 0.5
    wineserver -k
    exit $status
' "$(dirname "$0")/../support/x_windows.sh" "$copy/app/telechargeur.exe" "$downloads" "$screenshot"
