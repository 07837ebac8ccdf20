#!/bin/bash
# A relocatable copy: the program in a folder of its own with "ffmpeg/"
# beside it. The yt-dlp placed there (the tests' stand-in, which serves
# "fake://ok") must be the one the program runs: a job through the window
# then ends with the "Succès" box, where the system's yt-dlp would fail.
# usage: relocatable_xvfb.sh PROGRAM FAKE_YTDLP CLOSE_WINDOW_TOOL
set -u
program=$1 fake=$2 close_window=$3
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/app/ffmpeg" "$copy/home"
cp "$program" "$copy/app/telechargeur"
cp "$fake" "$copy/app/ffmpeg/yt-dlp"

HOME="$copy/home" xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    app=$0 close_window=$1
    wait_for() {
        for _ in $(seq 150); do
            id=$(xdotool search --name "$1" 2>/dev/null | head -n 1)
            [ -n "$id" ] && { echo "$id"; return 0; }
            sleep 0.1
        done
        return 1
    }
    "$app" > /dev/null & pid=$!
    window=$(wait_for "^Menu de téléchargement$") || { echo "no window"; kill $pid; exit 1; }
    sleep 0.5
    # The window is centred on the 1280x800 screen: selector, then URL field.
    xdotool mousemove 640 370 click 1; sleep 0.4
    xdotool key Down Return; sleep 0.3
    xdotool mousemove 640 405 click 1; sleep 0.2
    xdotool type --delay 5 "fake://ok"; xdotool key Return
    box=$(wait_for "^(Succès|Erreur)$") || { echo "no result box"; kill $pid; exit 1; }
    title=$(xdotool getwindowname "$box")
    echo "result box: $title"
    xdotool key Return; sleep 0.3
    "$close_window" "$window"
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && { echo "still running"; kill -9 $pid; exit 1; }
    wait $pid || exit 1
    [ "$title" = "Succès" ]
' "$copy/app/telechargeur" "$close_window"
