// One libFuzzer program per target; the build names the target with KORV_FUZZ_TARGET.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::KORV_FUZZ_TARGET(data, size);
    return 0;
}
