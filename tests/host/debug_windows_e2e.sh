#!/usr/bin/env bash
# The Debug menu's windows in the real program (its own Xvfb): each opens
# from the menu over the held machine and is captured, the CPU window's
# buttons act as the console's T, P, G and Esc, each closes again from the
# menu, kavtro.ini keeps which are open and debug_windows.ini where they
# stand.
#
# Usage: debug_windows_e2e.sh KAVTRO [CAPTURE_DIR]
set -u
KAVTRO=$1
CAPTURES=${2:-.}
. "$(dirname "$0")/../e2e_lib.sh"
start_xvfb
export SDL_AUDIODRIVER=dummy
mkdir -p "$WORK/win" "$CAPTURES"

# The console reads its commands from a FIFO that stays open, so it waits at
# its prompt with the CPU held, and the window's buttons feed it.
mkfifo "$WORK/console"
sleep 600 >"$WORK/console" &
keep_pid $!
ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
    "$KAVTRO" --data-dir "$WORK/win" --debugger <"$WORK/console" >"$WORK/console.out" 2>"$WORK/app.err" &
APP_PID=$!
WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
[ -n "$WINDOW" ] || {
    fail "no emulator window"
    cat "$WORK/app.err"
    exit 1
}
wait_until 10 grep -q "^breaked at 00000000" "$WORK/console.out" || fail "the console did not hold the CPU"

capture() {  # file
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    import -window root "$WORK/root.png"
    convert "$WORK/root.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$1"
}
differs() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" != 0 ]; }

# Menu positions (the default Dear ImGui font and style): "Debug" is the
# seventh title of the bar, its items CPU, Memory, Video, Sound.
debug_item() {  # 0..3
    xdotool mousemove --window "$WINDOW" 370 9 click 1
    sleep 0.4
    xdotool mousemove --window "$WINDOW" 380 $((33 + 17 * $1)) click 1
    sleep 0.2
    xdotool mousemove --window "$WINDOW" 530 460  # away from the windows
    sleep 0.6
}
# The CPU window's buttons, where it first opens.
press() {  # x
    xdotool mousemove --window "$WINDOW" "$1" 82 click 1
    sleep 0.8
}
run_x=30 pause_x=80 step_x=122 over_x=182

sleep 1
capture "$WORK/none.png"
names=(cpu memory video sound)
for i in 0 1 2 3; do
    debug_item $i
    capture "$CAPTURES/debug_window_${names[$i]}.png"
    differs "$WORK/none.png" "$CAPTURES/debug_window_${names[$i]}.png" || fail "${names[$i]}: no window appeared"
    if [ $i = 0 ]; then
        # Step, Step Over, Run and Pause reach the console as its commands.
        press $step_x
        wait_until 5 grep -q "^- T$" "$WORK/console.out" || fail "Step: no T in the console"
        press $over_x
        wait_until 5 grep -q "^- P$" "$WORK/console.out" || fail "Step Over: no P in the console"
        grep -c "^done" "$WORK/console.out" | grep -q "^2$" || fail "T and P did not run: $(cat "$WORK/console.out")"
        capture "$WORK/stepped.png"
        differs "$CAPTURES/debug_window_cpu.png" "$WORK/stepped.png" || fail "the CPU window did not follow the steps"
        press $run_x
        wait_until 5 grep -q "^- G$" "$WORK/console.out" || fail "Run: no G in the console"
        press $pause_x
        wait_until 5 grep -q "esc key was pressed" "$WORK/console.out" || fail "Pause did not stop G"
    fi
done

# Closed again from the menu, one after the other: the picture comes back
# (the machine is held, so it stands still).
capture "$WORK/all.png"
for i in 3 2 1 0; do debug_item $i; done
capture "$WORK/closed.png"
differs "$WORK/all.png" "$WORK/closed.png" || fail "the windows did not close"

# Which are open is saved: CPU and Sound open at the end.
debug_item 0
debug_item 3
echo Q >"$WORK/console"
kill -TERM "$APP_PID"
wait_until 10 sh -c "! kill -0 $APP_PID 2>/dev/null" || {
    fail "the program did not end"
    kill -9 "$APP_PID"
}
wait "$APP_PID"
code=$?
APP_PID=
[ "$code" = 0 ] || fail "exit code $code: $(cat "$WORK/app.err")"
ini="$WORK/win/kavtro.ini"
for want in CpuWindow=1 MemoryWindow=0 VideoWindow=0 SoundWindow=1; do
    grep -q "^$want" "$ini" || fail "kavtro.ini lacks $want: $(grep Window "$ini")"
done

# Where the windows stood is kept for the next start: the CPU window, dragged
# by its title, opens there again.
[ -s "$WORK/win/debug_windows.ini" ] || fail "no debug_windows.ini written"
grep -q '^\[Window\]\[CPU\]' "$WORK/win/debug_windows.ini" || fail "debug_windows.ini: $(cat "$WORK/win/debug_windows.ini")"
start_plain() {
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" "$KAVTRO" --data-dir "$WORK/win" \
        >"$WORK/app.out" 2>"$WORK/app.err" &
    APP_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    [ -n "$WINDOW" ] || { fail "no emulator window"; exit 1; }
    sleep 1
}
stop_plain() {
    kill -TERM "$APP_PID"
    wait "$APP_PID"
    APP_PID=
}
start_plain
xdotool mousemove --window "$WINDOW" 60 36 mousedown 1
sleep 0.2
xdotool mousemove --window "$WINDOW" 100 70
sleep 0.2
xdotool mousemove --window "$WINDOW" 160 136
sleep 0.3
xdotool mouseup 1
sleep 0.5
stop_plain
pos=$(sed -n '/^\[Window\]\[CPU\]/,/^$/s/^Pos=//p' "$WORK/win/debug_windows.ini")
[ "$pos" = "108,128" ] || fail "the dragged CPU window was kept at '$pos', not 108,128"
start_plain
capture "$WORK/again.png"
stop_plain
# Its title bar is where it was dragged: the window's grey border at the new
# place, the picture's blue where it first stood.
title=$(convert "$WORK/again.png" -format '%[pixel:p{200,131}]' info:)
old=$(convert "$WORK/again.png" -format '%[pixel:p{20,40}]' info:)
[ "$title" != "$old" ] || fail "the CPU window did not open where it was left ($title)"

[ "$failures" = 0 ] && echo "debug windows: all checks passed"
exit $((failures > 0))
