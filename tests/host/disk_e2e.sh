#!/usr/bin/env bash
# The disk drive unit in a real X window (its own Xvfb, no window manager):
# a Z80 program (disk_probe) reads, writes and formats the disk named with
# as the program's FILE; the caption names the disk; the window's close
# button writes the disk back; the disk heads drive A's recent list.
#
# Usage: disk_e2e.sh KAVTRO X_CLOSE_WINDOW DISK_PROBE_BIN
set -u
KAVTRO=$1
X_CLOSE=$2
PROBE=$3
. "$(dirname "$0")/../e2e_lib.sh"
start_xvfb
export SDL_AUDIODRIVER=dummy
mkdir -p "$WORK/data"
cp "$PROBE" "$WORK/data/BASIC.ROM"
head -c 16384 /dev/zero | tr '\0' '\311' >"$WORK/data/DISK.ROM"
head -c 737280 /dev/zero >"$WORK/game.dsk"

start_app() {  # option...
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
        "$KAVTRO" --data-dir "$WORK/data" "$@" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    [ -n "$WINDOW" ] || { fail "no window appeared"; cat "$WORK/app.log"; exit 1; }
}
caption_has() { xdotool getwindowname "$WINDOW" | grep -qF "$1"; }
# Byte n of the image as a decimal number.
byte_at() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
track6=$((6 * 2 * 9 * 512))

start_app "$WORK/game.dsk"
wait_until 10 caption_has "DiskA: game.dsk" || fail "caption: $(xdotool getwindowname "$WINDOW")"
sleep 1  # the program has run well past its writes (about 1.5 s of machine time)
"$X_CLOSE" "$WINDOW" || fail "could not send the close request"
wait "$APP_PID"
code=$?
APP_PID=
[ "$code" = 0 ] || fail "exit code $code after the close button"
[ "$(byte_at "$WORK/game.dsk" "$track6")" = 97 ] || fail "the formatted track is not in the image"
[ "$(stat -c %s "$WORK/game.dsk")" = 737280 ] || fail "the image changed its size"
grep -q "RecentDiskPath1_1=$WORK/game.dsk" "$WORK/data/kavtro.ini" || fail "drive A's recent list lacks the disk"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all disk checks passed"
