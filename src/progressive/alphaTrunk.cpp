/*
 * Carves classes rich in sensitive members out of the classes in process and appends them to the
 * finished list. Candidates are first collected by position, then each is split in place; a split
 * moves members but removes no record, so the collected positions stay valid. A record that loses
 * all its members therefore remains in its list. When a single class is left, it is handed over
 * whole, without any test of size or bound.
 */
#include "progressive/alphaTrunk.h"

#include <algorithm>

int ceiling(double x) {
    const int t = static_cast<int>(x);
    return x - static_cast<double>(t) != 0.0 ? t + 1 : t;
}

// With n = 5 and alpha 0.5, the product 2.5 gives 3, so a class may exceed the plain share by a
// fraction of one member.
int alphaBound(int n, double alpha) { return ceiling(static_cast<double>(n) * alpha); }

bool isAlphaKAnonymity_EquivalenceClass(const EqTuple& t, const Config& config) {
    return noOfMem(t) >= config.k && t.noOfSen <= alphaBound(noOfMem(t), config.alpha);
}

bool eqClass_isPotentialTrunk(const EqTuple& t, const Config& config) {
    // The lower limit depends on k, not on the class size: with k = 4 and alpha 0.5, a class of 10
    // qualifies with 2 to 5 sensitive members.
    return noOfMem(t) >= config.k && t.noOfSen >= alphaBound(config.k, config.alpha) &&
           t.noOfSen <= alphaBound(noOfMem(t), config.alpha);
}

std::vector<int> getListEqClass_PotentialTrunk(const EqClass& list, const Config& config) {
    std::vector<int> positions;
    int p = 0;
    forEachEqTuple(list, [&](const EqTuple& t) {
        if (eqClass_isPotentialTrunk(t, config)) positions.push_back(p);
        // Counts chosen and passed-over records alike, so p matches the position eqTupleAt takes.
        ++p;
    });
    return positions;
}

EqTuple splitEqClass_Trunk(EqTuple& source, const Config& config) {
    const int s = source.noOfSen;
    const int m = noOfMem(source);
    // The smallest size, from (s - 1) / alpha on, whose bound admits all s
    // sensitive members. A potential trunk has s <= ceiling(m * alpha), so the
    // start lies below m.
    int c = static_cast<int>(static_cast<double>(s - 1) / config.alpha);
    while (alphaBound(c, config.alpha) < s) ++c;
    // With s = 3 and alpha 0.5, c starts at 4, whose bound is 2, and stops at 5, whose bound is 3.
    // The cap keeps m - size below from going negative.
    const int size = std::min(c, m);

    EqTuple trunk;
    trunk.value.assign(source.value.begin(), source.value.begin() + config.noOfAttr);
    trunk.noOfSen = s;
    trunk.id = source.id;
    trunk.member.reserve(static_cast<std::size_t>(size));
    trunk.sen.reserve(static_cast<std::size_t>(size));
    std::vector<char> taken(static_cast<std::size_t>(m), 0);
    for (int j = 0; j < m; ++j) {
        if (source.sen[static_cast<std::size_t>(j)] != 1) continue;
        trunk.member.push_back(source.member[static_cast<std::size_t>(j)]);
        trunk.sen.push_back(1);
        taken[static_cast<std::size_t>(j)] = 1;
    }
    for (int j = 0; j < m && noOfMem(trunk) < size; ++j) {
        if (source.sen[static_cast<std::size_t>(j)] == 1) continue;
        trunk.member.push_back(source.member[static_cast<std::size_t>(j)]);
        trunk.sen.push_back(0);
        taken[static_cast<std::size_t>(j)] = 1;
    }

    std::vector<int> stubMember;
    std::vector<int> stubSen;
    stubMember.reserve(static_cast<std::size_t>(m - size));
    stubSen.reserve(static_cast<std::size_t>(m - size));
    for (int j = 0; j < m; ++j) {
        if (taken[static_cast<std::size_t>(j)]) continue;
        stubMember.push_back(source.member[static_cast<std::size_t>(j)]);
        stubSen.push_back(source.sen[static_cast<std::size_t>(j)]);
    }
    source.member = std::move(stubMember);
    source.sen = std::move(stubSen);
    // The first pass took every sensitive member. At alpha 0.5, a class of 10 with 3 sensitive
    // members leaves a stub of 5 with none.
    source.noOfSen = 0;
    return trunk;
}

EqTuple takeAllMembers(EqTuple& source) {
    EqTuple whole;
    whole.value = source.value;
    whole.noOfSen = source.noOfSen;
    whole.id = source.id;
    whole.member = std::move(source.member);
    whole.sen = std::move(source.sen);
    // A moved-from vector has unspecified contents, so clearing is what guarantees that noOfMem
    // gives 0 for the source.
    source.member.clear();
    source.sen.clear();
    return whole;
}

EqTuple splitEqClass_LastOne(EqTuple& source, const Config&) { return takeAllMembers(source); }

std::vector<int> removePreciseAlphaTrunk(EqClass& proEqClass, const Config& config, EqClass& finalEqClass) {
    std::vector<int> trunkIndex = getListEqClass_PotentialTrunk(proEqClass, config);
    for (const int p : trunkIndex) {
        insertEqTupleIntoEqClass(finalEqClass, splitEqClass_Trunk(eqTupleAt(proEqClass, p), config));
    }
    return trunkIndex;
}

void removeLastOne(EqClass& proEqClass, const Config& config, EqClass& finalEqClass) {
    // Records count even without members, so a filled class beside an emptied one does not pass
    // until the emptied one is removed.
    if (proEqClass.noOfEqTuple != 1) return;
    insertEqTupleIntoEqClass(finalEqClass, splitEqClass_LastOne(eqTupleAt(proEqClass, 0), config));
}
