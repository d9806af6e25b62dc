#!/usr/bin/env bash
# Where the user's files go, with the program copied into a build tree of its
# own (CMakeCache.txt above it), in a real X window without a window manager:
# a fresh start keeps everything in $XDG_DATA_HOME/kavtro/ (so removing the
# build tree loses nothing), --data-dir and KAVTRO_DATA_DIR still choose, a
# program folder that holds kavtro.ini is used as it is and the caption says
# once that make clean would delete it, files of an older start left in the
# build folder get the same one-time note, and the window opens where it was
# closed.
#
# Usage: data_dir_e2e.sh KAVTRO X_CLOSE_WINDOW
set -u
KAVTRO_BUILT=$1
X_CLOSE=$2
. "$(dirname "$0")/../e2e_lib.sh"
start_xvfb
export SDL_AUDIODRIVER=dummy
unset KAVTRO_DATA_DIR
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/xdg"
mkdir -p "$HOME" "$WORK/build/src/host" "$WORK/chosen" "$WORK/env"
: >"$WORK/build/CMakeCache.txt"
KAVTRO="$WORK/build/src/host/kavtro"
cp "$KAVTRO_BUILT" "$KAVTRO"
PROGRAM_DIR="$WORK/build/src/host/"
DATA="$WORK/xdg/kavtro/"

# The data directory a headless start takes, from its start-up message.
headless_dir() {  # [option...]
    "$KAVTRO" --headless --frames 1 "$@" 2>&1 | sed -n 's/^Cannot read BASIC.ROM, SUB.ROM in \(.*\): built-in.*/\1/p'
}
start_app() {
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" "$KAVTRO" "$@" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    [ -n "$WINDOW" ] || { fail "no window appeared"; cat "$WORK/app.log"; exit 1; }
}
close_app() {
    "$X_CLOSE" "$WINDOW" || fail "could not send the close request"
    wait "$APP_PID"
    APP_PID=
}
caption() { xdotool getwindowname "$WINDOW"; }

# --- a fresh start: the per-user folder, nothing in the build tree -------------
[ "$(headless_dir)" = "$DATA" ] || fail "fresh start: data directory '$(headless_dir)', not $DATA"
[ "$(headless_dir --data-dir "$WORK/chosen")" = "$WORK/chosen/" ] || fail "--data-dir is not taken"
[ "$(KAVTRO_DATA_DIR="$WORK/env" headless_dir)" = "$WORK/env/" ] || fail "KAVTRO_DATA_DIR is not taken"
start_app
sleep 1
caption | grep -qF "in $DATA: built-in boot ROM running" || fail "the caption does not name $DATA: $(caption)"
caption | grep -qF "Data:" && fail "a note on a fresh start: $(caption)"
close_app
[ -f "${DATA}kavtro.ini" ] || fail "kavtro.ini not written into $DATA"
extra=$(ls -A "$PROGRAM_DIR" | grep -v '^kavtro$')
[ -z "$extra" ] || fail "files written into the program's folder: $extra"
XDG_DATA_HOME="$WORK/elsewhere" start_app  # the same program, no data anywhere
close_app
[ -f "$WORK/elsewhere/kavtro/kavtro.ini" ] || fail "XDG_DATA_HOME is not followed"

# --- the window opens where it was closed --------------------------------------
start_app
xdotool windowmove --sync "$WINDOW" 123 234 2>/dev/null || xdotool windowmove "$WINDOW" 123 234
sleep 0.5
close_app
grep -q '^WindowPosition=123,234$' "${DATA}kavtro.ini" || fail "position not saved: $(grep WindowPosition "${DATA}kavtro.ini")"
start_app
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
[ "$X,$Y" = "123,234" ] || fail "the window opened at $X,$Y, not where it was closed"
close_app
# A place no screen shows any more: centred.
sed -i 's/^WindowPosition=.*/WindowPosition=5000,5000/' "${DATA}kavtro.ini"
start_app
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
[ "$X,$Y" = "$(((1280 - 542) / 2)),$(((1024 - 473) / 2))" ] || fail "an off-screen place gave $X,$Y, not the centre"
close_app

# --- files of an older start in the build folder: the note, once ---------------
printf 'clock' >"${PROGRAM_DIR}RP5C01.BIN"
start_app
sleep 1
caption | grep -qF "Data: files of an older start are in $PROGRAM_DIR; the data directory is now $DATA" ||
    fail "no note on the old files: $(caption)"
grep -qF "kavtro: Data: files of an older start" "$WORK/app.log" || fail "the note is not on standard error"
close_app
[ -f "${PROGRAM_DIR}RP5C01.BIN" ] || fail "the old file was moved or deleted"
start_app
sleep 1
caption | grep -qF "Data:" && fail "the note came again: $(caption)"
close_app
rm "${PROGRAM_DIR}RP5C01.BIN"

# --- a portable folder: kavtro.ini beside the program is used --------------------
: >"${PROGRAM_DIR}kavtro.ini"
[ "$(headless_dir)" = "$PROGRAM_DIR" ] || fail "portable: data directory '$(headless_dir)', not $PROGRAM_DIR"
start_app
sleep 1
caption | grep -qF "Data: your files are in the build folder $PROGRAM_DIR, which make clean deletes; move them to $DATA" ||
    fail "no note on the build folder: $(caption)"
close_app
grep -q '^OldPlaceNote=1$' "${PROGRAM_DIR}kavtro.ini" || fail "the note is not remembered"
# "make clean": what the per-user folder holds survives.
rm -rf "$WORK/build"
[ -f "${DATA}kavtro.ini" ] || fail "the per-user folder went with the build tree"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all data directory checks passed"
