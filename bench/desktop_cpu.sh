#!/usr/bin/env bash
# Share of one core the desktop program takes at CPU x1 in a window of its own
# X server: runs it for a warm-up, then reads the process's user and system
# time over the measured seconds.  The main ROM is a Z80 program of our own
# (by default the busy GRAPHIC7 one).  DEBUG_WINDOWS names the Debug windows
# open during the run ("cpu memory video sound", any of them; default none).
#
# Usage: desktop_cpu.sh KAVTRO Z80_PROGRAM.bin [SECONDS] [RUNS]
set -u
KAVTRO=$1
PROGRAM=$2
SECONDS_RUN=${3:-10}
RUNS=${4:-3}
. "$(dirname "$0")/../tests/e2e_lib.sh"
start_xvfb
export SDL_AUDIODRIVER=dummy
mkdir -p "$WORK/data"
cp "$PROGRAM" "$WORK/data/BASIC.ROM"
{
    echo "[Debug]"
    for w in cpu memory video sound; do
        key=$(echo "$w" | sed 's/^./\U&/')Window
        case " ${DEBUG_WINDOWS:-} " in *" $w "*) echo "$key=1" ;; *) echo "$key=0" ;; esac
    done
} >"$WORK/data/kavtro.ini"
ticks=$(getconf CLK_TCK)

cpu_ticks() {  # utime + stime of a process, in clock ticks
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

for run in $(seq "$RUNS"); do
    "$KAVTRO" --data-dir "$WORK/data" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    timeout 20 xdotool search --sync --onlyvisible --name "^$TITLE" >/dev/null 2>&1 ||
        { echo "no window appeared"; cat "$WORK/app.log"; exit 1; }
    sleep 3
    t0=$(cpu_ticks "$APP_PID")
    s0=$(date +%s.%N)
    sleep "$SECONDS_RUN"
    t1=$(cpu_ticks "$APP_PID")
    s1=$(date +%s.%N)
    caption=$(xdotool search --name "^$TITLE" getwindowname 2>/dev/null | head -1)
    kill "$APP_PID"
    wait "$APP_PID" 2>/dev/null
    APP_PID=
    awk -v t="$((t1 - t0))" -v hz="$ticks" -v s0="$s0" -v s1="$s1" -v run="$run" -v c="$caption" \
        'BEGIN { printf "run %d: %.1f %% of a core (%s)\n", run, 100 * t / hz / (s1 - s0), c }'
done
