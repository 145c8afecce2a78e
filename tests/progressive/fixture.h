// Small classes and settings for the progressive tests.
#pragma once

#include <vector>

#include "input/config.h"
#include "model/eqClass.h"

namespace progressive_test {

using Ints = std::vector<int>;

// alpha as the settings file gives it: read at single precision, then widened.
inline double fileAlpha(float alpha) { return static_cast<double>(alpha); }

inline Config settings(int k, double alpha, int noOfAttr = 2) {
    Config c;
    c.k = k;
    c.alpha = alpha;
    c.noOfAttr = noOfAttr;
    c.noOfSenAttr = 1;
    c.senAttr = {noOfAttr - 1};
    return c;
}

// A class with these members and flags; its cells are all (value 0, level 0)
// unless given.
inline EqTuple eqTuple(int id, std::vector<int> member, std::vector<int> sen, std::vector<Dimension> value = {{}, {}}) {
    EqTuple t;
    t.id = id;
    t.member = std::move(member);
    t.sen = std::move(sen);
    for (const int f : t.sen) t.noOfSen += f == 1 ? 1 : 0;
    t.value = std::move(value);
    return t;
}

// A class of n members numbered from `first`, the first s of them sensitive.
inline EqTuple eqTupleOfSize(int id, int n, int s, int first = 0) {
    std::vector<int> member;
    std::vector<int> sen;
    for (int i = 0; i < n; ++i) {
        member.push_back(first + i);
        sen.push_back(i < s ? 1 : 0);
    }
    return eqTuple(id, member, sen);
}

inline EqClass eqClassOf(std::vector<EqTuple> records) {
    EqClass list = new_equivalenceClass();
    for (EqTuple& t : records) insertEqTupleIntoEqClass(list, std::move(t));
    return list;
}

inline std::vector<int> sizesOf(const EqClass& list) {
    std::vector<int> sizes;
    forEachEqTuple(list, [&](const EqTuple& t) { sizes.push_back(noOfMem(t)); });
    return sizes;
}

}  // namespace progressive_test
