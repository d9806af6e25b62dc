#!/usr/bin/env bash
# Builds the tape loader fuzzer with clang and libFuzzer and runs it.
#   tests/tape/fuzz/run_fuzz.sh [seconds] [extra libFuzzer flags...]
# New inputs go to a scratch corpus in the build folder; the small seed corpus
# under tests/tape/fuzz/corpus is only read.  Crashes land in the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${KAVTRO_FUZZ_DIR:-$root/build-fuzz-tape}
seconds=${1:-60}
shift || true
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" "$here/tape_loader_fuzz.cpp" "$root/src/tape/tape_formats.cpp" "$root/src/tape/wav_loader.cpp" \
  -o "$out/tape_loader_fuzz"
cd "$out"
./tape_loader_fuzz -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2560 -timeout=20 \
  "$@" corpus "$here/corpus"
