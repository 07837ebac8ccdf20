#!/bin/bash
# The built program killed with SIGKILL in the middle of a job, as a crash or
# the system would: once during a transfer that has stalled, once while
# FFmpeg converts, once while it merges a video with its sound. Two seconds later none of the processes it started is
# left. Started again, it removes the working folders of the killed jobs and
# nothing else: the folder holds what it held without them, and nothing of
# the jobs stays in the temporary or the session's folder.
# usage: killed_xvfb.sh PROGRAM
set -u
program=$1
work=$(mktemp -d)
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home/Downloads" "$work/media" "$work/tmp" "$work/run"
chmod 700 "$work/run"
echo "déjà là" > "$work/home/Downloads/déjà là.txt"
ffmpeg -loglevel error -f lavfi -i sine=frequency=330:duration=1200 -c:a aac -b:a 32k "$work/media/long.m4a" \
    || exit 1
# 20 minutes of a tiny picture: their merge takes FFmpeg a second or so.
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x64:rate=25:duration=1200 -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p "$work/media/long.mp4" || exit 1

# Serves /long.m4a whole, /stall.m4a as 64 KiB then nothing, /long.mp4, and
# /merge.mpd, a manifest of the last two.
cat > "$work/server.py" <<'PY'
import http.server, sys, time
data = open(sys.argv[2], 'rb').read()
video = open(sys.argv[3], 'rb').read()
manifest = b'''<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT1200S"
     minBufferTime="PT2S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"><Period>
<AdaptationSet mimeType="audio/mp4"><Representation id="a32" codecs="mp4a.40.2" bandwidth="32000">
<BaseURL>long.m4a</BaseURL></Representation></AdaptationSet>
<AdaptationSet mimeType="video/mp4"><Representation id="v64" codecs="avc1.42c00a" bandwidth="50000" width="64"
 height="64"><BaseURL>long.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>'''
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        body, kind = data, 'audio/mp4'
        if self.path.startswith('/merge'):
            body, kind = manifest, 'application/dash+xml'
        elif self.path.startswith('/long.mp4'):
            body, kind = video, 'video/mp4'
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        try:
            if self.path.startswith('/stall'):
                self.wfile.write(body[:65536]); self.wfile.flush(); time.sleep(600)
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the program was killed
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
/usr/bin/python3 "$work/server.py" x "$work/media/long.m4a" "$work/media/long.mp4" > "$work/port" & server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run" bash "$(dirname "$0")/../support/on_xvfb.sh" bash -c '
    program=$0 port=$1 downloads=$2 log=$3
    mark="KILLED_XVFB_MARK=$$"
    ours() { grep -l -a "$mark" /proc/[0-9]*/environ 2>/dev/null | sed "s|/proc/||; s|/environ||" | tr "\n" " " || true; }
    # An FFmpeg of this program'"'"'s, not one of another test running meanwhile.
    our_ffmpeg() { for p in $(ours); do [ "$(cat /proc/$p/comm 2>/dev/null)" = ffmpeg ] && return 0; done; return 1; }
    # One that joins two streams, not one that says its version.
    our_merge() {
        for p in $(ours); do
            [ "$(cat /proc/$p/comm 2>/dev/null)" = ffmpeg ] && tr "\0" " " < /proc/$p/cmdline | grep -q -- "-c copy" && return 0
        done
        return 1
    }
    wait_for() { # CONDITION TENTHS
        for _ in $(seq "$2"); do eval "$1" && return 0; sleep 0.1; done
        return 1
    }
    start_program() {
        # Qt'"'"'s platform warnings are kept: they say why a window would not show.
        env "$mark" QT_LOGGING_RULES="qt.qpa.*.debug=false" "$program" > "$log" 2>&1 & pid=$!
        wait_for "xdotool search --name \"^Menu de téléchargement$\" > /dev/null 2>&1" 100 && return 0
        echo "no window on $DISPLAY; the program said:"; cat "$log"
        echo "the display answers another client: $(xdotool getdisplaygeometry 2>&1)"
        exit 1
    }
    job_then_kill() { # URL WHAT CONDITION [TYPE: the number of Downs in the type chooser]
        start_program
        sleep 0.5
        downs=$(printf "Down %.0s" $(seq "${4:-1}"))
        xdotool mousemove 640 370 click 1; sleep 0.4; xdotool key Home $downs Return; sleep 0.3
        # From the type chooser to the URL field, next in the focus order.
        xdotool key Tab; sleep 0.2; xdotool type --delay 2 "$1"; xdotool key Return
        wait_for "$3" 300 || { echo "$2: never seen"; kill -9 $pid; exit 1; }
        echo "$2: processes before the kill: $(ours)"
        kill -9 $pid; wait $pid 2>/dev/null
        sleep 2
        left=$(ours)
        [ -z "$left" ] || { echo "$2: left 2 s after the kill: $left"; ps -o pid,args -p $left; exit 1; }
        echo "$2: nothing left 2 s after the kill"
    }
    job_then_kill "http://127.0.0.1:$port/stall.m4a" "transfer" "find \"$downloads\" -name \"*.part\" | grep -q ."
    job_then_kill "http://127.0.0.1:$port/long.m4a" "conversion" "our_ffmpeg"
    job_then_kill "http://127.0.0.1:$port/merge.mpd" "merge" "our_merge" 2

    [ -n "$(ls -A "$downloads" | grep "^\.telechargeur-")" ] || { echo "the killed jobs left no working folder"; exit 1; }
    [ -n "$(ls -A "$XDG_RUNTIME_DIR" | grep "^telechargeur-")" ] || { echo "the killed jobs left no session folder"; exit 1; }
    before=$(ls -A "$downloads" | grep -v "^\.telechargeur-" | sort)
    start_program
    sleep 1
    kill $pid; wait $pid 2>/dev/null
    after=$(ls -A "$downloads" | sort)
    [ "$before" = "$after" ] || { echo "the next start did not leave the folder as it was but for the killed jobs'"'"' working folders: [$before] -> [$after]"; exit 1; }
    echo "the next start removed the killed jobs'"'"' working folders and nothing else: $(echo $after | tr "\n" " ")"
    left=$(ls -A "$TMPDIR" "$XDG_RUNTIME_DIR" | grep "telechargeur")
    [ -z "$left" ] || { echo "the next start left files of the killed jobs: $left"; exit 1; }
    echo "nothing of the killed jobs in the temporary and the session folders"
' "$program" "$port" "$work/home/Downloads" "$work/program.log" || exit 1
grep -q "déjà là" "$work/home/Downloads/déjà là.txt" || { echo "a file that was there changed"; exit 1; }
