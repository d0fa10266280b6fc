#!/usr/bin/env bash
# Under a real X server and window manager (Xvfb, openbox): the real
# program, copied into a folder of its own, started with --port and closed by
# the window manager's close. The settings file keeps its own port; a port
# typed into the port dialog during such a run is the one it keeps.
#   port_for_the_run.sh TAMOR TAMOR_UNIT
# Exit code 77 (skipped) when Xvfb, openbox, xdotool or wmctrl is missing.
set -uo pipefail
TAMOR=$1 UNIT=$2
source "$(dirname "$0")/../support/desktop.sh"
needs Xvfb openbox xdotool xprop wmctrl

fail() {
    echo "FAIL: $*"
    echo "--- settings file"; cat "$WORK/tamor.INI"
    echo "--- program log"; cat "$WORK/tamor.log"
    exit 1
}
start_desktop

"$UNIT" --link "$WORK/unit" --verbose > /dev/null 2> "$WORK/unit.err" &
PIDS+=($!)
wait_for 10 test -e "$WORK/unit" || fail "tamor-unit did not start"

cp "$TAMOR" "$WORK/tamor"
printf '[Form]\r\nCaption=Bench\r\n[COMPORT]\r\nCom=COM3\r\n' > "$WORK/tamor.INI"

# run_and_close [KEYS...]: one run on --port, the keys typed into the port
# dialog (opened from the menu by keys) when given, then closed by the
# window manager.
run_and_close() {
    "$WORK/tamor" --port "$WORK/unit" --connect >> "$WORK/tamor.log" 2>&1 &
    local pid=$!
    PIDS+=("$pid")
    named() { xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2> /dev/null | head -1; }
    has_main() { [ -n "$(named '^Bench$')" ]; }
    wait_for 15 has_main || fail "no main window"
    local w
    w=$(named '^Bench$')
    if [ $# -gt 0 ]; then
        # File, then right to Options, its first item: Com Port.
        xdotool windowactivate --sync "$w" key --delay 100 alt+f Right Return
        has_dialog() { [ -n "$(named '^Com-Port$')" ]; }
        wait_for 10 has_dialog || fail "the port dialog did not open"
        xdotool windowactivate --sync "$(named '^Com-Port$')" key --delay 50 ctrl+a
        xdotool type --delay 50 "$1"
        sleep 0.5
    fi
    wmctrl -i -c "$w"
    wait_for 15 bash -c "! kill -0 $pid 2> /dev/null" || fail "the close did not end the program"
    wait "$pid"
    local code=$?
    [ "$code" -eq 0 ] || fail "exit code $code"
}

run_and_close
grep -q $'^Top=' "$WORK/tamor.INI" || fail "the close saved nothing"
grep -q $'^Com=COM3\r$' "$WORK/tamor.INI" || fail "the --port run replaced the settings file's port"

run_and_close /dev/ttyChosen
grep -q $'^Com=/dev/ttyChosen\r$' "$WORK/tamor.INI" || fail "the port chosen in the dialog was not saved"
echo "--port left the settings file's port; the dialog's choice was saved"
