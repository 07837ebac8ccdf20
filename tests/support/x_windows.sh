# Sourced by the tests that drive a program's windows on an X server with
# xdotool. `wait_for_window NAME [TENTHS]` prints the id of the first window
# whose title matches the extended regular expression NAME, once one shows,
# polling each tenth of a second (300 tenths at most by default); it fails
# when none came in time.

wait_for_window() {
    local id
    for _ in $(seq "${2:-300}"); do
        id=$(xdotool search --name "$1" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
