#!/usr/bin/env bash
# Builds the disk controller fuzzer with clang and libFuzzer and runs it.
#   tests/disk/fuzz/run_fuzz.sh [seconds] [extra libFuzzer flags...]
# New inputs go to a scratch corpus in the build folder; the small seed corpus
# under tests/disk/fuzz/corpus is only read.  Crashes land in the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${KAVTRO_FUZZ_DIR:-$root/build-fuzz-disk}
seconds=${1:-60}
shift || true
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" "$here/fdc_fuzz.cpp" "$root/src/disk/wd2793.cpp" "$root/src/disk/disk_image.cpp" \
  "$root/src/ground/sha1.cpp" "$root/src/ground/data_file.cpp" "$root/src/ground/host_link.cpp" \
  -o "$out/fdc_fuzz"
cd "$out"
./fdc_fuzz -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2560 -timeout=20 "$@" corpus "$here/corpus"
