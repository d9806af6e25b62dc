#!/usr/bin/env bash
# The desktop program in a real X window (its own Xvfb): the window appears
# with its caption, shows the same picture as the headless program, takes
# keys, shows the fps line, saves and loads states from the menu and the
# keys, keeps the picture whole when full screen is asked for without a window
# manager, opens the debugger's terminal clear of its menu bar, plays sound
# into SDL's disk driver, and writes
# "kavtro.ini" with all keys when asked to close (by the window's close
# request, also while the debugger console waits or steps, and by SIGTERM); a
# cartridge on the command line that does not open ends it with status 1.
#
# Usage: desktop_e2e.sh KAVTRO X_CLOSE_WINDOW
set -u
KAVTRO=$1
X_CLOSE=$2
. "$(dirname "$0")/../e2e_lib.sh"
start_xvfb

export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/audio.raw"
# The headless run and the windowed one share nothing but the (empty) data
# directory they start from.
mkdir -p "$WORK/win" "$WORK/headless"

# In a sanitizer build the windowed program's leak check is left off: the
# system's D-Bus and OpenGL libraries keep allocations past exit.  The
# headless runs below keep it.
start_app() {  # [option...]
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
        "$KAVTRO" --data-dir "$WORK/win" "$@" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    [ -n "$WINDOW" ] || { fail "no window with the caption appeared"; cat "$WORK/app.log"; exit 1; }
}

stop_app_expect_ini() {  # how
    local code
    for _ in $(seq 100); do
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$APP_PID" 2>/dev/null; then
        fail "$1: the program did not end"
        kill -9 "$APP_PID"
    fi
    wait "$APP_PID"
    code=$?
    APP_PID=
    [ "$code" = 0 ] || fail "$1: exit code $code"
    local ini="$WORK/win/kavtro.ini"
    if [ ! -f "$ini" ]; then
        fail "$1: kavtro.ini not written"
        return
    fi
    local keys
    keys=$(grep -c -E '^[A-Za-z0-9_]+=' "$ini")
    [ "$keys" = 59 ] || fail "$1: kavtro.ini has $keys keys, not 59"
    for section in Control RecentFiles Screen Sound Debug Desktop; do
        grep -q "^\[$section\]" "$ini" || fail "$1: section [$section] missing"
    done
    for key in WaveShaper DirectLoadMZT InitialCartDir RecentCartPath2_8 InitialTapeDir RecentTapePath1_8 \
        WindowMode UseD3D9 WaitVSync StretchType CapturePng Frequency Latency; do
        grep -q "^$key=" "$ini" || fail "$1: key $key missing"
    done
}

# --- window, caption, fps line --------------------------------------------
start_app
name=$(xdotool getwindowname "$WINDOW")
case "$name" in
"$TITLE"*) ;;
*) fail "caption is '$name'" ;;
esac
geometry=$(xdotool getwindowgeometry "$WINDOW")
echo "$geometry" | grep -q "Geometry: 542x473" || fail "window size: $geometry"

# The start-up message (no ROM files here) stays for four caption updates.
sleep 6.5
name=$(xdotool getwindowname "$WINDOW")
if [[ "$name" =~ ^"$TITLE - "([0-9]+)" fps ("([0-9]+)" %)"$ ]]; then
    fps=${BASH_REMATCH[1]}
    [ "$fps" -ge 55 ] && [ "$fps" -le 62 ] || fail "caption shows $fps fps"
else
    fail "no fps line in the caption: '$name'"
fi

# --- keys reach the machine -------------------------------------------------
xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
sleep 0.3
for k in k a v t r o; do
    xdotool key --delay 120 "$k"
done
sleep 1.5

# --- the window's picture is the headless one --------------------------------
"$KAVTRO" --headless --data-dir "$WORK/headless" --frames 600 --type-delay 120 --type "kavtro" \
    --screenshot "$WORK/headless.bmp" >"$WORK/headless.log" 2>&1 || fail "headless run failed"
