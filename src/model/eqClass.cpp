/*
 * Keeps an ordered list of records in which a caller's position counts live records alone, while
 * storage is a vector of slots whose removed entries stay behind as dead ones. A Fenwick tree over
 * the live flags turns positions into slots and back in logarithmic time, and a map from id to
 * slots gives lookup by id. Insertion and removal must update slots, flags, tree, map and count
 * together. On top of this, records are built from summary groups, split, and filed in one of two
 * lists according to whether they have k members.
 */
#include "model/eqClass.h"

#include <algorithm>
#include <cassert>

namespace {

// The tree is indexed from 1, so slot s is entry s + 1, and i & (~i + 1) is the lowest set bit of
// i. With 16 entries, a change at slot 4 touches 5, 6, 8 and 16.
void treeAdd(EqClass& list, std::size_t slot, int delta) {
    for (std::size_t i = slot + 1; i < list.tree.size(); i += i & (~i + 1)) list.tree[i] += delta;
}

// Live records in slots 0..slot-1.
int liveBefore(const EqClass& list, std::size_t slot) {
    int n = 0;
    for (std::size_t i = slot; i > 0; i -= i & (~i + 1)) n += list.tree[i];
    return n;
}

// The capacity must be at least the number of slots, as each live slot writes its own entry. Spare
// entries stay 0 until insertions fill them.
void rebuildTree(EqClass& list, std::size_t capacity) {
    list.tree.assign(capacity + 1, 0);
    for (std::size_t s = 0; s < list.slot.size(); ++s) {
        if (!list.alive[s]) continue;
        for (std::size_t i = s + 1; i <= capacity; i += i & (~i + 1)) list.tree[i] += 1;
    }
}

// The slot of the live record at `position`: a descent of the count tree.
std::size_t slotAt(const EqClass& list, int position) {
    assert(position >= 0 && position < list.noOfEqTuple);
    std::size_t pos = 0;
    int remaining = position + 1;
    std::size_t step = 1;
    while (step * 2 < list.tree.size()) step *= 2;
    // Skips a block while it holds fewer live records than are still wanted, so the descent stops
    // just before the wanted one and passes over dead slots. With live flags 1, 0, 1, 1 and
    // position 1, remaining starts at 2; entry 2 counts 1 and is skipped, entry 3 counts 1 and is
    // not, giving slot 2.
    for (; step > 0; step /= 2) {
        const std::size_t next = pos + step;
        if (next < list.tree.size() && list.tree[next] < remaining) {
            pos = next;
            remaining -= list.tree[next];
        }
    }
    return pos;  // tree index pos + 1 holds the record, i.e. slot pos
}

// Live records keep their order, so positions stay valid, but slot numbers change and the id map
// has to be built anew.
void compact(EqClass& list) {
    std::vector<EqTuple> kept;
    kept.reserve(static_cast<std::size_t>(list.noOfEqTuple));
    for (std::size_t s = 0; s < list.slot.size(); ++s) {
        if (list.alive[s]) kept.push_back(std::move(list.slot[s]));
    }
    list.slot = std::move(kept);
    list.alive.assign(list.slot.size(), 1);
    list.slotsOfId.clear();
    for (std::size_t s = 0; s < list.slot.size(); ++s) list.slotsOfId[list.slot[s].id].push_back(static_cast<int>(s));
    rebuildTree(list, std::max<std::size_t>(16, list.slot.size() * 2));
}

}  // namespace

EqClass new_equivalenceClass() { return EqClass{}; }

int positionOfSlot(const EqClass& eqClass, std::size_t slot) { return liveBefore(eqClass, slot); }

// The reference lasts until the next insertion or removal, either of which can move the records.
// The id must not be changed through it, since the map would still file the record under the old
// one.
EqTuple& eqTupleAt(EqClass& eqClass, int position) { return eqClass.slot[slotAt(eqClass, position)]; }
const EqTuple& eqTupleAt(const EqClass& eqClass, int position) { return eqClass.slot[slotAt(eqClass, position)]; }

