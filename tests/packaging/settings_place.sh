#!/usr/bin/env bash
# Where the real program keeps its settings, closed as a person closes it
# (Xvfb, openbox, the window manager's close): a copy installed into a scratch
# prefix writes only the per-user file, as root and as another user, and
# neither reads nor touches a file an earlier version left beside it; a copy
# of the program in a folder of its own keeps its file beside it. The
# installed window's class is the one the installed desktop entry names.
#   settings_place.sh BUILD_DIR CMAKE TAMOR
# Exit code 77 (skipped) when Xvfb, openbox, xdotool or wmctrl is missing.
set -uo pipefail
BUILD=$1 CMAKE=$2 TAMOR=$3
source "$(dirname "$0")/../support/desktop.sh"
needs Xvfb openbox xdotool wmctrl xprop
OTHER=nobody
if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the runs as another user ($OTHER) are skipped"
    OTHER=
fi

chmod 755 "$WORK" # the other user reaches the programs
fail() {
    echo "FAIL: $*"
    [ -f "$WORK/tamor.log" ] && { echo "--- program's output"; cat "$WORK/tamor.log"; }
    exit 1
}
"$CMAKE" --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log" 2>&1 \
    || { cat "$WORK/install.log"; fail "cmake --install"; }
PREFIX_BIN=$WORK/prefix/bin
# What an earlier version run as root left beside the installed program.
printf '[Form]\r\nCaption=stale\r\n' > "$PREFIX_BIN/tamor.INI"
STALE=$(sha256sum < "$PREFIX_BIN/tamor.INI")
BIN_BEFORE=$(ls -A "$PREFIX_BIN")

start_desktop
unset XDG_CONFIG_HOME

# run_closed USER PROGRAM HOME [XDG_CONFIG_HOME]: starts PROGRAM as USER (the
# current one when empty) with that HOME, waits for its window, closes it
# through the window manager and waits for a clean exit. The caption must be
# the default one: no file of an earlier run is read.
run_closed() {
    local user=$1 program=$2 home=$3 config=${4:-} as=() runtime
    runtime=$(mktemp -d "$WORK/runtime.XXXXXX")
    mkdir -p "$home"
    if [ -n "$user" ]; then
        chown "$user" "$home" "$runtime"
        as=(setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups)
    fi
    local env=(HOME="$home" XDG_RUNTIME_DIR="$runtime")
    [ -n "$config" ] && env+=(XDG_CONFIG_HOME="$config")
    "${as[@]}" env "${env[@]}" "$program" > "$WORK/tamor.log" 2>&1 &
    local pid=$!
    PIDS+=($pid)
    window() { xdotool search --onlyvisible --pid "$pid" --name '^Tamor' 2> /dev/null | head -1; }
    has_window() { [ -n "$(window)" ]; }
    wait_for 15 has_window || fail "$program as ${user:-$(id -un)}: no window"
    local wid title
    wid=$(window)
    title=$(xdotool getwindowname "$wid")
    [ "$title" = "Tamor v.3.10" ] || fail "$program as ${user:-$(id -un)}: caption \"$title\", from a file it must not read"
    WM_CLASS=$(xprop -id "$wid" WM_CLASS)
    wmctrl -i -c "$wid"
    wait_for 15 bash -c "! kill -0 $pid 2> /dev/null" || fail "$program as ${user:-$(id -un)}: did not end on close"
    wait "$pid" || fail "$program as ${user:-$(id -un)}: exit code $?"
    grep -q 'Unable to write' "$WORK/tamor.log" && fail "$program as ${user:-$(id -un)}: a refused write"
    return 0
}
# expect_file PATH OWNER: the settings the close wrote, owned by OWNER.
expect_file() {
    grep -q '^Caption=Tamor v\.3\.10' "$1" 2> /dev/null || fail "no settings written to $1"
    [ "$(stat -c %U "$1")" = "$2" ] || fail "$1 belongs to $(stat -c %U "$1"), not $2"
}
# The installed program's folder as the install left it.
expect_prefix_untouched() {
    [ "$(ls -A "$PREFIX_BIN")" = "$BIN_BEFORE" ] || fail "$1: files beside the installed program: $(ls -A "$PREFIX_BIN")"
    [ "$(sha256sum < "$PREFIX_BIN/tamor.INI")" = "$STALE" ] || fail "$1: the old file beside the program changed"
}

ME=$(id -un)
# Installed, run by root (or whoever runs the test), whose folder is writable
# for it: per user all the same.
run_closed "" "$PREFIX_BIN/tamor" "$WORK/home-$ME"
expect_file "$WORK/home-$ME/.config/tamor/tamor.INI" "$ME"
expect_prefix_untouched "installed, as $ME"
echo "installed, as $ME: $WORK/home-$ME/.config/tamor/tamor.INI"
# WM_CLASS(STRING) = "instance", "class"
class=$(sed -n 's/^StartupWMClass=//p' "$WORK/prefix/share/applications/io.github.tamor.Tamor.desktop")
[ -n "$class" ] && [[ "$WM_CLASS" == *", \"$class\"" ]] \
    || fail "the window's $WM_CLASS, the desktop entry's StartupWMClass=$class"
echo "window class: $WM_CLASS"

if [ -n "$OTHER" ]; then
    run_closed "$OTHER" "$PREFIX_BIN/tamor" "$WORK/home-$OTHER" "$WORK/home-$OTHER/config"
    expect_file "$WORK/home-$OTHER/config/tamor/tamor.INI" "$OTHER"
    expect_prefix_untouched "installed, as $OTHER"
    echo "installed, as $OTHER: \$XDG_CONFIG_HOME/tamor/tamor.INI"
fi

# A copied folder, writable for the one who runs it: portable.
for user in "" $OTHER; do
    who=${user:-$ME}
    copy=$WORK/copy-$who
    mkdir "$copy"
    cp "$TAMOR" "$copy/tamor"
    [ -n "$user" ] && chown "$user" "$copy"
    run_closed "$user" "$copy/tamor" "$WORK/copyhome-$who"
    expect_file "$copy/tamor.INI" "$who"
    [ -z "$(ls -A "$WORK/copyhome-$who")" ] || fail "copy as $who: wrote under its home: $(find "$WORK/copyhome-$who")"
    echo "copied folder, as $who: beside the program"
done
echo "the settings of installed and copied programs are where they belong"