# The clock row ticks between the two runs: mask it out of both.  The cursor
# blinks (16 frames on, 16 off), so one of a few window captures must match;
# the pauses between them differ, so that a capture that takes about one blink
# period cannot see the same phase every time.
mask() { convert "$1" -fill black -draw "rectangle 0 270 541 291" "$2"; }
matches_window() {  # reference-png label
    local best= diff_pixels
    for pause in 0.11 0.29 0.17 0.37 0.07 0.23 0.33 0.13; do
        # The screen as shown (an accelerated window's own pixmap may be empty).
        eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
        import -window root "$WORK/window.png"
        convert "$WORK/window.png" -crop "542x454+$X+$((Y + 19))" +repage "$WORK/window_picture.png"
        mask "$WORK/window_picture.png" "$WORK/a.png"
        diff_pixels=$(compare -metric AE "$WORK/a.png" "$1" null: 2>&1)
        if [ -z "$best" ] || [ "$diff_pixels" -lt "$best" ] 2>/dev/null; then best=$diff_pixels; fi
        [ "$diff_pixels" = 0 ] && break
        sleep "$pause"
    done
    if [ "$best" != 0 ]; then
        fail "$2: window picture differs from the headless screenshot in $best pixels at best"
        [ -n "${KAVTRO_E2E_KEEP:-}" ] && cp "$WORK"/*.png "$WORK"/*.bmp "$KAVTRO_E2E_KEEP"/
    fi
}
mask "$WORK/headless.bmp" "$WORK/b.png"
matches_window "$WORK/b.png" "accelerated renderer"

# --- a key pressed while a menu is open stays out of the machine ------------
# Z goes down with the Control menu open and comes up after the menu closed;
# the machine must not type it.
xdotool mousemove --window "$WINDOW" 20 9 click 1
sleep 0.4
xdotool keydown z
sleep 0.2
xdotool mousemove --window "$WINDOW" 300 300 click 1
sleep 0.6
xdotool keyup z
sleep 0.6
matches_window "$WORK/b.png" "a key held across a menu"

# The typed text changed the picture: it differs from a run without keys.
"$KAVTRO" --headless --data-dir "$WORK/headless" --frames 600 --screenshot "$WORK/untyped.bmp" \
    >/dev/null 2>&1
mask "$WORK/untyped.bmp" "$WORK/c.png"
typed_pixels=$(compare -metric AE "$WORK/a.png" "$WORK/c.png" null: 2>&1)
[ "$typed_pixels" != 0 ] || fail "the keys sent left no trace on the screen"

# --- save states from the Control menu and the keys --------------------------
# Positions with the default Dear ImGui font: "Save State..." and "Load
# State..." below "Reset"; the dialog's name field above its filter.  The
# dialog sees a key only when it is down for a frame, so Return is held.
menu_item() {  # y of the item
    xdotool mousemove --window "$WINDOW" 20 9 click 1
    sleep 0.4
    xdotool mousemove --window "$WINDOW" 50 "$1" click 1
    sleep 0.6
}
dialog_name() {  # name typed and confirmed with Return
    xdotool mousemove --window "$WINDOW" 150 428 click 1
    sleep 0.3
    xdotool type --delay 30 "$1"
    xdotool keydown Return
    sleep 0.1
    xdotool keyup Return
}
caption_has() { xdotool getwindowname "$WINDOW" | grep -qF "$1"; }
menu_item 55
dialog_name menu
wait_until 5 test -s "$WORK/win/menu.kst" || fail "Save State... wrote no menu.kst"
wait_until 3 caption_has "State: saved menu.kst" || fail "no save message: $(xdotool getwindowname "$WINDOW")"
xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
xdotool key F11
wait_until 5 test -s "$WORK/win/quick.kst" || fail "F11 wrote no quick.kst"
menu_item 72
dialog_name menu.kst
wait_until 3 caption_has "State: loaded menu.kst" || fail "no load message: $(xdotool getwindowname "$WINDOW")"
xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
xdotool key F12
wait_until 3 caption_has "State: loaded quick.kst" || fail "F12 did not load: $(xdotool getwindowname "$WINDOW")"
# A short press goes back to the newest moment at least a second old.
sleep 1.2
xdotool key Prior
wait_until 3 caption_has "Rewind $(printf '\xe2\x88\x92')" || fail "Page Up did not rewind: $(xdotool getwindowname "$WINDOW")"

# --- full screen without a window manager ------------------------------------
# The request changes nothing here: the window stays as it is, menu bar and
# picture whole, the caption says why, and no full-screen mode is saved.
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
before_geometry="$X $Y $WIDTH $HEIGHT"
xdotool key alt+Return
wait_until 4 caption_has "Full screen needs a window manager" ||
    fail "full screen without a WM: '$(xdotool getwindowname "$WINDOW")'"
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
[ "$X $Y $WIDTH $HEIGHT" = "$before_geometry" ] || fail "full screen without a WM moved the window: $X $Y $WIDTH $HEIGHT"
import -window root "$WORK/screen.png"
bar=$(convert "$WORK/screen.png" -format "%[pixel:p{$((X + 400)),$((Y + 9))}]" info:)
[ "$bar" != "black" ] && [ "$bar" != "srgb(0,0,0)" ] || fail "full screen without a WM hid the menu bar ($bar)"
box=$(convert "$WORK/screen.png" -crop "542x454+$X+$((Y + 19))" +repage -format '%w %h' info:)
[ "$box" = "542 454" ] || fail "full screen without a WM: picture '$box'"
xdotool key alt+Return  # again: still the window
sleep 0.5

# --- the debugger's terminal opens clear of the menu bar ---------------------
if command -v xterm >/dev/null; then
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    xdotool mousemove --window "$WINDOW" 20 9 click 1
    sleep 0.5
    xdotool mousemove --window "$WINDOW" 50 272 click 1  # Control > Debug Main CPU
    term=
    for _ in $(seq 50); do
        term=$(xdotool search --name "^Debugger - $TITLE" 2>/dev/null | head -1)
        [ -n "$term" ] && break
        sleep 0.2
    done
    if [ -z "$term" ]; then
        fail "Debug Main CPU opened no terminal"
    else
        sleep 0.5
        tx=$(xdotool getwindowgeometry --shell "$term" | sed -n 's/^X=//p')
        ty=$(xdotool getwindowgeometry --shell "$term" | sed -n 's/^Y=//p')
        tw=$(xdotool getwindowgeometry --shell "$term" | sed -n 's/^WIDTH=//p')
        # 1280 pixels leave no room beside the window for 80 columns: the
        # terminal goes right below the menu bar (and not where xterm would
        # put itself, the screen's corner).
        [ "$tx,$ty" = "$X,$((Y + 27))" ] ||
            fail "the debugger's terminal at $tx,$ty ($tw wide), not below the menu bar at $X,$((Y + 27))"
        xdotool windowraise "$WINDOW"  # over the terminal, which may cover the picture
        xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
        sleep 0.3
        xdotool mousemove --window "$WINDOW" 20 9 click 1
        sleep 0.5
        xdotool mousemove --window "$WINDOW" 50 289 click 1  # Control > Close Debugger
        wait_until 5 sh -c "! xdotool search --name '^Debugger - $TITLE' >/dev/null 2>&1" ||
            fail "Close Debugger left the terminal"
    fi
fi

# --- close request ------------------------------------------------------------
"$X_CLOSE" "$WINDOW" || fail "could not send the close request"
stop_app_expect_ini "close request"
grep -q '^WindowMode=0$' "$WORK/win/kavtro.ini" || fail "full screen without a WM was saved: $(grep WindowMode "$WORK/win/kavtro.ini")"
audio_bytes=$(stat -c %s "$WORK/audio.raw" 2>/dev/null || echo 0)
# About 5 s at 48000 Hz, 16-bit stereo.
[ "$audio_bytes" -ge 500000 ] || fail "disk audio holds only $audio_bytes bytes"
# The start-up tune is not silence.
if [ "$audio_bytes" -gt 0 ]; then
    nonzero=$(od -An -v -tx1 -N 400000 "$WORK/audio.raw" | tr -s ' ' '\n' | grep -cv -E '^(00)?$')
    [ "$nonzero" -gt 1000 ] || fail "the sound heard was silence"
fi

# --- the software renderer without a sound device; SIGTERM closes the same way
sed -i 's/^UseD3D9=1/UseD3D9=0/' "$WORK/win/kavtro.ini"
SDL_AUDIODRIVER=no-such-driver start_app
sleep 6.5
matches_window "$WORK/c.png" "software renderer"
name=$(xdotool getwindowname "$WINDOW")
if [[ "$name" =~ ^"$TITLE - "([0-9]+)" fps ("([0-9]+)" %)"$ ]]; then
    fps=${BASH_REMATCH[1]}
    [ "$fps" -ge 55 ] && [ "$fps" -le 62 ] || fail "without sound the caption shows $fps fps"
else
    fail "without sound no fps line in the caption: '$name'"
fi
rm -f "$WORK/win/kavtro.ini"
kill -TERM "$APP_PID"
stop_app_expect_ini "SIGTERM"

# --- --load-state before the first frame, --save-state at the end -----------
start_app --load-state "$WORK/win/menu.kst" --save-state "$WORK/end.kst"
wait_until 3 caption_has "State: loaded menu.kst" || fail "--load-state: $(xdotool getwindowname "$WINDOW")"
rm -f "$WORK/win/kavtro.ini"
kill -TERM "$APP_PID"
stop_app_expect_ini "SIGTERM with --save-state"
[ "$(head -c 8 "$WORK/end.kst" 2>/dev/null)" = KAVTROST ] || fail "--save-state wrote no state at SIGTERM"
# A state that cannot be loaded ends the run with status 1, and nothing is
# saved over the state to be written.
cp "$WORK/end.kst" "$WORK/kept.kst"
printf 'not a state' >"$WORK/bad.kst"
timeout 30 "$KAVTRO" --data-dir "$WORK/win" --load-state "$WORK/bad.kst" --save-state "$WORK/kept.kst" \
    >"$WORK/bad.log" 2>&1
code=$?
[ "$code" = 1 ] || fail "a refused --load-state exited with $code"
grep -qF "State: Cannot load $WORK/bad.kst (not a state file)" "$WORK/bad.log" ||
    fail "no message for a refused --load-state: $(cat "$WORK/bad.log")"
cmp -s "$WORK/end.kst" "$WORK/kept.kst" || fail "a refused --load-state still saved a state"

# --- the close request and SIGTERM while the debugger console waits or runs -
# The console reads a pipe that stays open; the CPU is held from the start.
# While it waits for a command, and while it runs T 7FFFFFFF (hours of
# steps), the window's close button and SIGTERM end the program in order.
for case in "wait close" "step close" "step SIGTERM"; do
    set -- $case
    rm -f "$WORK/console_in"
    mkfifo "$WORK/console_in"
    { [ "$1" = step ] && echo "T 7FFFFFFF"; sleep 60; } >"$WORK/console_in" &
    keep_pid $!
    "$KAVTRO" --data-dir "$WORK/win" --debugger <"$WORK/console_in" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    if [ -z "$WINDOW" ]; then
        fail "with the console ($case): no window appeared"
        kill -9 "$APP_PID"
        APP_PID=
        continue
    fi
    wait_until 10 grep -q "breaked at" "$WORK/app.log" || fail "the console did not stop the CPU"
    if [ "$1" = step ]; then
        wait_until 10 test "$(grep -c "^done" "$WORK/app.log")" -gt 100 || fail "$case: T does not step"
    fi
    if [ "$2" = close ]; then
        "$X_CLOSE" "$WINDOW" || fail "could not send the close request"
    else
        kill -TERM "$APP_PID"
    fi
    stop_app_expect_ini "$2 while the console ${1}s"
done

# --- a cartridge named on the command line that does not open ---------------
# The window opens all the same and says why; the file stays out of the
# recent list.
start_app "$WORK/no-such.rom"
wait_until 5 caption_has "Cart1: cannot open $WORK/no-such.rom: No such file or directory" ||
    fail "a missing cartridge: $(xdotool getwindowname "$WINDOW")"
grep -q "kavtro: Cart1: cannot open $WORK/no-such.rom: No such file or directory" "$WORK/app.log" ||
    fail "a missing cartridge is not named on standard error"
"$X_CLOSE" "$WINDOW" || fail "could not send the close request"
stop_app_expect_ini "close after a missing cartridge"
grep -q "no-such.rom" "$WORK/win/kavtro.ini" && fail "a missing cartridge went into the recent list"
# Headless, the same file ends the run with status 1.
"$KAVTRO" --headless --frames 1 --data-dir "$WORK/win" "$WORK/no-such.rom" >"$WORK/app.log" 2>&1
code=$?
[ "$code" = 1 ] || fail "headless, a missing cartridge: exit code $code, not 1"

# --- no sound device: said once ------------------------------------------------
SDL_AUDIODRIVER=no-such-driver start_app
wait_until 5 caption_has "Sound: no audio device (" || fail "no word of the missing sound device: $(xdotool getwindowname "$WINDOW")"
caption_has "); running silent" || fail "the sound message: $(xdotool getwindowname "$WINDOW")"
kill -TERM "$APP_PID"
stop_app_expect_ini "SIGTERM without sound"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all desktop checks passed"
