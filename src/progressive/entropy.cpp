/*
 * Counts, in one pass over the classes, how many tuples hold each value code of each attribute,
 * then turns the counts into entropies. The chooser computes all of them and drops the sensitive
 * attributes afterwards. An empty list gives zeros and so attribute 0.
 */
#include "progressive/entropy.h"

#include <algorithm>
#include <cmath>

std::vector<double> returnEntropyList(const EqClass& list, const DataSet& dataSet, const Config& config) {
    const auto noOfAttr = static_cast<std::size_t>(config.noOfAttr);
    std::vector<std::vector<int>> count(noOfAttr);
    for (std::size_t a = 0; a < noOfAttr; ++a) count[a].assign(static_cast<std::size_t>(dataSet.noOfValue[a]), 0);
    int total = 0;
    forEachEqTuple(list, [&](const EqTuple& t) {
        const int m = noOfMem(t);
        for (std::size_t a = 0; a < noOfAttr; ++a) count[a][static_cast<std::size_t>(t.value[a].value)] += m;
        total += m;
    });
    std::vector<double> entropy(noOfAttr, 0.0);
    for (std::size_t a = 0; a < noOfAttr; ++a) {
        double sum = 0.0;
        for (const int c : count[a]) {
            // The logarithm of 0 would turn the sum into NaN. Skipping also avoids dividing by a
            // zero total.
            if (c == 0) continue;
            const double p = static_cast<double>(c) / static_cast<double>(total);
            sum = sum + std::log(p) * p;
        }
        // Counts 1 and 3 give 0.25 and 0.75, a sum of about -0.562 and an entropy of 0.562.
        entropy[a] = sum * -1.0;
    }
    return entropy;
}

int chooseBestAttribute(const EqClass& list, const DataSet& dataSet, const Config& config) {
    const std::vector<double> entropy = returnEntropyList(list, dataSet, config);
    const auto senBegin = config.senAttr.begin();
    const auto senEnd = senBegin + config.noOfSenAttr;
    int best = 0;
    double bestEntropy = 0.0;
    for (int a = 0; a < config.noOfAttr; ++a) {
        if (std::find(senBegin, senEnd, a) != senEnd) continue;
        if (entropy[static_cast<std::size_t>(a)] > bestEntropy) {
            best = a;
            bestEntropy = entropy[static_cast<std::size_t>(a)];
        }
    }
    return best;
}
