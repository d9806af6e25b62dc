#!/usr/bin/env bash
# Builds the state fuzzer with clang, libFuzzer, ASan and UBSan (a build
# folder of its own) and runs it.
#   tests/app/fuzz/run_state_fuzz.sh [runs] [extra libFuzzer flags...]
# New inputs go to a scratch corpus in the build folder; the seed corpus
# under tests/app/fuzz/state_corpus is only read.  Crashes land in the build
# folder.  With -jobs=N -workers=N the runs are shared among N processes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${KAVTRO_FUZZ_DIR:-$root/build-fuzz-state}
runs=${1:-100000}
shift || true
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKAVTRO_FUZZ=ON -DKAVTRO_HOST=OFF -DKAVTRO_BENCH=OFF >/dev/null
cmake --build "$out" -j "${JOBS:-6}" --target state_fuzz
mkdir -p "$out/corpus"
cd "$out"
./tests/app/state_fuzz -runs="$runs" -max_len=140000 -rss_limit_mb=2560 -timeout=20 "$@" corpus "$here/state_corpus"
