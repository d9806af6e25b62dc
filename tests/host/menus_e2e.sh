#!/usr/bin/env bash
# Menus and the file dialog under a window manager (matchbox, which makes the
# window as large as its 1280x1024 Xvfb): the picture is centred in the larger
# window, a click on each menu title opens its menu and Escape closes it, a
# click beside a menu and a focus loss close it too, and the file dialog,
# driven with the keyboard alone, opens a cartridge.  Commands without a
# visible effect say what they did in the caption.
#
# Usage: menus_e2e.sh KAVTRO WINDOW_MANAGER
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
mkdir -p "$WORK/data" "$WORK/carts/more"
head -c 16384 /dev/zero >"$WORK/carts/alpha.rom"
head -c 16384 /dev/zero >"$WORK/carts/game.rom"
head -c 16384 /dev/zero >"$WORK/carts/zeta.rom"
echo text >"$WORK/carts/notes.txt"

# Non-black pixels of a part of the screen: "WxH+X+Y".
lit_pixels() {
    import -window root "$WORK/screen.png" 2>/dev/null || { echo -1; return; }
    convert "$WORK/screen.png" -crop "$1" +repage -fill white +opaque black -format '%[fx:round(mean*w*h)]' info:
}

# Bounding box of the screen's non-black pixels below the menu bar: "w h x y".
picture_box() {
    import -window root "$WORK/screen.png" 2>/dev/null || return
    convert "$WORK/screen.png" -crop 1280x1000+0+24 +repage -bordercolor black -border 1 -fill white \
        +opaque black -trim -format '%w %h %[fx:page.x-1] %[fx:page.y+23]' info: 2>/dev/null
}

run_app() {  # renderer(0/1)
    printf '[Screen]\nWindowMode=0\nUseD3D9=%s\nCapturePng=1\n[RecentFiles]\nInitialCartDir=%s\n' "$1" "$WORK/carts" \
        >"$WORK/data/kavtro.ini"
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
        "$KAVTRO" --data-dir "$WORK/data" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    [ -n "$WINDOW" ] || { fail "no window appeared"; cat "$WORK/app.log"; exit 1; }
    sleep 1.5
    xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
}

stop_app() {
    kill -TERM "$APP_PID"
    wait "$APP_PID" || fail "exit code $?"
    APP_PID=
}

# Below each title, the part of the screen its menu covers: black while the
# menu is closed (the picture starts lower down).
menu_area() { echo "40x30+$1+26"; }

check_menus() {  # label
    local x lit
    # 1280 x 1005 below the bar: Dot By Dot x2, 1084 x 908 centred.
    local box
    box=$(picture_box)
    [ "$box" = "1084 908 98 67" ] || fail "$1: picture at '$box' in the larger window, not '1084 908 98 67'"
    for x in 12 78 142 208 244 302; do
        [ "$(lit_pixels "$(menu_area "$x")")" = 0 ] || fail "$1: something drawn below the title at $x"
        xdotool mousemove --window "$WINDOW" $((x + 10)) 9 click 1
        sleep 0.5
        lit=$(lit_pixels "$(menu_area "$x")")
        [ "$lit" -gt 100 ] || fail "$1: a click on the title at $x opened no menu"
        xdotool key Escape
        sleep 0.5
        [ "$(lit_pixels "$(menu_area "$x")")" = 0 ] || fail "$1: Escape left the menu at $x open"
    done
    # A click beside an open menu closes it.
    xdotool mousemove --window "$WINDOW" 22 9 click 1
    sleep 0.5
    xdotool mousemove --window "$WINDOW" 700 600 click 1
    sleep 0.5
    [ "$(lit_pixels "$(menu_area 12)")" = 0 ] || fail "$1: a click beside the menu left it open"
    # So does a focus loss.
    xdotool mousemove --window "$WINDOW" 22 9 click 1
    sleep 0.5
    # The focus to the root window.
    xdotool windowfocus "$(xdotool search --maxdepth 0 --name '' | head -1)"
    sleep 0.5
    [ "$(lit_pixels "$(menu_area 12)")" = 0 ] || fail "$1: a focus loss left the menu open"
    xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
}

