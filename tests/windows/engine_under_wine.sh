#!/bin/bash
# A new Windows user's first start, through the real window under Wine: the
# ZIP's folder with no yt-dlp.exe anywhere, and releases of the tests'
# stand-in served on loopback as yt-dlp publishes them, signed by the tests'
# key (make_windows_releases.sh). The line under « Valider » offers
# « Installer le moteur »; its button installs yt-dlp.exe in the user's
# %LOCALAPPDATA%, a box « Succès » says so, and a music job then runs on it
# and saves its MP3. Screenshots of each step are left in SHOTS.
# The program is the tests' build, the one that takes the release's address
# and key from the environment.
# usage: engine_under_wine.sh APP_FOLDER TEST_PROGRAM RELEASES SHOTS (WINEPREFIX set)
set -u
app=$1 program=$2 releases=$3 shots=$4
export LC_ALL=C.UTF-8
copy=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$copy"' EXIT
cp -r "$app" "$copy/app"
cp "$program" "$copy/app/telechargeur.exe"
rm -f "$copy/app/ffmpeg/yt-dlp.exe"
mkdir -p "$shots" "$copy/served"
releases=$(cd "$releases" && pwd)
ln -s "$releases/current" "$copy/served/stable"
local_data=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local
downloads=$WINEPREFIX/drive_c/users/$(id -un)/Downloads
rm -rf "$local_data/telechargeur/moteur"
rm -f "$downloads/fake.mp3"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$copy/served" "$port" > /dev/null 2>&1 &
server=$!
export TELECHARGEUR_YTDLP_RELEASES=http://127.0.0.1:$port/stable/
export TELECHARGEUR_YTDLP_NIGHTLY_RELEASES=http://127.0.0.1:$port/nightly/
TELECHARGEUR_RELEASE_KEY=$(winepath -w "$releases/key.asc")
TELECHARGEUR_RELEASE_FINGERPRINT=$(cat "$releases/fingerprint")
export TELECHARGEUR_RELEASE_KEY TELECHARGEUR_RELEASE_FINGERPRINT
# A wineserver left by another run holds the display it started with.
wineserver -k 2>/dev/null
bash "$(dirname "$0")/../support/on_xvfb.sh" bash -c '
    . "$0"
    exe=$1 downloads=$2 shots=$3 engine=$4
    wait_for() { wait_for_window "$@"; }
    # A box shown now, not one of the same name that went.
    wait_shown() {
        local id
        for _ in $(seq 600); do
            id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
            [ -n "$id" ] && { echo "$id"; return 0; }
            sleep 0.1
        done
        return 1
    }
    fail() { echo "$1"; import -window root "$shots/failure.png" 2>/dev/null; wineserver -k; exit 1; }
    wine "$exe" > /dev/null 2>&1 &
    disown
    window=$(wait_for "^Menu de téléchargement$" 600) || fail "no window"
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    # The offer shows once the check of the engine, off the window thread,
    # has told: until the install'"'"'s popup shows, focus the type selector
    # and go to the offer'"'"'s button (the URL field, « Valider », the button).
    # While the offer is hidden the three keys come back to the selector,
    # whose list the space opens and the next Escape closes.
    started=
    for _ in $(seq 60); do
        xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
        xdotool key Escape; sleep 0.2
        [ -z "$started" ] && import -window root "$shots/1-first-start.png" 2>/dev/null
        xdotool key Tab Tab Tab; sleep 0.2
        xdotool key space
        started=$(date +%s%N)
        for _ in $(seq 10); do
            xdotool search --onlyvisible --name "^(Téléchargement en cours|Succès|Erreur)$" > /dev/null 2>&1 && break 2
            sleep 0.1
        done
    done
    box=$(wait_shown "^(Succès|Erreur)$") || fail "no box after « Installer le moteur »"
    sleep 0.5
    import -window root "$shots/2-installed.png" 2>/dev/null
    echo "install: box « $(xdotool getwindowname "$box") » after $(( ($(date +%s%N) - started) / 1000000 )) ms"
    [ "$(xdotool getwindowname "$box")" = "Succès" ] || fail "the install failed"
    ls "$engine"/versions/*/yt-dlp.exe > /dev/null 2>&1 || fail "no yt-dlp.exe in $engine"
    xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
    sleep 0.3
    xdotool key Return
    for _ in $(seq 50); do xdotool search --onlyvisible --name "^Succès$" > /dev/null 2>&1 || break; sleep 0.1; done
    xdotool search --onlyvisible --name "^Succès$" > /dev/null 2>&1 && fail "the box stayed"
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    # The type selector: "Musique", then the address and Enter.
    xdotool key shift+Tab shift+Tab shift+Tab; sleep 0.3
    xdotool key Down; sleep 0.3
    xdotool key Tab; sleep 0.3
    xdotool type --delay 20 "fake://saves"; sleep 0.3
    xdotool key Return
    box=$(wait_shown "^(Succès|Erreur)$") || fail "no box after the job"
    sleep 0.5
    import -window root "$shots/3-first-mp3.png" 2>/dev/null
    echo "job: box « $(xdotool getwindowname "$box") »"
    [ "$(xdotool getwindowname "$box")" = "Succès" ] || fail "the job failed"
    [ -f "$downloads/fake.mp3" ] || fail "no fake.mp3 in $downloads"
    echo "saved: $downloads/fake.mp3, by $(ls "$engine"/versions/*/yt-dlp.exe)"
    xdotool key Return; sleep 0.5
    wineserver -k
' "$(dirname "$0")/../support/x_windows.sh" "$copy/app/telechargeur.exe" "$downloads" "$shots" "$local_data/telechargeur/moteur"
