// model/eqClass.h: equivalence classes and the ordered lists that hold them.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "model/summary.h"

// One equivalence class: tuples that share the quasi-identifier cells of `value`.
struct EqTuple {
    std::vector<Dimension> value;  // one cell per attribute; the last stands for the sensitive one
    int noOfSen = 0;               // members whose sen flag is 1
    std::vector<int> member;       // tuple indices
    std::vector<int> sen;          // sen[i] is 1 when member[i] is sensitive
    int id = 0;
};

inline int noOfMem(const EqTuple& t) { return static_cast<int>(t.member.size()); }

// An ordered list of classes. Order decides ties everywhere, so it is kept
// exactly: records are appended at the end and removals keep the order of the
// rest. Position and id look-ups take logarithmic and constant time: records
// stay in their slots, removed ones are skipped through a count tree, and the
// slots are compacted once the removed ones outnumber the live ones.
// References to records stay valid until the next insertion or removal.
struct EqClass {
    std::vector<EqTuple> slot;
    std::vector<char> alive;
    std::vector<int> tree;  // Fenwick tree over `alive`, 1-based
    int noOfEqTuple = 0;
    std::unordered_map<int, std::vector<int>> slotsOfId;  // live slots of every id, ascending
};

EqClass new_equivalenceClass();

// The record at `position` (0 <= position < noOfEqTuple).
EqTuple& eqTupleAt(EqClass& eqClass, int position);
const EqTuple& eqTupleAt(const EqClass& eqClass, int position);

// Calls f(record) for every record, in list order.
template <class F>
void forEachEqTuple(const EqClass& eqClass, F&& f) {
    for (std::size_t s = 0; s < eqClass.slot.size(); ++s) {
        if (eqClass.alive[s]) f(eqClass.slot[s]);
    }
}
template <class F>
void forEachEqTuple(EqClass& eqClass, F&& f) {
    for (std::size_t s = 0; s < eqClass.slot.size(); ++s) {
        if (eqClass.alive[s]) f(eqClass.slot[s]);
    }
}

// The number of live records in the slots before `slot`: the position of the
// record in `slot` when it is live. Lets a scan over a range of slots number them.
int positionOfSlot(const EqClass& eqClass, std::size_t slot);

// Appends the record at the end of the list.
void insertEqTupleIntoEqClass(EqClass& eqClass, EqTuple eqTuple);
// Takes the record at `position` out of the list and returns it; the others keep their order.
EqTuple removeEqTupleFromEqClass(EqClass& eqClass, int position);
// Removes every record without members; the others keep their order.
void removeEquivalenceClassWithZeroMember(EqClass& eqClass);

// The position of the first record with this id, or -1.
int kDist_findEqTupleIndex(int id, const EqClass& eqClass);

// The initial classes: runs of summary groups with equal quasi-identifiers, in
// summary order, numbered from 0. A group is sensitive when its cell senAttr[0]
// holds exactly 1.
EqClass generateEquivalenceClass(const DataSet& dataSet, const Summary& summary, const Config& config);

// Moves every record with at least k members to the end of finalEqClass, in order.
void kDist_moveSatisfiedEqClass(EqClass& proEqClass, EqClass& finalEqClass, int k);
// Takes the record with eqTuple's id out of the list that holds it: proEqClass
// first when eqTuple has fewer than k members (a suppressed class of finalEqClass
// may be small too), finalEqClass only otherwise. Nothing when the id is absent.
std::optional<EqTuple> kDist_removeEqTupleFromProcFinal(EqClass& proEqClass, EqClass& finalEqClass,
                                                        const EqTuple& eqTuple, int k);
// The same for the class with this id and member count; callers that hold a
// reference into one of the lists pass these, since a removal moves records.
std::optional<EqTuple> kDist_removeEqTupleFromProcFinal(EqClass& proEqClass, EqClass& finalEqClass, int id,
                                                        int noOfMember, int k);
// Appends the record to proEqClass when it has fewer than k members, else to finalEqClass.
void kDist_insertEqTuple2ProcFinal(EqClass& proEqClass, EqClass& finalEqClass, EqTuple eqTuple, int k);

// Splits the first `count` members off `source` into a new class with the same
// cells and id; `source` keeps the rest. Nothing, and no change, when count is
// not below the member count of `source`.
std::optional<EqTuple> kDist_splitEquivalenceTuple(EqTuple& source, int count, int noOfAttr);

// One step up for cell `attr` of the record through the given level table.
void generalizeEquivalenceTuple(EqTuple& eqTuple, int attr, const GeneralizedLevelTable& levelTable);

