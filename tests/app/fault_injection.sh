#!/usr/bin/env bash
# The program on a disk that is really full: a tmpfs of a few KiB mounted in
# a mount namespace of its own.  Settings, screenshots and recordings must
# leave the old files whole, say what failed and end with status 1; a
# recording cut off by SIGKILL must read back up to its last second.
#
# Usage: fault_injection.sh KAVTRO [FFPROBE]
# Exits 77 (skipped) when no tmpfs can be mounted here (not root, or no
# unshare).
set -u
KAVTRO=$1
FFPROBE=${2:-}

if [ "${KAVTRO_FAULT_NS:-}" != 1 ]; then
    if ! command -v unshare >/dev/null || ! unshare --mount --propagation private true 2>/dev/null; then
        echo "SKIP: cannot make a mount namespace for a small tmpfs (needs root and unshare)"
        exit 77
    fi
    KAVTRO_FAULT_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi

WORK=$(mktemp -d)
trap 'umount "$WORK/full" 2>/dev/null; rm -rf "$WORK"' EXIT
FULL=$WORK/full
mkdir -p "$FULL"
if ! mount -t tmpfs -o size=256k tmpfs "$FULL" 2>/dev/null; then
    echo "SKIP: cannot mount a tmpfs"
    exit 77
fi
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The old files, room for a little more kept aside, then the disk filled
# to the last byte.
head -c 65536 /dev/zero >"$FULL/filler-kept"
printf '[Screen]\nWindowMode=1\n' >"$FULL/kavtro.ini"
head -c 1000 /dev/urandom >"$FULL/shot.bmp"
cp "$FULL/kavtro.ini" "$WORK/ini.old"
cp "$FULL/shot.bmp" "$WORK/shot.old"
dd if=/dev/zero of="$FULL/filler" bs=4096 2>/dev/null
dd if=/dev/zero of="$FULL/filler2" bs=1 2>/dev/null
cmp -s "$FULL/kavtro.ini" "$WORK/ini.old" || { echo "FAIL: the set-up changed kavtro.ini"; exit 1; }
leftovers() {  # anything but the files placed above
    find "$FULL" -mindepth 1 -not -name kavtro.ini -not -name shot.bmp -not -name 'filler*' | head -5
}

# --- 1. kavtro.ini written at exit on the full disk ------------------------
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$KAVTRO" --data-dir "$FULL" >"$WORK/out" 2>"$WORK/err" &
pid=$!
sleep 2
kill -TERM "$pid"
wait "$pid"
cmp -s "$FULL/kavtro.ini" "$WORK/ini.old" || fail "kavtro.ini changed on a full disk"
grep -q "kavtro: .*kavtro.ini: " "$WORK/err" || fail "no message about kavtro.ini: $(cat "$WORK/err")"
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"

# --- 2. a screenshot over an existing file ----------------------------------
"$KAVTRO" --headless --data-dir "$FULL" --frames 2 --screenshot "$FULL/shot.bmp" >/dev/null 2>"$WORK/err"
code=$?
[ "$code" = 1 ] || fail "screenshot on a full disk: exit code $code, not 1"
cmp -s "$FULL/shot.bmp" "$WORK/shot.old" || fail "the old screenshot was destroyed"
grep -q "cannot write $FULL/shot.bmp" "$WORK/err" || fail "screenshot: $(cat "$WORK/err")"
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"

# --- 5. recordings on a disk that fills up during the run ------------------
# What reached the disk before the error stays, its header counting it; a
# recording that never got data leaves no file.
rm "$FULL/filler-kept"
le32() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
for what in "Sound --wav $FULL/rec.wav" "Video --record-video $FULL/rec.avi"; do
    set -- $what
    "$KAVTRO" --headless --data-dir "$FULL" --frames 120 "$2" "$3" >/dev/null 2>"$WORK/err"
    code=$?
    [ "$code" = 1 ] || fail "$1 on a full disk: exit code $code, not 1"
    grep -q "^$1: Write error in $3\$" "$WORK/err" || fail "$1: $(cat "$WORK/err")"
    if [ "$1" = Sound ]; then
        [ -s "$3" ] || fail "Sound: nothing kept of the recording"
        data=$(le32 "$3" 40)
        [ "$data" -gt 0 ] && [ "$data" -le $(($(stat -c %s "$3") - 44)) ] && [ "$(le32 "$3" 4)" = $((data + 36)) ] ||
            fail "Sound: the header does not count the data kept ($data bytes)"
    elif [ -e "$3" ] && [ -n "$FFPROBE" ]; then
        "$FFPROBE" -v error "$3" >/dev/null 2>&1 || fail "Video: the file kept does not read back"
    fi
    rm -f "$3"
    [ -z "$(leftovers)" ] || fail "$1: left behind: $(leftovers)"
done

# A recording that cannot even start on the full disk leaves nothing.
dd if=/dev/zero of="$FULL/filler3" bs=1 2>/dev/null
"$KAVTRO" --headless --data-dir "$FULL" --frames 10 --record-video "$FULL/none.avi" >/dev/null 2>"$WORK/err"
code=$?
[ "$code" = 1 ] || fail "a video that cannot start: exit code $code, not 1"
[ -z "$(leftovers)" ] || fail "a video that cannot start left: $(leftovers)"

# --- 4. recordings cut off by SIGKILL ----------------------------------------
# On a disk with room: after three seconds of a run every recording must be
# on the disk, its header counting what is there.
KILLED=$WORK/killed
mkdir -p "$KILLED"
"$KAVTRO" --headless --data-dir "$KILLED" --frames 100000000 --wav "$KILLED/k.wav" \
    --record-video "$KILLED/k.avi" --video-fps 15 >/dev/null 2>&1 &
pid=$!
sleep 3
kill -KILL "$pid"
wait "$pid" 2>/dev/null
if [ -s "$KILLED/k.wav" ]; then
    size=$(stat -c %s "$KILLED/k.wav")
    data=$(le32 "$KILLED/k.wav" 40)
    riff=$(le32 "$KILLED/k.wav" 4)
    [ "$data" -ge 192000 ] || fail "killed WAV: its header counts $data bytes, less than one second"
    [ "$data" -le $((size - 44)) ] || fail "killed WAV: header counts $data bytes, the file holds $((size - 44))"
    [ "$riff" = $((data + 36)) ] || fail "killed WAV: RIFF size $riff for $data bytes of data"
else
    fail "killed WAV: no file"
fi
if [ -n "$FFPROBE" ]; then
    duration=$("$FFPROBE" -v error -show_entries format=duration -of default=nw=1:nk=1 "$KILLED/k.avi" 2>/dev/null)
    case "$duration" in
    "" | N/A | 0.000000) fail "killed AVI: no duration ('$duration')" ;;
    *) echo "killed AVI: $duration s" ;;
    esac
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all fault injection checks passed"
