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

# `wait_for_focus ID [TENTHS]` waits until the window ID is shown and holds
# the keyboard: a window is named before it is mapped, and keys typed in
# between go to the window that had the focus.
wait_for_focus() {
    for _ in $(seq "${2:-300}"); do
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# `visible_windows` names the windows shown, for a failure's story.
visible_windows() {
    local id
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        echo "shown: $(xdotool getwindowname "$id" 2>/dev/null)"
    done
}
