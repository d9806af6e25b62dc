// libFuzzer target for the disk controller (see fdc_fuzz_input.h for the
// input layout).  Aborts when the controller breaks one of its promises.
#include <cstdlib>

#include "fdc_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fdc_fuzz::run_input(data, size)) std::abort();
    return 0;
}
