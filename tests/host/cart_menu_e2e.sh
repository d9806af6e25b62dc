#!/usr/bin/env bash
# The cartridge menus in a real X window (its own Xvfb): "Cart #1" -> "Type"
# offers the six mapping choices, a choice inserts the cartridge again with a
# reset, and the caption names the scheme taken.  The cartridge (block 0 from
# bankcart_wave.bin, padded to 128 KiB, bank 5 starting with 0x0F) turns the
# border white only when it is mapped as bank8-wave; as bank16 it turns it black.
#
# Usage: cart_menu_e2e.sh KAVTRO BANKCART_BIN
set -u
KAVTRO=$1
. "$(dirname "$0")/../e2e_lib.sh"
start_xvfb

mkdir -p "$WORK/data"
GAME="$WORK/game.rom"
cp "$2" "$GAME"
truncate -s 131072 "$GAME"
printf '\x0f' | dd of="$GAME" bs=1 seek=$((5 * 8192)) conv=notrunc 2>/dev/null

SDL_AUDIODRIVER=dummy ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
    "$KAVTRO" --data-dir "$WORK/data" --cart1 "$GAME" >"$WORK/app.log" 2>&1 &
APP_PID=$!
WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
[ -n "$WINDOW" ] || { fail "no window with the caption appeared"; cat "$WORK/app.log"; exit 1; }

caption_has() { xdotool getwindowname "$WINDOW" | grep -qF -- "$1"; }
# The colour of a border pixel of the picture (below the 19-pixel menu bar).
border() {
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    import -window root "$WORK/screen.png"
    convert "$WORK/screen.png" -crop "1x1+$((X + 4))+$((Y + 19 + 200))" +repage -format '%[hex:u.p{0,0}]' info:
}
border_is() { [ "$(border)" = "$1" ]; }
# Opens "Cart #1", then "Type", and clicks choice `row` (0 = auto ... 5 = bank8-wave).
choose_type() {
    xdotool mousemove --window "$WINDOW" 80 9 click 1
    sleep 0.4
    xdotool mousemove --window "$WINDOW" 90 67 click 1
    sleep 0.4
    xdotool mousemove --window "$WINDOW" 170 $((67 + 17 * $1))
    sleep 0.3
    xdotool click 1
    sleep 0.3
}
expect() {  # scheme colour label
    wait_until 5 caption_has "Cart1: $GAME ($1)" || fail "$3: caption is '$(xdotool getwindowname "$WINDOW")'"
    wait_until 5 border_is "$2" || fail "$3: border is $(border), not $2"
}

expect "bank8-wave, detected" F8F8F8 "detected at start"
choose_type 3
expect bank16 000000 "bank16 chosen"
choose_type 0
expect "bank8-wave, detected" F8F8F8 "auto chosen again"
choose_type 2
expect bank8 000000 "bank8 chosen"
choose_type 5
expect bank8-wave F8F8F8 "bank8-wave chosen"

if [ "$failures" -gt 0 ]; then
    cat "$WORK/app.log"
    echo "$failures check(s) failed"
    exit 1
fi
echo "all cartridge menu checks passed"
