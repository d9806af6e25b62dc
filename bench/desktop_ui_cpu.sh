#!/usr/bin/env bash
# The share of a core the desktop program takes in a real X server (its own
# Xvfb at 1920x1080): the running machine in a window x1 without a window
# manager, an open menu and file dialog there, and each full-screen layout
# under matchbox, on both renderer settings.  Each case runs for SECONDS (10) after a settling
# pause; the figure is the process's user + system time over that span.
#
# Usage: bench/desktop_ui_cpu.sh KAVTRO [SECONDS]
set -u
KAVTRO=$1
SECONDS_RUN=${2:-10}
command -v matchbox-window-manager >/dev/null || { echo "matchbox-window-manager is needed"; exit 1; }
. "$(dirname "$0")/../tests/e2e_lib.sh"
start_xvfb 1920x1080
export SDL_AUDIODRIVER=dummy
mkdir -p "$WORK/data" "$WORK/files"
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure() {  # label window-mode stretch accel [menu|dialog]
    printf '[Screen]\nWindowMode=%s\nStretchType=%s\nUseD3D9=%s\n[RecentFiles]\nInitialCartDir=%s\n' \
        "$2" "$3" "$4" "$WORK/files" >"$WORK/data/kavtro.ini"
    "$KAVTRO" --data-dir "$WORK/data" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    local window
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" 2>/dev/null | head -1)
    [ -n "$window" ] || { echo "$1: no window"; cat "$WORK/app.log"; kill "$APP_PID"; wait "$APP_PID"; return; }
    sleep 2
    case "${5:-}" in
    menu) xdotool mousemove --window "$window" 22 9 click 1 ;;
    dialog)
        xdotool mousemove --window "$window" 100 9 click 1
        sleep 0.4
        xdotool mousemove --window "$window" 100 34 click 1
        ;;
    esac
    sleep 1
    local before after threads
    before=$(cpu_ticks "$APP_PID")
    sleep "$SECONDS_RUN"
    after=$(cpu_ticks "$APP_PID")
    threads=$(ls "/proc/$APP_PID/task" | wc -l)
    awk -v label="$1" -v t="$((after - before))" -v hz="$ticks" -v s="$SECONDS_RUN" -v n="$threads" \
        'BEGIN { printf "%-46s %5.1f %% of a core  (%d threads)\n", label, t * 100 / hz / s, n }'
    kill -TERM "$APP_PID"
    wait "$APP_PID"
    APP_PID=
}

renderer_name() { [ "$1" = 1 ] && echo "accelerated setting" || echo "software renderer"; }
for accel in 0 1; do
    measure "window x1, $(renderer_name $accel)" 0 1 "$accel"
done
measure "window x1, menu open" 0 1 0 menu
measure "window x1, file dialog open" 0 1 0 dialog

# Full screen at the desktop resolution is WindowMode 8 (the only mode here).
matchbox-window-manager -use_titlebar no >/dev/null 2>&1 &
keep_pid $!
sleep 1
for accel in 0 1; do
    measure "full screen Dot By Dot, $(renderer_name $accel)" 8 0 "$accel"
    measure "full screen Aspect, $(renderer_name $accel)" 8 1 "$accel"
    measure "full screen Fill, $(renderer_name $accel)" 8 2 "$accel"
done
