// libFuzzer target for the tape loaders (see tape_fuzz_input.h for the input
// layout).  Aborts when a loaded tape breaks the recorder's limits.
#include <cstdlib>

#include "tape_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!tape_fuzz::load_input(data, size).within_limits) std::abort();
    return 0;
}
