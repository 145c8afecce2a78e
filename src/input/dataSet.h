// input/dataSet.h: the coded table, read from the tuple file and the value-count file.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "input/config.h"
#include "input/inputError.h"

// One attribute cell of a tuple: a coded value and its level in the attribute's
// hierarchy (0 is the value as read).
struct Dimension {
    int value = 0;
    int level = 0;

    friend bool operator==(const Dimension&, const Dimension&) = default;
};

// The table. A tuple is identified by its index; its cells lie contiguously,
// attribute after attribute, in `cells`.
struct DataSet {
    int noOfTuple = 0;
    int noOfAttr = 0;
    std::vector<int> noOfValue;  // distinct coded values per attribute: every value lies in 0..noOfValue[a]-1
    std::vector<Dimension> cells;

    Dimension* tuple(int t) { return cells.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(noOfAttr); }
    const Dimension* tuple(int t) const {
        return cells.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(noOfAttr);
    }
};

// Reads noOfAttr value counts and noOfTuple x noOfAttr coded values (any white
// space between them; numbers after those are ignored). Every cell starts at
// level 0. Refuses a missing file ("File %s does not exist!", the tuple file
// first), a token that is not an integer, too few integers, a value count below 1
// and a coded value outside 0..noOfValue[a]-1.
std::optional<DataSet> readData(const Config& config, InputError& error);
// The same checks on the texts of the two files; the paths of `config` only name
// them in messages.
std::optional<DataSet> parseData(const Config& config, std::string_view tupleText, std::string_view countText,
                                 InputError& error);
