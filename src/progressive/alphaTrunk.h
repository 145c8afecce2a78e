// progressive/alphaTrunk.h: alpha trunks. A class in process that holds enough
// sensitive members gives up a trunk, all its sensitive members and just enough
// non-sensitive ones for the class bound to admit them, to the finished classes;
// the rest of it, the stub, stays in process.
#pragma once

#include <vector>

#include "input/config.h"
#include "model/eqClass.h"

// x rounded up: truncated toward zero, plus one when anything was cut off (so a
// negative non-integer also gains one: -1.5 gives 0).
int ceiling(double x);

// The alpha bound of a class of n members: the most sensitive members it may hold.
int alphaBound(int n, double alpha);

// Whether the class has at least k members and no more sensitive ones than its bound.
bool isAlphaKAnonymity_EquivalenceClass(const EqTuple& t, const Config& config);

// Whether the class has at least k members, at least as many sensitive members as
// a class of k may hold, and no more than its own bound.
bool eqClass_isPotentialTrunk(const EqTuple& t, const Config& config);

// The positions of the potential trunks of the list, ascending.
std::vector<int> getListEqClass_PotentialTrunk(const EqClass& list, const Config& config);

// Splits the trunk off a potential trunk and returns it. The trunk copies the
// cells and id of `source`; its members are the sensitive ones in member order,
// then the first non-sensitive ones. `source` becomes the stub: the members not
// taken, in order, and no sensitive member.
EqTuple splitEqClass_Trunk(EqTuple& source, const Config& config);

// A class with all members of `source`, its counts and id, and its own copy of
// the cells; `source` is left without members but keeps its noOfSen.
EqTuple takeAllMembers(EqTuple& source);

// The last class in process, whole: takeAllMembers.
EqTuple splitEqClass_LastOne(EqTuple& source, const Config& config);

// Splits the trunk off every potential trunk of proEqClass (all tested before the
// first split) and appends the trunks to finalEqClass in position order. Returns
// the positions of the classes that gave one up: the trunk of trunkIndex[i] is the
// i-th class appended. No class of proEqClass moves.
std::vector<int> removePreciseAlphaTrunk(EqClass& proEqClass, const Config& config, EqClass& finalEqClass);

// With exactly one class in process, appends a copy of it to finalEqClass,
// whatever its size, and leaves the class in process without members.
void removeLastOne(EqClass& proEqClass, const Config& config, EqClass& finalEqClass);
