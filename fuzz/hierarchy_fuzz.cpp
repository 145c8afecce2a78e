// The hierarchy reader on any settings and hierarchy texts, then, when value-count
// and tuple texts follow and read, the two hierarchy checks. Texts are separated
// by zero bytes, in the order settings, hierarchy, value counts, tuples.
#include <cstddef>
#include <cstdint>

#include "fuzzInput.h"
#include "input/hierarchy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> text = splitInput(data, size, 4);
    InputError error;
    const std::optional<Config> config = parseConfig(text[0], "conf.txt", error);
    if (!config) return 0;
    const std::optional<GenTable> genTable = parseGen(*config, text[1], error);
    if (!genTable) return 0;
    const std::optional<DataSet> dataSet = parseData(*config, text[3], text[2], error);
    if (!dataSet) return 0;
    checkHierarchyComplete(*dataSet, *genTable, *config, error);
    checkHierarchyCodes(*dataSet, *genTable, *config, error);
    return 0;
}
