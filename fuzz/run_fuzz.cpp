// A whole run of a small case made from the fuzz bytes: the first byte picks the
// driver, the rest drive the case generator (which may also spoil the case in
// one place). A case the inputs accept must finish with every property intact.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "properties/caseRun.h"
#include "properties/resultChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const DriverRow& driver = kDrivers[data[0] % std::size(kDrivers)];
    std::size_t at = 1;
    // Four bytes per choice; zeros once the input is used up.
    Choices choices{[&] {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | (at < size ? data[at++] : 0u);
        return v;
    }};
    CaseShape shape;
    shape.spoil = true;
    const CaseTexts texts = generateCase(choices, shape);
    if (std::getenv("ANONYMISE_FUZZ_SHOW")) {  // to turn a finding into a readable test
        std::fprintf(stderr, "[%s]\nconf:\n%scounts:\n%stuples:\n%shierarchy:\n%s", driver.name, texts.conf.c_str(),
                     texts.counts.c_str(), texts.tuples.c_str(), texts.hierarchy.c_str());
    }
    const CaseRun run = runCase(texts, driver);
    if (run.refusal) return 0;
    const std::string broken = findBrokenProperty(*run.inputs, *run.finalEqClass, driver.rule, run.log);
    if (!broken.empty()) {
        std::fprintf(stderr, "%s run breaks a property: %s\n", driver.name, broken.c_str());
        std::abort();
    }
    return 0;
}
