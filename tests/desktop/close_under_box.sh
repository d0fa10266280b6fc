#!/usr/bin/env bash
# Under a real X server and window manager (Xvfb, openbox): the window
# manager's close of the main window (WM_DELETE_WINDOW, as its frame's close
# button or Alt+F4 sends it) while the "Synchronization error" box is up must
# end the program, within the closing window's time and some slack, after the
# unit got the stop command.
#   close_under_box.sh TAMOR TAMOR_UNIT
# Exit code 77 (skipped) when Xvfb, openbox, xdotool or wmctrl is missing.
set -uo pipefail
TAMOR=$1 UNIT=$2
for tool in Xvfb openbox xdotool xprop wmctrl; do
    command -v "$tool" > /dev/null || { echo "no $tool: skipped"; exit 77; }
done

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null; done
    wait 2> /dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- unit log"; cat "$WORK/unit.err"
    echo "--- program log"; cat "$WORK/tamor.log"
    exit 1
}
# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
    local end=$((SECONDS + $1)); shift
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$WORK/display" 2> "$WORK/xvfb.log" &
PIDS+=($!)
wait_for 10 test -s "$WORK/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$WORK/display")
export XDG_RUNTIME_DIR=$WORK/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
openbox --sm-disable > "$WORK/openbox.log" 2>&1 &
PIDS+=($!)
wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK > /dev/null 2>&1 || fail "openbox did not start"
sleep 0.5

# A unit that takes commands but answers none: the handshake fails.
"$UNIT" --link "$WORK/unit" --silent --verbose > /dev/null 2> "$WORK/unit.err" &
PIDS+=($!)
wait_for 10 test -e "$WORK/unit" || fail "tamor-unit did not start"

# A copy in a folder of its own, so its settings file lands there.
cp "$TAMOR" "$WORK/tamor"
"$WORK/tamor" --port "$WORK/unit" --connect > "$WORK/tamor.log" 2>&1 &
TAMOR_PID=$!
PIDS+=($TAMOR_PID)
named() { xdotool search --all --onlyvisible --pid "$TAMOR_PID" --name "$1" 2> /dev/null | head -1; }
has_box() { [ -n "$(named '^WARNING$')" ]; }
wait_for 15 has_box || fail "no box after a failed handshake"
W=$(named '^Tamor v\.3\.10$')
[ -n "$W" ] || fail "no main window"

started=$SECONDS
wmctrl -i -c "$W"
wait_for 12 bash -c "! kill -0 $TAMOR_PID 2> /dev/null" || fail "the close waited on the box"
wait "$TAMOR_PID"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code"
grep -q '<- "AB120001"' "$WORK/unit.err" || fail "the unit got no stop command"
echo "the window manager's close under the box ended the program in $((SECONDS - started)) s"
