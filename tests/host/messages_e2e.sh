#!/usr/bin/env bash
# The messages a user sees, in a real X window (its own Xvfb, no window
# manager): the start-up message stands in the picture's bottom left as
# well as in the caption and goes after four seconds; two messages of one
# frame are both shown; a screenshot taken while a message shows has none of
# it; the red "REC m:ss" of a recording is drawn whole.
#
# Usage: messages_e2e.sh KAVTRO
set -u
KAVTRO=$1
. "$(dirname "$0")/../e2e_lib.sh"
start_xvfb
export SDL_AUDIODRIVER=dummy
mkdir -p "$WORK/win" "$WORK/headless" "$WORK/badrom"

start_app() {  # data-dir [option...]
    local dir=$1
    shift
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
        "$KAVTRO" --data-dir "$dir" "$@" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    [ -n "$WINDOW" ] || { fail "no window appeared"; cat "$WORK/app.log"; exit 1; }
}
stop_app() {
    kill -TERM "$APP_PID"
    wait "$APP_PID"
    APP_PID=
}
caption_has() { xdotool getwindowname "$WINDOW" | grep -qF "$1"; }

# The picture as the screen shows it, and the count of its nearly black
# pixels in the bottom-left band where the message lines stand (the boot
# screen has none: blue and white).
window_picture() {  # file
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    import -window root "$WORK/screen.png"
    convert "$WORK/screen.png" -crop "542x454+$X+$((Y + 19))" +repage "$1"
}
dark_pixels() {  # image [rows]
    convert "$1" -crop "540x${2:-60}+0+$((454 - ${2:-60}))" +repage -fuzz 12% -fill white +opaque black \
        -fill black -opaque black -negate -format '%[fx:round(mean*w*h)]' info:
}
# Rows of the band that hold a dark pixel: about 17 per message line.
dark_rows() {  # image
    convert "$1" -crop "540x120+0+334" +repage -fuzz 12% -fill white +opaque black -negate \
        -scale '1x120!' -threshold 0 -format '%[fx:round(mean*h)]' info:
}

# --- the start-up message (no ROM files): in the caption and the picture -------
start_app "$WORK/win"
sleep 1
window_picture "$WORK/shown.png"
caption_has "built-in boot ROM running" || fail "caption: $(xdotool getwindowname "$WINDOW")"
n=$(dark_pixels "$WORK/shown.png")
[ "$n" -gt 2000 ] || fail "no message line in the picture ($n dark pixels)"
# A screenshot taken now holds the machine's picture only.
xdotool mousemove --window "$WINDOW" 265 9 click 1  # Screen
sleep 0.4
xdotool mousemove --window "$WINDOW" 270 102 click 1  # Capture
wait_until 5 sh -c "ls '$WORK/win/'*.png >/dev/null 2>&1" || fail "Capture wrote no file"
shot=$(ls "$WORK/win/"*.png 2>/dev/null | head -1)
if [ -n "$shot" ]; then
    n=$(dark_pixels "$shot")
    [ "$n" = 0 ] || fail "the screenshot holds the message line ($n dark pixels)"
fi
# "Capture: FILE" is a line of its own; four seconds later all are gone.
sleep 0.3
window_picture "$WORK/two.png"
rows=$(dark_rows "$WORK/two.png")
[ "$rows" -ge 45 ] || fail "after Capture: $rows rows of message lines, not three lines or more"
sleep 4.5
window_picture "$WORK/gone.png"
n=$(dark_pixels "$WORK/gone.png" 120)
[ "$n" = 0 ] || fail "the message lines stayed past four seconds ($n dark pixels)"
name=$(xdotool getwindowname "$WINDOW")
[[ "$name" =~ " fps (" ]] || fail "no fps line after the messages: '$name'"

# --- rewind you can watch: held Page Up walks back about 5 s a second ---------
sleep 3  # about ten seconds of history
xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
xdotool keydown Prior
seen=()
pictures=()
for i in 1 2 3 4 5 6; do
    sleep 0.25
    n=$(xdotool getwindowname "$WINDOW" | sed -n 's/.*Rewind \xe2\x88\x92\([0-9]*\) s.*/\1/p')
    seen+=("${n:-none}")
    window_picture "$WORK/rewind_$i.png"
    pictures+=("$(convert "$WORK/rewind_$i.png" -crop 542x60+0+240 +repage -format '%#' info:)")
done
xdotool keyup Prior
echo "rewind seen: ${seen[*]}"
last=${seen[5]}
if [ "$last" = none ]; then
    fail "no \"Rewind −N s\" while Page Up was held: ${seen[*]}"
else
    # One second, then about 5 per second held (1.5 s here), within the history.
    [ "$last" -ge 5 ] && [ "$last" -le 10 ] || fail "after 1.5 s held the rewind is at -$last s (${seen[*]})"
    [ "${seen[0]}" != none ] && [ "${seen[0]}" -lt "$last" ] || fail "the rewind did not move back steadily: ${seen[*]}"
fi
distinct=$(printf '%s\n' "${pictures[@]}" | sort -u | wc -l)
[ "$distinct" -ge 4 ] || fail "the picture changed only $distinct times in 1.5 s of rewinding"
# Released: the line goes, the message of where it ended stays a while,
# and the machine runs on from there.
sleep 0.5
caption_has "Rewind $(printf '\xe2\x88\x92')$last s" || fail "no message after the rewind: $(xdotool getwindowname "$WINDOW")"
window_picture "$WORK/after_a.png"
sleep 1.2
window_picture "$WORK/after_b.png"
a=$(convert "$WORK/after_a.png" -crop 542x60+0+240 +repage -format '%#' info:)
b=$(convert "$WORK/after_b.png" -crop 542x60+0+240 +repage -format '%#' info:)
[ "$a" != "$b" ] || fail "the machine did not run on after the rewind"
stop_app

# --- two messages of one frame: both are seen ---------------------------------
head -c 8192 /dev/zero >"$WORK/badrom/BASIC.ROM"
start_app "$WORK/badrom"
sleep 1
caption_has "BASIC.ROM: 8192 bytes, expected 32768" || fail "no size message: $(xdotool getwindowname "$WINDOW")"
caption_has "Cannot read SUB.ROM" || fail "no SUB.ROM message: $(xdotool getwindowname "$WINDOW")"
window_picture "$WORK/bad.png"
rows=$(dark_rows "$WORK/bad.png")
[ "$rows" -ge 30 ] || fail "two messages of one frame: $rows rows of message lines"
stop_app

# --- the red "REC m:ss" of a recording stands whole in the menu bar -------------
start_app "$WORK/win" --wav "$WORK/run.wav"
sleep 2
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
import -window root "$WORK/screen.png"
# The rightmost column of the bar that holds red, counted from the right edge.
gap=$(convert "$WORK/screen.png" -crop "200x19+$((X + 342))+$Y" +repage -fx 'r>0.8 && g<0.4 ? 1 : 0'     -threshold 50% -scale '200x1!' -threshold 0 txt:- | sed -n 's/^\([0-9]*\),0:.*white.*/\1/p' | tail -1)
if [ -z "$gap" ]; then
    fail "no red REC mark in the menu bar"
else
    [ "$gap" -le 195 ] || fail "the REC mark reaches the bar's edge (last red column $gap of 200)"
fi
stop_app

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all message checks passed"
