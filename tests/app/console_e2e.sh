#!/usr/bin/env bash
# The debugger console in the real program:
#  1. headless with --debugger, commands from a pipe, and --symbols;
#  2. the desktop in its own Xvfb: "Debug Main CPU" opens the console in an
#     xterm, typed commands work, Q closes it and the machine runs on;
#     opened again, G lets the machine run, Esc in the emulator window
#     stops it, and "Close Debugger" closes the console during G;
#  3. the desktop with --debugger and its commands from a FIFO.
#
# Usage: console_e2e.sh KAVTRO
set -u
KAVTRO=$1
. "$(dirname "$0")/../e2e_lib.sh"

# --- 1. headless, scripted -----------------------------------------------------
mkdir -p "$WORK/headless"
printf 'T 1\nR PC 1234\nR\nQ\n' |
    timeout 60 "$KAVTRO" --headless --debugger --frames 30 --data-dir "$WORK/headless" \
        >"$WORK/headless.out" 2>"$WORK/headless.err"
code=$?
[ "$code" = 0 ] || fail "headless --debugger: exit code $code"
out=$(cat "$WORK/headless.out")
grep -q "^breaked at 00000000$" "$WORK/headless.out" || fail "headless: not held before the first instruction: $out"
grep -q "^done	00000000  " "$WORK/headless.out" || fail "headless: T 1 did not run the first instruction"
grep -q "PC = 1234$" "$WORK/headless.out" || fail "headless: R PC 1234 not shown"
[ "$(tail -c 4 "$WORK/headless.out")" = "- Q" ] || fail "headless: output after Q"

# --symbols: the boot ROM's first instruction by name; a bad line is reported.
printf 'reset: equ $0000\nnot a symbol\n' >"$WORK/headless/boot.sym"
printf 'U reset 0\nSYM\nQ\n' |
    timeout 60 "$KAVTRO" --headless --debugger --symbols "$WORK/headless/boot.sym" --frames 30 \
        --data-dir "$WORK/headless" >"$WORK/symbols.out" 2>"$WORK/symbols.err"
code=$?
[ "$code" = 0 ] || fail "--symbols: exit code $code"
grep -q "^- U reset 0$" "$WORK/symbols.out" && grep -q "^reset:$" "$WORK/symbols.out" ||
    fail "--symbols: no label in U: $(cat "$WORK/symbols.out")"
grep -q "^1 symbols$" "$WORK/symbols.out" || fail "--symbols: not counted"
grep -q "boot.sym: line 2 is not a symbol" "$WORK/symbols.err" || fail "--symbols: bad line not reported"
timeout 60 "$KAVTRO" --headless --symbols "$WORK/none.sym" --frames 1 --data-dir "$WORK/headless" \
    >/dev/null 2>"$WORK/symbols.err"
code=$?
[ "$code" = 1 ] || fail "--symbols with a missing file: exit code $code"
grep -q "kavtro: cannot open $WORK/none.sym" "$WORK/symbols.err" || fail "--symbols: missing file not reported"

# --- 2. desktop, the menu opens the console in an xterm -------------------------
start_xvfb
export SDL_AUDIODRIVER=dummy
mkdir -p "$WORK/win"

start_app() {  # extra arguments; standard input is the caller's
    # <&0: a background job would otherwise read /dev/null.  Under a leak
    # checker, the X and D-Bus libraries' own allocations are not ours.
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
        "$KAVTRO" --data-dir "$WORK/win" "$@" <&0 >"$WORK/app.out" 2>"$WORK/app.err" &
    APP_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    [ -n "$WINDOW" ] || {
        fail "no emulator window"
        cat "$WORK/app.err"
        exit 1
    }
}

stop_app() {
    kill -TERM "$APP_PID"  # closes like the window's close request
    wait_until 10 sh -c "! kill -0 $APP_PID 2>/dev/null" || {
        fail "$1: the program did not end"
        kill -9 "$APP_PID"
    }
    wait "$APP_PID"
    local code=$?
    APP_PID=
    [ "$code" = 0 ] || fail "$1: exit code $code"
}

console_window() { xdotool search --name "^Debugger - $TITLE" 2>/dev/null | head -1; }
no_console_window() { [ -z "$(console_window)" ]; }

