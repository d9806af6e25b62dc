#!/usr/bin/env bash
# Running needs less than testing: `scripts/setup --run` names the packages
# of building and running alone; a tree configured without GoogleTest and
# Google Benchmark still configures (tests and benchmarks left out); the
# emulator's target (what `make run` builds) takes nothing from tests/ or
# bench/.
#
# Usage: build_split.sh SOURCE_DIR BUILD_DIR
set -u
SRC=$1
BUILD=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

run_list=$("$SRC/scripts/setup" --run --list) || fail "setup --run --list failed"
full_list=$("$SRC/scripts/setup" --list) || fail "setup --list failed"
for p in libsdl2-dev libimgui-dev z80asm cmake ninja-build xterm; do
    grep -qx "$p" <<<"$run_list" || fail "setup --run leaves out $p"
done
for p in googletest libgtest-dev libbenchmark-dev clang xvfb xdotool matchbox-window-manager; do
    grep -qx "$p" <<<"$run_list" && fail "setup --run installs $p"
    grep -qx "$p" <<<"$full_list" || fail "setup leaves out $p"
done
while read -r p; do
    grep -qx "$p" <<<"$full_list" || fail "setup --run installs $p, which setup does not"
done <<<"$run_list"
"$SRC/scripts/setup" --no-such 2>/dev/null
[ $? = 2 ] || fail "a bad option is not refused"

# A machine with the run packages only: configuring succeeds.
if ! cmake -S "$SRC" -B "$WORK/b" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$WORK/configure.log" 2>&1; then
    fail "configuring without the test packages failed"
    tail -20 "$WORK/configure.log"
else
    grep -q "GoogleTest not found: the tests are left out" "$WORK/configure.log" || fail "no word on the left-out tests"
    [ -e "$WORK/b/tests" ] && fail "tests configured without GoogleTest"
    ninja -C "$WORK/b" -t targets all | grep -q "^src/host/kavtro:" || fail "no emulator target"
fi

inputs=$(ninja -C "$BUILD" -t inputs src/host/kavtro) || fail "ninja knows no emulator target in $BUILD"
from_tests=$(grep -E "^($SRC/)?(tests|bench)/|googletest|gtest|benchmark" <<<"$inputs" | head -3)
[ -z "$from_tests" ] || fail "the emulator's target builds test or benchmark files: $from_tests"
grep -q "src/host/main.cpp" <<<"$inputs" || fail "the emulator's inputs are not listed"

make -s -n -C "$SRC" run BUILD="$BUILD" | grep -q -- "--target kavtro" || fail "make run builds more than the emulator"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all build split checks passed"
