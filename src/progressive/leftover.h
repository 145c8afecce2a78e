// progressive/leftover.h: the removal budget of an iteration and how it is spent.
// As many tuples leave the classes in process as the sensitive share of those
// that stay allows: first the stubs, into their own trunks, then whole classes
// that satisfy (alpha,k) by themselves, then the first members of one such class.
#pragma once

#include <vector>

#include "input/config.h"
#include "model/eqClass.h"

// The sums of noOfSen and of the member counts over the list.
void calculateSensitiveCount(const EqClass& list, int& noOfSen, int& noOfMember);

// M - S / alpha over proEqClass, truncated, and 0 when negative: however many of
// that number leave, the S sensitive tuples stay within alpha of the rest.
int calculateGreatestPossRemovalCount(const EqClass& proEqClass, const Config& config);

// Spends the budget. The stub at trunkIndex[i] of proEqClass belongs to the trunk
// at finalBase + i of finalEqClass. Ends by removing every class without members
// from proEqClass.
void removeGreatestPossTuples(EqClass& proEqClass, const Config& config, EqClass& finalEqClass,
                              const std::vector<int>& trunkIndex, int finalBase, int greatestPossRemovalCount);

// Moves the first `count` members of the stub behind the members of the trunk at
// `position` of finalEqClass; the trunk's noOfSen is unchanged (a stub has no
// sensitive member).
void updateFinalEquivalenceClassWithStub(EqClass& finalEqClass, int position, EqTuple& stub, int count);

// Walks proEqClass in order, passing over the trunk sources (isTrunk) and the
// classes that fail (alpha,k), and moves whole classes while they fit into
// `count`; at the first that does not fit, moves its first members when at least
// k of the budget are left, and stops.
void furtherRemoval(EqClass& finalEqClass, EqClass& proEqClass, const Config& config, const std::vector<char>& isTrunk,
                    int count);

// Appends the first `count` members of `source` to finalEqClass as a class of its
// own, with its own copy of the cells (a finished class never changes) and the id
// of `source`; `source` keeps the rest.
void insertFinalEquivalenceClassWithFurtherRemoval(EqClass& finalEqClass, EqTuple& source, int count);
