#include "run/inputs.h"

std::optional<RunInputs> loadInputs(const std::string& configPath, Algorithm algorithm, InputError& error) {
    std::optional<Config> config = readConfig(configPath, error);
    if (!config) return std::nullopt;
    std::optional<DataSet> dataSet = readData(*config, error);
    if (!dataSet) return std::nullopt;
    std::optional<GenTable> genTable = readGen(*config, error);
    if (!genTable) return std::nullopt;
    if (!checkHierarchyComplete(*dataSet, *genTable, *config, error)) return std::nullopt;
    if (algorithm != Algorithm::kRandom && !checkHierarchyCodes(*dataSet, *genTable, *config, error)) {
        return std::nullopt;
    }
    if (algorithm == Algorithm::kRandom && config->noOfTuple < config->k) {
        // Every class in process needs a partner to reach k.
        error = {configPath + ": k is " + std::to_string(config->k) + " but the table has only " +
                     std::to_string(config->noOfTuple) + " tuples, so no class can reach k\n",
                 false};
        return std::nullopt;
    }
    return RunInputs{std::move(*config), std::move(*dataSet), std::move(*genTable)};
}
