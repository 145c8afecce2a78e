/*
 * Turns a flat array of coded records into the inputs of an ordinary run, lets the chosen driver
 * work on them and copies the generalised cells back into record order. The codes become level 0
 * cells, and the settings and inputs are checked before the driver starts. The finished classes
 * are then walked once, which fills the result and shows whether they hold each record exactly
 * once. Distortion is measured last, on classes that passed that test.
 */
#include "distributed/partRun.h"

#include <cstdlib>
#include <optional>

#include "loss/distortion.h"

bool anonymisePart(const PartSetting& setting, const std::vector<int>& code, const std::string& name,
                   PartResult& result, std::string& error) {
    const auto noOfAttr = static_cast<int>(setting.noOfValue.size());
    RunInputs inputs;
    Config& config = inputs.config;
    config.k = setting.k;
    // The attribute count is the divisor, so `noOfValue` must not be empty; 12 codes over 3
    // attributes make 4 records.
    config.noOfTuple = static_cast<int>(code.size() / static_cast<std::size_t>(noOfAttr));
    config.noOfAttr = noOfAttr;
    config.dataFile = config.noOfValueFile = config.genFile = name;
    config.alpha = setting.alpha;
    config.noOfSenAttr = 1;
    config.senAttr = {noOfAttr - 1};
    inputs.dataSet.noOfTuple = config.noOfTuple;
    inputs.dataSet.noOfAttr = noOfAttr;
    inputs.dataSet.noOfValue = setting.noOfValue;
    inputs.dataSet.cells.reserve(code.size());
    for (const int c : code) inputs.dataSet.cells.push_back(Dimension{c, 0});
    inputs.genTable = setting.genTable;

    InputError inputError;
    if (!checkConfigFor(config, *setting.algorithm, name, inputError) ||
        !checkRunInputs(inputs, *setting.algorithm, name, inputError)) {
        error = inputError.text;
        return false;
    }
    // No stream: a part's lines would only interleave with the other ranks'.
    RunRecord run{inputs, RunStreams{nullptr, nullptr}, RunSettings{setting.threads, setting.effort}};
    std::srand(1);  // every part draws as a run of its own would
    const std::optional<EqClass> finished = executeRun(*setting.algorithm, run, inputError);
    if (!finished) {
        error = name + ": " + inputError.text;
        return false;
    }
    const int noOfQi = noOfAttr - 1;
    result.cell.assign(static_cast<std::size_t>(config.noOfTuple) * static_cast<std::size_t>(noOfQi), Dimension{});
    std::vector<char> seen(static_cast<std::size_t>(config.noOfTuple), 0);
    bool valid = true;
    forEachEqTuple(*finished, [&](const EqTuple& c) {
        for (const int t : c.member) {
            // The range test has to come first, because `seen` is indexed by t; a record met a
            // second time also makes the result invalid.
            if (t < 0 || t >= config.noOfTuple || seen[static_cast<std::size_t>(t)]) {
                valid = false;
                continue;
            }
            seen[static_cast<std::size_t>(t)] = 1;
            // The sensitive attribute gets no cell: with 3 attributes, record 4 fills cells 8 and
            // 9.
            for (int a = 0; a < noOfQi; ++a) {
                result.cell[static_cast<std::size_t>(t) * static_cast<std::size_t>(noOfQi) + static_cast<std::size_t>(a)] =
                    c.value[static_cast<std::size_t>(a)];
            }
        }
    });
    // Catches the records that no class held, which the walk itself cannot notice.
    for (const char s : seen) valid = valid && s != 0;
    if (!valid) {
        error = name + ": the finished classes do not hold every record exactly once\n";
        return false;
    }
    result.distortion = calculateDistortion(*finished, config, inputs.genTable);
    return true;
}