void insertEqTupleIntoEqClass(EqClass& eqClass, EqTuple eqTuple) {
    const std::size_t s = eqClass.slot.size();
    if (s + 1 >= eqClass.tree.size()) {
        eqClass.slot.push_back(std::move(eqTuple));
        eqClass.alive.push_back(1);
        // The rebuild already counts the new record, whose flag is set by now, so no treeAdd
        // follows. Doubling keeps rebuilds rare: the 17th record finds 16 entries full and gets
        // room for 34.
        rebuildTree(eqClass, std::max<std::size_t>(16, eqClass.slot.size() * 2));
    } else {
        eqClass.slot.push_back(std::move(eqTuple));
        eqClass.alive.push_back(1);
        treeAdd(eqClass, s, 1);
    }
    eqClass.slotsOfId[eqClass.slot[s].id].push_back(static_cast<int>(s));
    ++eqClass.noOfEqTuple;
}

// Requires a position from 0 to noOfEqTuple - 1. Records behind it move down by one position.
EqTuple removeEqTupleFromEqClass(EqClass& eqClass, int position) {
    const std::size_t s = slotAt(eqClass, position);
    EqTuple out = std::move(eqClass.slot[s]);
    eqClass.alive[s] = 0;
    treeAdd(eqClass, s, -1);
    --eqClass.noOfEqTuple;
    const auto it = eqClass.slotsOfId.find(out.id);
    std::vector<int>& slots = it->second;
    slots.erase(std::find(slots.begin(), slots.end(), static_cast<int>(s)));
    if (slots.empty()) eqClass.slotsOfId.erase(it);
    const std::size_t dead = eqClass.slot.size() - static_cast<std::size_t>(eqClass.noOfEqTuple);
    // Compacts once dead slots exceed both 64 and the live records: of 200 slots, the 101st
    // removal triggers it.
    if (dead > 64 && dead > static_cast<std::size_t>(eqClass.noOfEqTuple)) compact(eqClass);
    return out;
}

void removeEquivalenceClassWithZeroMember(EqClass& eqClass) {
    EqClass kept;
    forEachEqTuple(eqClass, [&](EqTuple& t) {
        if (noOfMem(t) != 0) insertEqTupleIntoEqClass(kept, std::move(t));
    });
    eqClass = std::move(kept);
}

// Returns a position, not a slot, or -1 when the id is absent. Among records sharing an id the
// earliest wins, because each slot list stays ascending.
int kDist_findEqTupleIndex(int id, const EqClass& eqClass) {
    const auto it = eqClass.slotsOfId.find(id);
    if (it == eqClass.slotsOfId.end()) return -1;
    return liveBefore(eqClass, static_cast<std::size_t>(it->second.front()));
}

EqClass generateEquivalenceClass(const DataSet& dataSet, const Summary& summary, const Config& config) {
    const int noOfQi = dataSet.noOfAttr - 1;
    const int c = config.senAttr[0];
    const auto sameQi = [&](const SummaryGroup& a, const SummaryGroup& b) {
        for (int j = 0; j < noOfQi; ++j) {
            if (a.value[static_cast<std::size_t>(j)].value != b.value[static_cast<std::size_t>(j)].value) return false;
        }
        return true;
    };
    EqClass list;
    int g = 0;
    for (int s = 0; s < summary.noOfGroup;) {
        int e = s + 1;
        // Merges adjacent groups alone, so equal quasi-identifiers must be consecutive in the
        // summary or they yield separate records. Groups of 2 members with sensitive value 1 and 3
        // with value 0 become one record of 5 with noOfSen 2.
        while (e < summary.noOfGroup &&
               sameQi(summary.group[static_cast<std::size_t>(s)], summary.group[static_cast<std::size_t>(e)])) {
            ++e;
        }
        EqTuple t;
        const std::vector<Dimension>& first = summary.group[static_cast<std::size_t>(s)].value;
        t.value.assign(first.begin(), first.begin() + config.noOfAttr);
        t.id = g++;
        for (int i = s; i < e; ++i) {
            const SummaryGroup& group = summary.group[static_cast<std::size_t>(i)];
            const int flag = group.value[static_cast<std::size_t>(c)].value == 1 ? 1 : 0;
            t.member.insert(t.member.end(), group.member.begin(), group.member.end());
            t.sen.insert(t.sen.end(), group.member.size(), flag);
            if (flag) t.noOfSen += group.noOfMem;
        }
        insertEqTupleIntoEqClass(list, std::move(t));
        s = e;
    }
    return list;
}

