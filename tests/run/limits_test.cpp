// The memory check before a run: the table may fit while the run does not.
#include <gtest/gtest.h>

#include "input/limits.h"
#include "cluster/hierarchical.h"
#include "run/inputs.h"

TEST(RunMemory, RefusedBeforeTheDriverWhenTheWorkingSetDoesNotFit) {
    struct Limit {
        explicit Limit(std::uint64_t bytes) { setMemoryLimitBytes(bytes); }
        ~Limit() { setMemoryLimitBytes(0); }
    };
    std::string tuples;
    for (int t = 0; t < 20000; ++t) tuples += "0 1\n";
    InputError error;
    const Config config = *parseConfig("2 20000 2 tuples.txt counts.txt hierarchy.txt out.txt 0.5 1 1", "conf.txt", error);
    const std::optional<GenTable> genTable = parseGen(config, "2 1 2 0 0 0 1 0 0 0 1 1 0", error);
    ASSERT_TRUE(genTable) << error.text;

    const Limit limit(std::uint64_t{1} << 20);
    std::optional<DataSet> dataSet = parseData(config, tuples, "1 2", error);
    ASSERT_TRUE(dataSet) << error.text;  // 320000 bytes of cells fit
    const RunInputs inputs{config, std::move(*dataSet), *genTable};
    // The cells once more for the summary and for the classes, and three ints per tuple.
    ASSERT_FALSE(checkRunInputs(inputs, kRandomAlgorithm, "conf.txt", error));
    EXPECT_EQ(error.text,
              "conf.txt: a run over 20000 tuples x 2 attributes would need 1.1 MiB (1200000 bytes) of memory, "
              "more than the 1.0 MiB (1048576 bytes) this process may use\n");
}
