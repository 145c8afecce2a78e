/*
 * Works out how many tuples may leave the classes in process and moves them to the finished list.
 * Stubs go first, matched to their trunks by position, and what they leave of the budget goes to
 * classes that satisfy the condition alone. Positions in the list in process must stay fixed until
 * both steps are done, so emptied classes are swept out last.
 */
#include "progressive/leftover.h"

#include "progressive/alphaTrunk.h"

void calculateSensitiveCount(const EqClass& list, int& noOfSen, int& noOfMember) {
    noOfSen = 0;
    noOfMember = 0;
    forEachEqTuple(list, [&](const EqTuple& t) {
        noOfSen += t.noOfSen;
        noOfMember += noOfMem(t);
    });
}

int calculateGreatestPossRemovalCount(const EqClass& proEqClass, const Config& config) {
    int s = 0;
    int m = 0;
    calculateSensitiveCount(proEqClass, s, m);
    // With 10 members, 2 of them sensitive, and alpha 0.5 this is 10 - 4 = 6: the 4 that stay may
    // hold both sensitive ones.
    const double r = static_cast<double>(m) - static_cast<double>(s) / config.alpha;
    // Anything below 1 truncates to 0 or less; checking first keeps a huge
    // negative quotient (a tiny alpha) out of the conversion.
    return r > 0.0 ? static_cast<int>(r) : 0;
}

void removeGreatestPossTuples(EqClass& proEqClass, const Config& config, EqClass& finalEqClass,
                              const std::vector<int>& trunkIndex, int finalBase, int greatestPossRemovalCount) {
    int used = 0;
    bool spent = false;
    for (std::size_t i = 0; i < trunkIndex.size() && !spent; ++i) {
        EqTuple& stub = eqTupleAt(proEqClass, trunkIndex[i]);
        const int m = noOfMem(stub);
        const int position = finalBase + static_cast<int>(i);
        // The first stub too large for the rest of the budget gives up just that rest and ends the
        // spending, so no whole class is moved afterwards.
        if (used + m > greatestPossRemovalCount) {
            if (used < greatestPossRemovalCount) {
                updateFinalEquivalenceClassWithStub(finalEqClass, position, stub, greatestPossRemovalCount - used);
            }
            spent = true;
        } else if (m > 0) {
            updateFinalEquivalenceClassWithStub(finalEqClass, position, stub, m);
            used += m;
        }
    }
    if (!spent && used < greatestPossRemovalCount) {
        std::vector<char> isTrunk(static_cast<std::size_t>(proEqClass.noOfEqTuple), 0);
        for (const int p : trunkIndex) isTrunk[static_cast<std::size_t>(p)] = 1;
        furtherRemoval(finalEqClass, proEqClass, config, isTrunk, greatestPossRemovalCount - used);
    }
    // Must come last: trunkIndex and isTrunk hold positions in proEqClass, which dropping a class
    // would shift.
    removeEquivalenceClassWithZeroMember(proEqClass);
}

void updateFinalEquivalenceClassWithStub(EqClass& finalEqClass, int position, EqTuple& stub, int count) {
    if (count <= 0 || noOfMem(stub) == 0) return;
    EqTuple& trunk = eqTupleAt(finalEqClass, position);
    // member and sen run in parallel, so both take the same range. The copy precedes the erase,
    // which would shift the members. count must not exceed the size of the stub.
    trunk.member.insert(trunk.member.end(), stub.member.begin(), stub.member.begin() + count);
    trunk.sen.insert(trunk.sen.end(), stub.sen.begin(), stub.sen.begin() + count);
    stub.member.erase(stub.member.begin(), stub.member.begin() + count);
    stub.sen.erase(stub.sen.begin(), stub.sen.begin() + count);
}

void furtherRemoval(EqClass& finalEqClass, EqClass& proEqClass, const Config& config, const std::vector<char>& isTrunk,
                    int count) {
    int used = 0;
    for (int p = 0; p < proEqClass.noOfEqTuple; ++p) {
        EqTuple& t = eqTupleAt(proEqClass, p);
        if (isTrunk[static_cast<std::size_t>(p)] || !isAlphaKAnonymity_EquivalenceClass(t, config)) continue;
        const int m = noOfMem(t);
        if (used + m <= count) {
            insertFinalEquivalenceClassWithFurtherRemoval(finalEqClass, t, m);
            used += m;
            continue;
        }
        // A smaller part would form a class below k, so that budget stays unspent. With k 3, a
        // count of 7 and classes of 4 and 5, the first moves whole and the second gives 3.
        if (used < count && count - used >= config.k) {
            insertFinalEquivalenceClassWithFurtherRemoval(finalEqClass, t, count - used);
        }
        return;
    }
}

void insertFinalEquivalenceClassWithFurtherRemoval(EqClass& finalEqClass, EqTuple& source, int count) {
    if (count < noOfMem(source)) {
        const int noOfAttr = static_cast<int>(source.value.size());
        insertEqTupleIntoEqClass(finalEqClass, *kDist_splitEquivalenceTuple(source, count, noOfAttr));
        return;
    }
    insertEqTupleIntoEqClass(finalEqClass, takeAllMembers(source));
}
