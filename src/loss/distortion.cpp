/*
 * Adds up the loss of generalised cells: a cell's loss is a fraction of its hierarchy's total
 * cost, and a class counts its summed fractions once per member.
 */
#include "loss/distortion.h"

#include "loss/distance.h"

double cellDistortion(int level, int noOfLevel) {
    double loss = 0.0;
    for (int l = 0; l < level; ++l) loss = loss + static_cast<double>(distanceMeasure(l, noOfLevel));
    return loss / static_cast<double>(distanceMeasureTotal(noOfLevel));
}

double calculateDistortion(const EqClass& finalEqClass, const Config& config, const GenTable& genTable) {
    double total = 0.0;
    forEachEqTuple(finalEqClass, [&](const EqTuple& t) {
        double s = 0.0;
        // The last attribute adds no loss: with noOfAttr 5, cells 0 to 3 are summed.
        for (int j = 0; j < config.noOfAttr - 1; ++j) {
            s = s + cellDistortion(t.value[static_cast<std::size_t>(j)].level,
                                   genTable[static_cast<std::size_t>(j)].noOfLevel);
        }
        total = total + s * static_cast<double>(noOfMem(t));
    });
    return total;
}
