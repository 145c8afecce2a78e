// input/hierarchy.h: the generalisation hierarchy of every attribute, and one step up it.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/inputError.h"

// One mapping: `value` at the level of its table becomes `genValue` at `genLevel`.
struct GeneralizedEntry {
    int value = 0;
    int genValue = 0;
    int genLevel = 0;
};

// The entries that start at one level of one attribute, in file order.
struct GeneralizedLevelTable {
    std::vector<GeneralizedEntry> entry;
    std::vector<int> entryLine;              // file line of each entry, for messages
    std::unordered_map<int, int> firstEntry;  // value -> position of its first entry

    int noOfEntry() const { return static_cast<int>(entry.size()); }
};

// The hierarchy of one attribute: levelTable[l] holds the entries starting at level l.
struct GeneralizedAllTable {
    std::vector<GeneralizedLevelTable> levelTable;
    int noOfLevel = 0;
};

// One record per attribute, the sensitive attribute included.
using GenTable = std::vector<GeneralizedAllTable>;

// Reads the hierarchy file: noOfAttr level counts, the number of entries E, then E
// entries "attribute bottomLevel value topLevel genValue". Any white space separates
// the numbers. Refuses a missing file, a malformed or short file, a level count
// below 1 (below 2 for a quasi-identifier, whose costs would divide by zero), and an
// invalid entry (insertGeneralizedAllTable).
std::optional<GenTable> readGen(const Config& config, InputError& error);
// The same on the text of the file; config.genFile only names it in messages.
std::optional<GenTable> parseGen(const Config& config, std::string_view text, InputError& error);

// Validates one entry and files it. The three long-standing checks come first, in
// this order, with their two-line messages on standard output: bottom < top,
// attribute < noOfAttr, top < noOfLevel. A negative attribute or bottom level is
// refused as well. `line` is the entry's line in the file.
bool insertGeneralizedAllTable(GenTable& genTable, const Config& config, int attribute, int bottomLevel, int value,
                               int topLevel, int genValue, int line, InputError& error);

// Appends the entry (value, genValue, genLevel) at the end of the table.
void insertGeneralizedLevelTable(GeneralizedLevelTable& levelTable, int value, int genLevel, int genValue,
                                 int line = 0);

// The first entry of the table for `value`, or null when there is none.
const GeneralizedEntry* findGeneralizedEntry(const GeneralizedLevelTable& levelTable, int value);

// One step up: the first entry whose value equals the cell's gives the cell its
// new value and level; without a match the cell is unchanged. The table is the
// caller's choice; the cell's own level is not consulted.
void generalizeDimension(Dimension& dimension, const GeneralizedLevelTable& levelTable);

// The distance and merge walks need, for every quasi-identifier, every value of
// the table to rise step by step to the top level, and all of them to one common
// top value. Refuses a hierarchy without that property, naming attribute and value.
bool checkHierarchyComplete(const DataSet& dataSet, const GenTable& genTable, const Config& config,
                            InputError& error);

// The algorithms that count or key cells by value need every value of every entry
// to lie in 0..noOfValue[a]-1. Refuses an entry outside that range, naming its line.
bool checkHierarchyCodes(const DataSet& dataSet, const GenTable& genTable, const Config& config, InputError& error);
