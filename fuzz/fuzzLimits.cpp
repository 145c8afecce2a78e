// Every fuzz target runs its inputs under a lowered memory limit, so that sizes
// that the settings claim are refused well below libFuzzer's own limit.
#include <cstdint>

#include "input/limits.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setMemoryLimitBytes(std::uint64_t{256} << 20);
    return 0;
}
