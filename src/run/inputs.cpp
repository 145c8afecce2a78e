/*
 * Loads the settings, the table and the hierarchy of a run and refuses those the chosen algorithm
 * cannot work with. loadInputs reads the three in turn, calling checkConfigFor once the settings
 * are known and checkRunInputs once all three are in memory. The algorithm's `needs` switch the
 * optional checks on. A failed step leaves its message in `error` and ends the load with an empty
 * result, so a caller gets either complete inputs or none.
 */
#include "run/inputs.h"

#include <cstdio>
#include <filesystem>

#include "input/limits.h"
#include "run/run.h"

std::optional<RunInputs> loadInputs(const std::string& configPath, const Algorithm& algorithm, InputError& error) {
    std::optional<Config> config = readConfig(configPath, error);
    if (!config || !checkConfigFor(*config, algorithm, configPath, error)) return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(configPath).parent_path();
    // With "runs/conf.txt", a data file "a.txt" becomes "runs/a.txt". The paths have to be
    // rewritten before readData and readGen, which take them from the config.
    if (!folder.empty()) {
        for (std::string* path : {&config->dataFile, &config->noOfValueFile, &config->genFile}) {
            *path = (folder / *path).string();  // an absolute path stays as it is
        }
    }
    std::optional<DataSet> dataSet = readData(*config, error);
    if (!dataSet) return std::nullopt;
    std::optional<GenTable> genTable = readGen(*config, error);
    if (!genTable) return std::nullopt;
    // The three locals are moved from here, so the checks below must use `inputs`.
    RunInputs inputs{std::move(*config), std::move(*dataSet), std::move(*genTable)};
    if (!checkRunInputs(inputs, algorithm, configPath, error)) return std::nullopt;
    return inputs;
}

bool checkConfigFor(const Config& config, const Algorithm& algorithm, const std::string& configPath,
                    InputError& error) {
    // Written as a negated range so that a NaN alpha is refused too: both comparisons are false
    // for it.
    if (algorithm.needs.alphaShare && !(config.alpha > 0.0 && config.alpha <= 1.0)) {
        // Trunk sizes and removal budgets divide by alpha and need it to be a share.
        char alpha[32];
        std::snprintf(alpha, sizeof alpha, "%g", config.alpha);
        error = {configPath + ": alpha is " + alpha + " but the " + algorithm.name +
                     " algorithm needs 0 < alpha <= 1\n",
                 false};
        return false;
    }
    return true;
}

// For 1000 tuples of 10 attributes this counts 20000 Dimension cells and 3000 ints: per tuple, two
// member entries and one flag. An algorithm without an ownBytes function adds nothing.
std::uint64_t runWorkingBytes(const RunInputs& inputs, const Algorithm& algorithm) {
    const auto noOfTuple = static_cast<std::uint64_t>(inputs.config.noOfTuple);
    const std::uint64_t noOfCell = bytesFor(noOfTuple, static_cast<std::uint64_t>(inputs.config.noOfAttr));
    // The summary and the classes copy every cell once; every tuple is a member
    // of a summary group and of a class, with a sensitive flag there.
    const std::uint64_t bytes =
        addBytes(bytesFor(noOfCell, 2 * sizeof(Dimension)), bytesFor(noOfTuple, 3 * sizeof(int)));
    if (!algorithm.needs.ownBytes) return bytes;
    return addBytes(bytes, algorithm.needs.ownBytes(inputs.config));
}

bool checkRunInputs(const RunInputs& inputs, const Algorithm& algorithm, const std::string& configPath,
                    InputError& error) {
    const Config& config = inputs.config;
    if (!checkHierarchyComplete(inputs.dataSet, inputs.genTable, config, error)) return false;
    if (algorithm.needs.hierarchyCodes && !checkHierarchyCodes(inputs.dataSet, inputs.genTable, config, error)) {
        return false;
    }
    // A table of exactly k tuples passes, as it can still form one class.
    if (algorithm.needs.kTuples && config.noOfTuple < config.k) {
        // Every class in process needs a partner to reach k.
        error = {configPath + ": k is " + std::to_string(config.k) + " but the table has only " +
                     std::to_string(config.noOfTuple) + " tuples, so no class can reach k\n",
                 false};
        return false;
    }
    if (algorithm.needs.alphaTable) {
        // No grouping holds alpha when the table as one group does not.
        const int sen = config.senAttr[0];
        long long sensitive = 0;
        for (int t = 0; t < inputs.dataSet.noOfTuple; ++t) sensitive += inputs.dataSet.tuple(t)[sen].value == 1;
        // Equality passes: with alpha 0.5 and 10 tuples, 5 sensitive ones are accepted and 6 are
        // refused.
        if (static_cast<double>(sensitive) > config.alpha * static_cast<double>(config.noOfTuple)) {
            char alpha[32];
            std::snprintf(alpha, sizeof alpha, "%g", config.alpha);
            error = {configPath + ": " + std::to_string(sensitive) + " of the " + std::to_string(config.noOfTuple) +
                         " tuples are sensitive, more than alpha = " + alpha + " allows, so no grouping can hold alpha\n",
                     false};
            return false;
        }
    }
    // The table already loaded counts as well, so the check covers the table and the working
    // memory together. It comes last, and its result is the result of the whole function.
    const std::uint64_t tableBytes = bytesFor(inputs.dataSet.cells.size(), sizeof(Dimension));
    return checkMemoryFor(addBytes(tableBytes, runWorkingBytes(inputs, algorithm)),
                          configPath + ": a run over " + std::to_string(config.noOfTuple) + " tuples x " +
                              std::to_string(config.noOfAttr) + " attributes",
                          error);
}
