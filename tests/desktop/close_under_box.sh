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
source "$(dirname "$0")/../support/desktop.sh"
needs Xvfb openbox xdotool xprop wmctrl

fail() {
    echo "FAIL: $*"
    echo "--- unit log"; cat "$WORK/unit.err"
    echo "--- program log"; cat "$WORK/tamor.log"
    exit 1
}
start_desktop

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
