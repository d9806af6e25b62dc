// libFuzzer target for save states (see state_fuzz_input.h for the input
// layout).  Aborts when a load breaks its promise.
#include <cstdlib>

#include "state_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!state_fuzz::run_input(data, size)) std::abort();
    return 0;
}
