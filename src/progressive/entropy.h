// progressive/entropy.h: which quasi-identifier the progressive run generalises
// next: the one whose values are most diverse over the classes in process.
#pragma once

#include <vector>

#include "input/config.h"
#include "input/dataSet.h"
#include "model/eqClass.h"

// The Shannon entropy, in nats, of the values of every attribute over the tuples
// of the list, each class counting with its member count. Values must lie in
// 0..noOfValue[a]-1.
std::vector<double> returnEntropyList(const EqClass& list, const DataSet& dataSet, const Config& config);

// The attribute of strictly greatest entropy, the lowest on ties, passing over
// the attributes of senAttr; attribute 0 when none has an entropy above 0.
int chooseBestAttribute(const EqClass& list, const DataSet& dataSet, const Config& config);