check_file_dialog() {  # label
    local name
    # Cart #1 > Insert; Escape cancels the dialog.
    xdotool mousemove --window "$WINDOW" 100 9 click 1
    sleep 0.4
    xdotool mousemove --window "$WINDOW" 100 34 click 1
    sleep 0.5
    [ "$(lit_pixels 400x300+600+300)" -gt 1000 ] || fail "$1: no file dialog"
    xdotool key Escape
    sleep 0.5
    box=$(picture_box)
    [ "$box" = "1084 908 98 67" ] || fail "$1: Escape did not close the file dialog ($box)"
    # Again, by the keyboard alone: Down gives the list the keys, "g" selects
    # game.rom, Return opens it.  Each key is shorter than a frame.
    xdotool mousemove --window "$WINDOW" 100 9 click 1
    sleep 0.4
    xdotool mousemove --window "$WINDOW" 100 34 click 1
    sleep 0.5
    xdotool key Down
    sleep 0.2
    xdotool key g
    sleep 0.2
    xdotool key Return
    for _ in $(seq 30); do
        sleep 0.2
        name=$(xdotool getwindowname "$WINDOW")
        [[ "$name" =~ ^"$TITLE - Cart1: $WORK/carts/game.rom"( \(.*\))?$ ]] && break
    done
    [[ "$name" =~ ^"$TITLE - Cart1: $WORK/carts/game.rom"( \(.*\))?$ ]] || fail "$1: after the keys the caption is '$name'"
    # Enter on a folder enters it, Backspace in the empty name goes to the
    # parent folder, End selects the last name: more/, carts/ again, zeta.rom.
    xdotool mousemove --window "$WINDOW" 100 9 click 1
    sleep 0.4
    xdotool mousemove --window "$WINDOW" 100 34 click 1
    sleep 0.5
    xdotool key Down Down Return
    sleep 0.2
    xdotool key BackSpace
    sleep 0.2
    xdotool key End
    sleep 0.2
    xdotool key Return
    for _ in $(seq 30); do
        sleep 0.2
        name=$(xdotool getwindowname "$WINDOW")
        [[ "$name" =~ ^"$TITLE - Cart1: $WORK/carts/zeta.rom"( \(.*\))?$ ]] && break
    done
    [[ "$name" =~ ^"$TITLE - Cart1: $WORK/carts/zeta.rom"( \(.*\))?$ ]] || fail "$1: after the folder keys the caption is '$name'"
}

# A menu command: title x, item y.
choose() {
    xdotool mousemove --window "$WINDOW" "$1" 9 click 1
    sleep 0.4
    xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
    sleep 0.3
}

# Waits for a caption matching the pattern; prints the last one seen.
caption_matches() {  # extended-regex
    local name
    for _ in $(seq 25); do
        name=$(xdotool getwindowname "$WINDOW")
        [[ "$name" =~ $1 ]] && return 0
        sleep 0.2
    done
    echo "$name"
    return 1
}

# Every command without a visible effect says what it did.
check_feedback() {
    local seen shot
    choose 22 34  # Control > Reset
    seen=$(caption_matches "^$TITLE - Reset\$") || fail "Reset: caption '$seen'"
    choose 22 234  # Control > Paste, with nothing on the clipboard
    seen=$(caption_matches "^$TITLE - Paste: nothing to paste\$") || fail "Paste: caption '$seen'"
    choose 264 102  # Screen > Capture: a PNG by default
    seen=$(caption_matches "^$TITLE - Capture: $WORK/data/[-_0-9]+\.png\$") || fail "Capture: caption '$seen'"
    shot=$(ls "$WORK"/data/*.png 2>/dev/null | head -1)
    if [ -z "$shot" ] || [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' ')" != 89504e470d0a1a0a ]; then
        fail "Capture wrote no PNG"
    fi
    choose 264 119  # Capture as PNG off: BMP as before
    choose 264 102
    seen=$(caption_matches "^$TITLE - Capture: $WORK/data/[-_0-9]+\.bmp\$") || fail "Capture BMP: caption '$seen'"
    choose 318 34  # Sound > Rec, then the elapsed time after the fps figure
    seen=$(caption_matches "^$TITLE - Sound: Rec $WORK/data/[-_0-9]+\.wav\$") || fail "Sound Rec: caption '$seen'"
    sleep 4
    seen=$(caption_matches "^$TITLE - [0-9]+ fps \([0-9]+ %\) ● REC 0:0[3-7]\$") || fail "REC: caption '$seen'"
    choose 318 51  # Sound > Stop
    seen=$(caption_matches "^$TITLE - Sound: Stop\$") || fail "Sound Stop: caption '$seen'"
    choose 318 156  # Sound > 44100Hz
    seen=$(caption_matches "^$TITLE - Sound: 44100Hz takes effect at the next start\$") ||
        fail "sample rate: caption '$seen'"
    grep -q '^CapturePng=0$' "$WORK/data/kavtro.ini" 2>/dev/null && fail "settings written early"
    stop_app
    grep -q '^CapturePng=0$' "$WORK/data/kavtro.ini" || fail "Capture as PNG off not saved"
}

for renderer in 1 0; do
    run_app "$renderer"
    check_menus "renderer $renderer"
    check_file_dialog "renderer $renderer"
    if [ "$renderer" = 1 ]; then
        check_feedback
    else
        stop_app
    fi
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all menu checks passed"
