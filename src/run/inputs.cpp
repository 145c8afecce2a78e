#include "run/inputs.h"

#include <cstdio>

std::optional<RunInputs> loadInputs(const std::string& configPath, Algorithm algorithm, InputError& error) {
    std::optional<Config> config = readConfig(configPath, error);
    if (!config) return std::nullopt;
    if (algorithm == Algorithm::kProgressive && !(config->alpha > 0.0 && config->alpha <= 1.0)) {
        // The trunk sizes and the removal budget divide by alpha and need it to be a share.
        char alpha[32];
        std::snprintf(alpha, sizeof alpha, "%g", config->alpha);
        error = {configPath + ": alpha is " + alpha + " but the progressive algorithm needs 0 < alpha <= 1\n", false};
        return std::nullopt;
    }
    std::optional<DataSet> dataSet = readData(*config, error);
    if (!dataSet) return std::nullopt;
    std::optional<GenTable> genTable = readGen(*config, error);
    if (!genTable) return std::nullopt;
    RunInputs inputs{std::move(*config), std::move(*dataSet), std::move(*genTable)};
    if (!checkRunInputs(inputs, algorithm, configPath, error)) return std::nullopt;
    return inputs;
}

bool checkRunInputs(const RunInputs& inputs, Algorithm algorithm, const std::string& configPath, InputError& error) {
    const Config& config = inputs.config;
    if (!checkHierarchyComplete(inputs.dataSet, inputs.genTable, config, error)) return false;
    if (algorithm != Algorithm::kRandom && !checkHierarchyCodes(inputs.dataSet, inputs.genTable, config, error)) {
        return false;
    }
    if (algorithm == Algorithm::kRandom && config.noOfTuple < config.k) {
        // Every class in process needs a partner to reach k.
        error = {configPath + ": k is " + std::to_string(config.k) + " but the table has only " +
                     std::to_string(config.noOfTuple) + " tuples, so no class can reach k\n",
                 false};
        return false;
    }
    return true;
}
