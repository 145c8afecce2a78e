// A hierarchy shared by the clustering tests.
#pragma once

#include "input/hierarchy.h"

// `noOfQi` quasi-identifiers and a sensitive attribute. Each quasi-identifier has
// three levels: values 0..3, then v / 2, then 0. Two cells 0 and 3 cost one unit
// each to meet; a cell at the top costs nothing to meet anything.
inline GenTable threeLevels(int noOfQi) {
    GenTable gen(static_cast<std::size_t>(noOfQi) + 1);
    for (int a = 0; a < noOfQi; ++a) {
        gen[a].noOfLevel = 3;
        gen[a].levelTable.resize(3);
        for (int v = 0; v < 4; ++v) insertGeneralizedLevelTable(gen[a].levelTable[0], v, 1, v / 2);
        for (int v = 0; v < 2; ++v) insertGeneralizedLevelTable(gen[a].levelTable[1], v, 2, 0);
    }
    gen[noOfQi].noOfLevel = 2;
    gen[noOfQi].levelTable.resize(2);
    return gen;
}
