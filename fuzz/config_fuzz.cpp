// The settings reader on any text.
#include <cstddef>
#include <cstdint>

#include "fuzzInput.h"
#include "input/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputError error;
    parseConfig(splitInput(data, size, 1)[0], "conf.txt", error);
    return 0;
}
