#!/bin/bash
# The built program as a user runs it, from a relocatable copy: the program in
# a folder of its own with "ffmpeg/" beside it holding the tests' stand-in
# yt-dlp, which serves "fake://ok" and hangs on "fake://hang".
#  1. A job through the window ends with the "Succès" box: the stand-in
#     beside the program was the one used (the system's yt-dlp would fail).
#  2. A job that hangs, the window asked to close while its popup blocks it:
#     the program asks whether to stop; "Continuer" leaves the job running,
#     "Arrêter et quitter" ends the program (10 s at most: a hang, not a
#     speed, is what this looks for), nothing left behind.
#  3. Started again, a job that hangs, its popup dismissed, then the window
#     closed: the program exits normally and leaves no process
#     behind.
# usage: program_xvfb.sh PROGRAM FAKE_YTDLP CLOSE_WINDOW_TOOL
set -u
program=$1 fake=$2 close_window=$3
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/app/ffmpeg" "$copy/home"
cp "$program" "$copy/app/telechargeur"
cp "$fake" "$copy/app/ffmpeg/yt-dlp"
HOME="$copy/home" bash "$(dirname "$0")/../support/on_xvfb.sh" bash -c '
    app=$0 close_window=$1
    . "$2"
    wait_for() { wait_for_window "$1" 150; }
    start_job() { # URL; the window is centred on the 1280x800 screen
        xdotool mousemove 640 370 click 1; sleep 0.4
        xdotool key Home Down Return; sleep 0.3
        xdotool mousemove 640 405 click 1; sleep 0.2
        xdotool type --delay 5 "$1"; xdotool key Return
    }
    # Every process the program starts inherits its mark.
    mark="PROGRAM_XVFB_MARK=$$"
    leftovers() {
        grep -l -a "$mark" /proc/[0-9]*/environ 2>/dev/null | sed "s|/proc/||; s|/environ||" | tr "\n" " " || true
    }
    ended_within() { # PID TENTHS
        for _ in $(seq "$2"); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
        return 1
    }
    ended_cleanly() { # WHAT: within 10 s, with status 0, nothing of it left
        ended_within $pid 100 || { echo "still running 10 s after $1"; visible_windows; kill -9 $pid; exit 1; }
        wait $pid; status=$?
        echo "$1: exit status $status after $(( ($(date +%s%N) - started) / 1000000 )) ms"
        [ $status -eq 0 ] || exit 1
        left=$(leftovers)
        [ -z "$left" ] || { echo "left behind: $left"; ps -o pid,args -p $left; exit 1; }
    }

    env "$mark" "$app" > /dev/null & pid=$!
    window=$(wait_for "^Menu de téléchargement$") || { echo "no window"; kill $pid; exit 1; }
    sleep 0.5
    start_job "fake://ok"
    box=$(wait_for "^(Succès|Erreur)$") || { echo "no result box"; kill $pid; exit 1; }
    title=$(xdotool getwindowname "$box")
    echo "result box: $title"
    [ "$title" = "Succès" ] || { kill $pid; exit 1; }
    wait_for_focus "$box" 50 || { echo "the box never took the keyboard"; visible_windows; kill $pid; exit 1; }
    xdotool key Return; sleep 0.3

    start_job "fake://hang"
    wait_for "^Téléchargement en cours$" > /dev/null || { echo "no popup"; kill $pid; exit 1; }
    sleep 1
    "$close_window" "$window"
    question=$(wait_for "^Quitter$") || { echo "no question on a close while the popup shows"; kill $pid; exit 1; }
    echo "asked: $(xdotool getwindowname "$question")"
    wait_for_focus "$question" 50 || { echo "the question never took the keyboard"; visible_windows; kill $pid; exit 1; }
    xdotool key Escape; sleep 0.5
    kill -0 $pid 2>/dev/null || { echo "ended though the user went on"; exit 1; }
    xdotool search --onlyvisible --name "^Téléchargement en cours$" > /dev/null \
        || { echo "the popup went though the user went on"; kill $pid; exit 1; }
    "$close_window" "$window"
    question=$(wait_for "^Quitter$") || { echo "no question the second time"; kill $pid; exit 1; }
    wait_for_focus "$question" 50 || { echo "the question never took the keyboard"; visible_windows; kill $pid; exit 1; }
    # From "Continuer", the default, to "Arrêter et quitter".
    started=$(date +%s%N)
    xdotool key Tab space
    ended_cleanly "stop and quit"

    env "$mark" "$app" > /dev/null & pid=$!
    window=$(wait_for "^Menu de téléchargement$") || { echo "no window the second time"; kill $pid; exit 1; }
    sleep 0.5
    start_job "fake://hang"
    popup=$(wait_for "^Téléchargement en cours$") || { echo "no popup"; kill $pid; exit 1; }
    wait_for_focus "$popup" 50 || { echo "the popup never took the keyboard"; visible_windows; kill $pid; exit 1; }
    sleep 1
    xdotool key Escape; sleep 0.3
    started=$(date +%s%N)
    "$close_window" "$window"
    ended_cleanly "the close"
' "$copy/app/telechargeur" "$close_window" "$(dirname "$0")/../support/x_windows.sh"
