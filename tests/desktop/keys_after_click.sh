#!/usr/bin/env bash
# Under a real X server and window manager (Xvfb, openbox), where frames and
# keyboard focus are the window manager's: the main window's default place
# ends inside the screen with its frame; and menu keys after connecting with
# the mouse: click "Conect", click the lamp, then File -> Exit by keys must
# end the program, after the unit got the stop command.
#   keys_after_click.sh TAMOR TAMOR_UNIT
# Exit code 77 (skipped) when Xvfb, openbox or xdotool is missing.
set -uo pipefail
TAMOR=$1 UNIT=$2
source "$(dirname "$0")/../support/desktop.sh"
needs Xvfb openbox xdotool xprop

fail() {
    echo "FAIL: $*"
    echo "--- unit log"; cat "$WORK/unit.err"
    exit 1
}
start_desktop

"$UNIT" --link "$WORK/unit" --verbose > /dev/null 2> "$WORK/unit.err" &
PIDS+=($!)
wait_for 10 test -e "$WORK/unit" || fail "tamor-unit did not start"

# First run, without a settings file: the main window's default place puts
# its frame's bottom below the screen; it must end up inside the 1024 rows.
cp "$TAMOR" "$WORK/tamor"
"$WORK/tamor" > "$WORK/first.log" 2>&1 &
TAMOR_PID=$!
PIDS+=($TAMOR_PID)
window() { xdotool search --onlyvisible --pid "$TAMOR_PID" --name '^Tamor v\.3\.10$' 2> /dev/null | head -1; }
has_window() { [ -n "$(window)" ]; }
wait_for 15 has_window || fail "the main window did not appear"
W=$(window)
frame_bottom() {
    local y h
    y=$(xwininfo -id "$W" | awk '/Absolute upper-left Y/ {print $4}')
    h=$(xwininfo -id "$W" | awk '/Height:/ {print $2}')
    set -- $(xprop -id "$W" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    echo $((y + h + ${4:-0}))
}
inside() { [ "$(frame_bottom)" -le 1024 ]; }
wait_for 5 inside || fail "the main window's frame ends at row $(frame_bottom), below the screen"
kill "$TAMOR_PID"
wait "$TAMOR_PID" 2> /dev/null

# A copy in a folder of its own, with its settings file: the log window,
# which the connect shows for a moment, overlaps the main window.
printf '[Form]\r\nTop=100\r\nLeft=140\r\n[ViewCom]\r\nTop=112\r\nLeft=240\r\n' > "$WORK/tamor.INI"
"$WORK/tamor" --port "$WORK/unit" > "$WORK/tamor.log" 2>&1 &
TAMOR_PID=$!
PIDS+=($TAMOR_PID)
wait_for 15 has_window || fail "the main window did not appear"
W=$(window)


# Conect with the mouse (client coordinates of the layout below a menu bar
# of some 20 pixels).
xdotool mousemove --window "$W" 453 206 click 1
wait_for 10 grep -q 'Ready to go' "$WORK/unit.err" || fail "no handshake"
sleep 2 # the handshake timer judges 1.5 s after the connect
# Alt+F opens the File menu: a popup window of this program appears.
popups() { xdotool search --onlyvisible --pid "$TAMOR_PID" --name '^$' 2> /dev/null | wc -l; }
before=$(popups)
xdotool key --delay 60 alt+f
has_popup() { [ "$(popups)" -gt "$before" ]; }
wait_for 3 has_popup || fail "Alt+F opened no menu after a mouse connect"
xdotool key Escape
# The lamp, with the mouse.
xdotool mousemove --window "$W" 348 206 click 1
wait_for 10 grep -q 'AB040000' "$WORK/unit.err" || fail "the lamp started no polling"

# File -> Exit by keys, as the window manager delivers them.
xdotool key --delay 60 alt+f x
wait_for 15 bash -c "! kill -0 $TAMOR_PID 2> /dev/null" || fail "File -> Exit by keys did not end the program"
wait "$TAMOR_PID"
code=$?
[ "$code" -eq 0 ] || { cat "$WORK/tamor.log"; fail "exit code $code"; }
grep -q 'AB120001' "$WORK/unit.err" || fail "the unit got no stop command"
echo "File -> Exit by keys ended the program after a mouse connect"
