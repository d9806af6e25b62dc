#!/usr/bin/env bash
# Builds the data-file fuzzer with clang and libFuzzer (a build folder of its
# own, the core compiled with the fuzzer's coverage) and runs it.
#   tests/app/fuzz/run_fuzz.sh [seconds] [extra libFuzzer flags...]
# New inputs go to a scratch corpus in the build folder; the small seed corpus
# under tests/app/fuzz/corpus is only read.  Crashes land in the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${KAVTRO_FUZZ_DIR:-$root/build-fuzz-data}
seconds=${1:-60}
shift || true
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKAVTRO_FUZZ=ON -DKAVTRO_HOST=OFF -DKAVTRO_BENCH=OFF >/dev/null
cmake --build "$out" -j "${JOBS:-6}" --target data_file_fuzz
mkdir -p "$out/corpus"
cd "$out"
./tests/app/data_file_fuzz -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=2560 -timeout=20 \
  "$@" corpus "$here/corpus"
