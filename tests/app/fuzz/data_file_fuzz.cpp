// libFuzzer target for the data-file loaders (see data_file_fuzz_input.h for
// the input layout).  Aborts when a load breaks its promise.
#include <cstdlib>

#include "data_file_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!data_fuzz::run_input(data, size)) std::abort();
    return 0;
}
