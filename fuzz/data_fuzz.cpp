// The table reader on any settings, value-count and tuple texts, separated by zero bytes.
#include <cstddef>
#include <cstdint>

#include "fuzzInput.h"
#include "input/dataSet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> text = splitInput(data, size, 3);
    InputError error;
    const std::optional<Config> config = parseConfig(text[0], "conf.txt", error);
    if (config) parseData(*config, text[2], text[1], error);
    return 0;
}