# Menu positions in the window (the default Dear ImGui font and style):
# "Control" in the bar, then its items "Debug Main CPU" and "Close Debugger"
# (below Reset, the five state items, the CPU speeds and Paste/Stop).
menu_command() {  # y of the item
    xdotool windowraise "$WINDOW"  # over the console window
    xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
    sleep 0.3
    xdotool mousemove --window "$WINDOW" 20 9 click 1
    sleep 0.5
    xdotool mousemove --window "$WINDOW" 50 "$1" click 1
}
debug_main_cpu_y=272
close_debugger_y=289

type_line() {  # window text
    # Focused, xdotool types through XTEST; xterm ignores sent events.
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    xdotool type --delay 30 "$2"
    xdotool key Return
}

fps_in_caption() {
    local name
    name=$(xdotool getwindowname "$WINDOW")
    [[ "$name" =~ ^"$TITLE - "([0-9]+)" fps" ]] && [ "${BASH_REMATCH[1]}" -ge 50 ]
}

start_app </dev/null
sleep 1
menu_command $debug_main_cpu_y
wait_until 10 test -n "$(console_window)" || fail "Debug Main CPU opened no console window"
XTERM=$(console_window)
if [ -n "$XTERM" ]; then
    sleep 0.5
    type_line "$XTERM" "N $WORK/image.bin"
    type_line "$XTERM" "W 0 3"
    wait_until 10 test -s "$WORK/image.bin" || fail "W wrote no file from the console"
    [ "$(stat -c %s "$WORK/image.bin" 2>/dev/null)" = 4 ] || fail "W 0 3 did not write 4 bytes"
    type_line "$XTERM" "Q"
    wait_until 10 no_console_window || fail "Q did not close the console window"
    # The caption's fps line comes back once a second while the machine runs
    # (after the start-up message's four seconds).
    wait_until 10 fps_in_caption || fail "the machine does not run on after Q: $(xdotool getwindowname "$WINDOW")"

    # Opened again, G lets the machine run, and the menu closes the console.
    menu_command $debug_main_cpu_y
    wait_until 10 test -n "$(console_window)" || fail "the console did not open a second time"
    XTERM=$(console_window)
    if [ -n "$XTERM" ]; then
        sleep 0.5
        type_line "$XTERM" "G"
        wait_until 10 fps_in_caption || fail "the machine does not run during G"
        # Esc in the emulator window stops G: the console takes commands
        # again (keys typed while the machine runs are dropped).
        xdotool windowraise "$WINDOW"
        xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
        xdotool key Escape
        sleep 0.5
        type_line "$XTERM" "N $WORK/after_esc.bin"
        type_line "$XTERM" "W 0 0"
        wait_until 10 test -s "$WORK/after_esc.bin" || fail "Esc in the emulator window did not stop G"
        type_line "$XTERM" "G"
        sleep 0.5
        menu_command $close_debugger_y
        wait_until 10 no_console_window || fail "Close Debugger did not close the console window"
        sleep 1.5
        wait_until 10 fps_in_caption || fail "the machine does not run on after Close Debugger"
    fi
fi
stop_app "menu session"

# --- 3. desktop with --debugger, commands from a FIFO ------------------------------
mkfifo "$WORK/commands"
exec 3<>"$WORK/commands"
start_app --debugger <"$WORK/commands"
printf 'R\n' >&3
wait_until 10 grep -q "^- R$" "$WORK/app.out" || fail "--debugger: no console on standard input"
sleep 1
grep -q "^breaked at 00000000$" "$WORK/app.out" || fail "--debugger: the CPU was not held before its first instruction"
# Held: the main loop waits inside the CPU, so the caption shows no fps line.
fps_in_caption && fail "--debugger: the machine ran while held"
printf 'Q\n' >&3
wait_until 10 fps_in_caption || fail "--debugger: the machine does not run on after Q"
stop_app "--debugger session"
exec 3>&-

if [ "$failures" -ne 0 ]; then
    echo "--- app.err"
    cat "$WORK/app.err"
    echo "$failures failure(s)"
    exit 1
fi
echo "console end-to-end: all passed"
