# Sourced by the tests that run the real program under a real X server and
# window manager (Xvfb, openbox), where frames, focus and the window
# manager's close are real: the tools they need, a scratch folder cleaned up
# at exit with every process started into PIDS, wait_for, and the desktop.
# The sourcing script defines fail MESSAGE, which start_desktop calls.

# needs TOOL...: exit code 77 (skipped) when one is missing.
needs() {
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || { echo "no $tool: skipped"; exit 77; }
    done
}

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null; done
    wait 2> /dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
    local end=$((SECONDS + $1)); shift
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}

# Xvfb on a free display and openbox on it, ready to manage windows; DISPLAY
# and a runtime folder of its own exported, no other platform asked for.
start_desktop() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$WORK/display" 2> "$WORK/xvfb.log" &
    PIDS+=($!)
    wait_for 10 test -s "$WORK/display" || fail "Xvfb did not start"
    DISPLAY=:$(cat "$WORK/display")
    export DISPLAY
    export XDG_RUNTIME_DIR=$WORK/xdg
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    openbox --sm-disable > "$WORK/openbox.log" 2>&1 &
    PIDS+=($!)
    wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK > /dev/null 2>&1 || fail "openbox did not start"
    sleep 0.5 # it takes a moment more before it manages new windows
}