void kDist_moveSatisfiedEqClass(EqClass& proEqClass, EqClass& finalEqClass, int k) {
    EqClass kept;
    forEachEqTuple(proEqClass, [&](EqTuple& t) {
        if (noOfMem(t) >= k) {
            insertEqTupleIntoEqClass(finalEqClass, std::move(t));
        } else {
            insertEqTupleIntoEqClass(kept, std::move(t));
        }
    });
    proEqClass = std::move(kept);
}

std::optional<EqTuple> kDist_removeEqTupleFromProcFinal(EqClass& proEqClass, EqClass& finalEqClass,
                                                        const EqTuple& eqTuple, int k) {
    // Id and member count are passed by value, so eqTuple may itself lie in one of the lists.
    return kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, eqTuple.id, noOfMem(eqTuple), k);
}

// The count must be the one the record was filed with: at k or more, proEqClass is not searched.
// Below k, finalEqClass is still tried when proEqClass lacks the id.
std::optional<EqTuple> kDist_removeEqTupleFromProcFinal(EqClass& proEqClass, EqClass& finalEqClass, int id,
                                                        int noOfMember, int k) {
    if (noOfMember < k) {
        const int p = kDist_findEqTupleIndex(id, proEqClass);
        if (p >= 0) return removeEqTupleFromEqClass(proEqClass, p);
    }
    const int f = kDist_findEqTupleIndex(id, finalEqClass);
    if (f >= 0) return removeEqTupleFromEqClass(finalEqClass, f);
    return std::nullopt;
}

void kDist_insertEqTuple2ProcFinal(EqClass& proEqClass, EqClass& finalEqClass, EqTuple eqTuple, int k) {
    if (noOfMem(eqTuple) < k) {
        insertEqTupleIntoEqClass(proEqClass, std::move(eqTuple));
    } else {
        insertEqTupleIntoEqClass(finalEqClass, std::move(eqTuple));
    }
}

// Moves the first count members into a new record with the same id, so an id can occur twice
// afterwards. Source is left untouched when count would take all its members. With flags 1, 0, 1,
// 0 and count 2, each half ends with noOfSen 1.
std::optional<EqTuple> kDist_splitEquivalenceTuple(EqTuple& source, int count, int noOfAttr) {
    if (count >= noOfMem(source)) return std::nullopt;
    EqTuple r;
    r.value.assign(source.value.begin(), source.value.begin() + noOfAttr);
    r.id = source.id;
    r.member.assign(source.member.begin(), source.member.begin() + count);
    r.sen.assign(source.sen.begin(), source.sen.begin() + count);
    for (const int f : r.sen) r.noOfSen += f == 1 ? 1 : 0;
    source.member.erase(source.member.begin(), source.member.begin() + count);
    source.sen.erase(source.sen.begin(), source.sen.begin() + count);
    source.noOfSen -= r.noOfSen;
    return r;
}

void generalizeEquivalenceTuple(EqTuple& eqTuple, int attr, const GeneralizedLevelTable& levelTable) {
    generalizeDimension(eqTuple.value[static_cast<std::size_t>(attr)], levelTable);
}
