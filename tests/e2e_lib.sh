# Shared by the end-to-end scripts that run the program in an X server of
# their own.  Sourcing gives WORK (a scratch folder removed at exit), TITLE,
# failures/fail, wait_until, start_xvfb and keep_pid (a background process
# ended at exit, before the X server).
TITLE="RUVEV UDI2 vizo VOVAD Uvevad Iva"
WORK=$(mktemp -d)
XVFB_PID=
APP_PID=
KEPT_PIDS=()
failures=0

e2e_cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
    local pid
    for pid in "${KEPT_PIDS[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap e2e_cleanup EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

keep_pid() { KEPT_PIDS+=("$1"); }

wait_until() {  # seconds command...
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Starts Xvfb on a display number it picks itself and exports DISPLAY.
start_xvfb() {  # [WIDTHxHEIGHT]
    Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_until 10 test -s "$WORK/display" || { echo "FAIL: Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }
    export DISPLAY=":$(head -1 "$WORK/display")"
    wait_until 10 xdotool getmouselocation >/dev/null 2>&1 || {
        echo "FAIL: Xvfb does not answer"
        cat "$WORK/xvfb.log"
        exit 1
    }
}
