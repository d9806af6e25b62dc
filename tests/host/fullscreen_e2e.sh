#!/usr/bin/env bash
# Full screen under a window manager (matchbox, on its own 1280x1024 Xvfb):
# Alt+Enter lays the picture out as the chosen stretch type at the screen
# size, the menu bar follows the pointer to the top row, and Alt+Enter again
# goes back to the window.
#
# Usage: fullscreen_e2e.sh KAVTRO WINDOW_MANAGER
set -u
KAVTRO=$1
WM=$2
. "$(dirname "$0")/../e2e_lib.sh"
start_xvfb
"$WM" -use_titlebar no >"$WORK/wm.log" 2>&1 &
WM_PID=$!
keep_pid "$WM_PID"
sleep 1
kill -0 "$WM_PID" 2>/dev/null || { echo "FAIL: the window manager did not start"; cat "$WORK/wm.log"; exit 1; }

export SDL_AUDIODRIVER=dummy
mkdir -p "$WORK/data"

# Bounding box of the screen's non-black pixels: "width height x y".
picture_box() {
    import -window root "$WORK/screen.png" 2>/dev/null || return
    local box
    box=$(convert "$WORK/screen.png" -bordercolor black -border 1 -fill white +opaque black -trim \
        -format '%w %h %X %Y' info: 2>/dev/null) || return
    set -- $box
    [ $# = 4 ] && echo "$1 $2 $(($3 - 1)) $(($4 - 1))"
}

# Colour of a pixel inside the menu bar's row.
top_pixel() {
    import -window root "$WORK/top.png" 2>/dev/null && convert "$WORK/top.png" -format '%[pixel:p{300,5}]' info:
}

# The boot screen's backdrop is not black, so the box is the picture.
check_stretch() {  # stretch-type expected-box label
    printf '[Screen]\nWindowMode=0\nStretchType=%s\n' "$1" >"$WORK/data/kavtro.ini"
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
        "$KAVTRO" --data-dir "$WORK/data" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    local window box=
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    if [ -z "$window" ]; then
        fail "$3: no window appeared"
        cat "$WORK/app.log"
        kill "$APP_PID"; wait "$APP_PID"; APP_PID=
        return
    fi
    sleep 1.5
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    xdotool key alt+Return
    for _ in $(seq 40); do
        sleep 0.25
        box=$(picture_box)
        [ "$box" = "$2" ] && break
    done
    [ "$box" = "$2" ] || fail "$3: picture at '$box' in full screen, not '$2'"
    # The menu bar comes back with the pointer on the top row and goes again
    # below row 32.
    local plain shown hidden
    plain=$(top_pixel)
    xdotool mousemove 640 0
    sleep 0.7
    shown=$(top_pixel)
    xdotool mousemove 640 100
    sleep 0.7
    hidden=$(top_pixel)
    [ "$shown" != "$plain" ] || fail "$3: no menu bar with the pointer on the top row"
    [ "$hidden" = "$plain" ] || fail "$3: menu bar still there below row 32 ($hidden, not $plain)"
    # Back to the window ×1: the mode saved on exit says so.
    xdotool key alt+Return
    sleep 1.5
    kill -TERM "$APP_PID"
    wait "$APP_PID" || fail "$3: exit code $?"
    APP_PID=
    grep -q '^WindowMode=0$' "$WORK/data/kavtro.ini" ||
        fail "$3: after the second Alt+Enter: $(grep WindowMode "$WORK/data/kavtro.ini")"
}

# 1280 x 1024: Dot By Dot k = 2, 1084 x 908 centred; Stretch (Aspect)
# 542 x 1024 / 454 = 1222 wide; Stretch (Fill) the whole screen.
check_stretch 0 "1084 908 98 58" "Dot By Dot"
check_stretch 1 "1222 1024 29 0" "Stretch (Aspect)"
check_stretch 2 "1280 1024 0 0" "Stretch (Fill)"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all full-screen checks passed"
