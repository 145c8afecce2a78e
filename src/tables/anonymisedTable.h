// tables/anonymisedTable.h: the anonymised table that `--output` writes after a
// run, from the finished classes of any driver.
#pragma once

#include <string>

#include "input/config.h"
#include "input/dataSet.h"
#include "model/eqClass.h"
#include "tables/dictionary.h"

// Writes every tuple once, in input order, its quasi-identifiers replaced by the
// cells of its finished class. With a dictionary: the original table (header, all
// columns, its delimiter and line ends), each quasi-identifier as the label of its
// generalised value. Without one: the tuple file's layout with "value@level" for
// each quasi-identifier and the coded sensitive value. The file is written under
// a temporary name and renamed into place. Refuses classes that do not hold every
// tuple exactly once.
bool writeAnonymisedTable(const DataSet& dataSet, const Config& config, const EqClass& finalEqClass,
                          const OutputDictionary* dictionary, const std::string& path, std::string& error);
