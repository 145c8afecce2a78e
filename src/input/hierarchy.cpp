/*
 * Parses the generalisation hierarchy, looks up steps in it and checks it against the table.
 * parseGen first creates the level tables of all attributes and then files each entry under its
 * attribute and bottom level through insertGeneralizedAllTable, whose tests guarantee that each
 * step leads to a higher, existing level. findGeneralizedEntry and generalizeDimension follow one
 * such step. The two check functions need a finished GenTable and a parsed DataSet: one climbs
 * from the values in the table to the top, the other compares the codes of all entries with the
 * value counts.
 */
#include "input/hierarchy.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "input/limits.h"
#include "input/tokens.h"

namespace {


// Reads the next integer of the hierarchy file, or reports what is missing.
bool readNumber(TokenReader& in, const std::string& path, const std::string& what, int& out, int& line,
                InputError& error) {
    // nextToken also moves `line` forward, so the messages below name the line reached in the
    // file.
    const std::optional<std::string_view> token = nextToken(in, line);
    if (!token) {
        error.text = atLine(path, line) + "ends before " + what + "\n";
        return false;
    }
    const std::optional<int> value = parseInt32(*token);
    if (!value) {
        error.text = atLine(path, line) + what + " is not an integer: " + quoteToken(*token) + "\n";
        return false;
    }
    out = *value;
    return true;
}

}  // namespace

// try_emplace leaves an existing key alone, so the first entry for a value wins: if value 5 is
// added as entry 0 and again as entry 3, lookups keep returning entry 0. The index is taken before
// the push, when noOfEntry() equals the position the new entry will get. `entryLine` must grow in
// step with `entry`, because checkHierarchyCodes reads both at one index.
void insertGeneralizedLevelTable(GeneralizedLevelTable& levelTable, int value, int genLevel, int genValue, int line) {
    levelTable.firstEntry.try_emplace(value, levelTable.noOfEntry());
    levelTable.entry.push_back(GeneralizedEntry{value, genValue, genLevel});
    levelTable.entryLine.push_back(line);
}

// Files one entry after testing it. The order of the tests decides which message an entry with
// several faults gets, and it also protects the indexing: the attribute is bounded on both sides
// before genTable is read, and the level bounds are complete before levelTable is.
bool insertGeneralizedAllTable(GenTable& genTable, const Config& config, int attribute, int bottomLevel, int value,
                               int topLevel, int genValue, int line, InputError& error) {
    // Strictly smaller, so that each step rises; the climb in checkHierarchyComplete ends only
    // because of this.
    if (!(bottomLevel < topLevel)) {
        error = {"Bottom level should be smaller than top level!\nNow, the bottom level is " +
                     std::to_string(bottomLevel) + " and the top level is " + std::to_string(topLevel) +
                     " for attribute " + std::to_string(attribute) + ".\n",
                 true};
        return false;
    }
    if (!(attribute < config.noOfAttr)) {
        error = {"The attribute no. should be smaller than the no. of attributes!\nNow, the attribute no. is " +
                     std::to_string(attribute) + " and the no. of attributes is " + std::to_string(config.noOfAttr) +
                     ".\n",
                 true};
        return false;
    }
    if (attribute < 0) {
        error = {atLine(config.genFile, line) + "attribute number " + std::to_string(attribute) + " is negative\n", false};
        return false;
    }
    GeneralizedAllTable& table = genTable[static_cast<std::size_t>(attribute)];
    if (!(topLevel < table.noOfLevel)) {
        error = {"Top level should be smaller than the no. of levels!\nNow, the top level is " +
                     std::to_string(topLevel) + " and the no. of levels is " + std::to_string(table.noOfLevel) +
                     " for attribute " + std::to_string(attribute) + ".\n",
                 true};
        return false;
    }
    // No upper test is needed for the bottom level, as it is below topLevel, which is below
    // noOfLevel. With 4 levels, a step from 2 to 3 passes and one from 3 to 4 has already been
    // refused.
    if (bottomLevel < 0) {
        error = {atLine(config.genFile, line) + "bottom level " + std::to_string(bottomLevel) + " is negative\n", false};
        return false;
    }
    insertGeneralizedLevelTable(table.levelTable[static_cast<std::size_t>(bottomLevel)], value, topLevel, genValue,
                                line);
    return true;
}

std::optional<GenTable> readGen(const Config& config, InputError& error) {
    std::string text;
    if (!readWholeFile(config.genFile, text)) {
        error = {"File " + config.genFile + " does not exist!\n", true};
        return std::nullopt;
    }
    return parseGen(config, text, error);
}

// Expects one level count per attribute, then the number of entries, then five integers per entry.
// The counts must come first because an entry can be placed only when the level tables exist.
// Anything after the last entry is left unread.
std::optional<GenTable> parseGen(const Config& config, std::string_view text, InputError& error) {
    error.toStdout = false;
    const std::string& path = config.genFile;
    TokenReader in{text};
    int line = 1;
    GenTable genTable;
    genTable.reserve(std::min(static_cast<std::size_t>(config.noOfAttr), tokenRoom(text)));
    std::uint64_t levelTableBytes = 0;
    for (int a = 0; a < config.noOfAttr; ++a) {
        const std::string what = "the number of levels of attribute " + std::to_string(a);
        int levels = 0;
        if (!readNumber(in, path, what, levels, line, error)) return std::nullopt;
        // The last attribute is the sensitive one and may have a single level; the others need at
        // least one level to generalise to.
        const bool quasiIdentifier = a < config.noOfAttr - 1;
        const int least = quasiIdentifier ? 2 : 1;
        if (levels < least) {
            error.text = atLine(path, line) + what + " must be at least " + std::to_string(least) + ", found " +
                         std::to_string(levels) +
                         (quasiIdentifier ? " (a quasi-identifier needs a level above its values)\n" : "\n");
            return std::nullopt;
        }
        // The sum runs over the attributes so far, so many moderate level counts are caught as
        // well as a single huge one, and the test comes before the resize that would allocate
        // them.
        levelTableBytes = addBytes(levelTableBytes, bytesFor(static_cast<std::uint64_t>(levels),
                                                             sizeof(GeneralizedLevelTable)));
        if (!checkMemoryFor(levelTableBytes, atLine(path, line) + "the level tables up to attribute " + std::to_string(a),
                            error)) {
            return std::nullopt;
        }
        GeneralizedAllTable& table = genTable.emplace_back();
        table.noOfLevel = levels;
        table.levelTable.resize(static_cast<std::size_t>(levels));
    }
    int noOfEntries = 0;
    if (!readNumber(in, path, "the number of entries", noOfEntries, line, error)) return std::nullopt;
    if (noOfEntries < 0) {
        error.text = atLine(path, line) + "the number of entries is negative: " + std::to_string(noOfEntries) + "\n";
        return std::nullopt;
    }
    // The order of these names must match the order of the arguments taken from `field` below.
    static const char* const kFields[5] = {"its attribute number", "its bottom level", "its value", "its top level",
                                           "its generalised value"};
    for (int e = 0; e < noOfEntries; ++e) {
        int field[5] = {};
        int entryLine = 0;
        for (int f = 0; f < 5; ++f) {
            const std::string what = "entry " + std::to_string(e + 1) + " of " + std::to_string(noOfEntries) + " (" +
                                     kFields[f] + ")";
            if (!readNumber(in, path, what, field[f], line, error)) return std::nullopt;
            // An entry may stretch over several lines; the one kept for later messages is where
            // its attribute number stood.
            if (f == 0) entryLine = line;
        }
        if (!insertGeneralizedAllTable(genTable, config, field[0], field[1], field[2], field[3], field[4], entryLine,
                                       error)) {
            return std::nullopt;
        }
    }
    return genTable;
}

// The pointer leads into the `entry` vector, so adding another entry to this level table may
// invalidate it. A null result means that the value has no step from this level.
const GeneralizedEntry* findGeneralizedEntry(const GeneralizedLevelTable& levelTable, int value) {
    const auto it = levelTable.firstEntry.find(value);
    return it == levelTable.firstEntry.end() ? nullptr : &levelTable.entry[static_cast<std::size_t>(it->second)];
}

// Takes one step upwards, and the caller must pass the table of the cell's present level. The new
// level comes from the entry and may skip levels, for example from 0 straight to 2. Without an
// entry the cell stays as it is.
void generalizeDimension(Dimension& dimension, const GeneralizedLevelTable& levelTable) {
    if (const GeneralizedEntry* e = findGeneralizedEntry(levelTable, dimension.value)) {
        dimension.value = e->genValue;
        dimension.level = e->genLevel;
    }
}

// Confirms that each value occurring in a quasi-identifier climbs to the top level and that all
// values of an attribute meet in one top value there. With 3 levels, value 4 might go to 7 at
// level 1 and then to 0 at level 2; any other value of that attribute must then end at 0 too.
// Values that the table does not contain are not followed, and a table without tuples passes.
bool checkHierarchyComplete(const DataSet& dataSet, const GenTable& genTable, const Config& config,
                            InputError& error) {
    error.toStdout = false;
    for (int a = 0; a < config.noOfAttr - 1; ++a) {
        const GeneralizedAllTable& table = genTable[static_cast<std::size_t>(a)];
        const int top = table.noOfLevel - 1;
        // By value, not by code: a value count may be far larger than the table.
        std::unordered_set<int> seen;
        bool haveTop = false;
        int topValue = 0;
        int topFrom = 0;
        for (int t = 0; t < dataSet.noOfTuple; ++t) {
            const int v = dataSet.tuple(t)[a].value;
            // Repeated values would climb the same path, so each distinct value is followed once,
            // at its first tuple.
            if (!seen.insert(v).second) continue;
            Dimension cell{v, 0};
            // The level rises with each step and cannot pass `top`, as insertion refused other
            // entries, so this ends after at most `top` steps.
            while (cell.level < top) {
                const GeneralizedEntry* e =
                    findGeneralizedEntry(table.levelTable[static_cast<std::size_t>(cell.level)], cell.value);
                if (!e) {
                    error.text = config.genFile + ": attribute " + std::to_string(a) + ": value " + std::to_string(v) +
                                 " (tuple " + std::to_string(t) + ") stops at value " + std::to_string(cell.value) +
                                 " of level " + std::to_string(cell.level) + ", which has no entry; the top level is " +
                                 std::to_string(top) + "\n";
                    return false;
                }
                cell = Dimension{e->genValue, e->genLevel};
            }
            // The first value sets the top value that the others are compared with; `topFrom`
            // keeps its origin for the message.
            if (!haveTop) {
                haveTop = true;
                topValue = cell.value;
                topFrom = v;
            } else if (cell.value != topValue) {
                error.text = config.genFile + ": attribute " + std::to_string(a) + ": values " +
                             std::to_string(topFrom) + " and " + std::to_string(v) +
                             " reach different top values, " + std::to_string(topValue) + " and " +
                             std::to_string(cell.value) + "\n";
                return false;
            }
        }
    }
    return true;
}

// Looks at every entry, whether or not its value occurs in the table, and includes the sensitive
// attribute. It needs the value counts of the DataSet, which is why parseGen cannot make this test
// itself.
bool checkHierarchyCodes(const DataSet& dataSet, const GenTable& genTable, const Config& config, InputError& error) {
    error.toStdout = false;
    for (int a = 0; a < config.noOfAttr; ++a) {
        const int radix = dataSet.noOfValue[static_cast<std::size_t>(a)];
        const GeneralizedAllTable& table = genTable[static_cast<std::size_t>(a)];
        for (const GeneralizedLevelTable& level : table.levelTable) {
            for (std::size_t i = 0; i < level.entry.size(); ++i) {
                const GeneralizedEntry& e = level.entry[i];
                // Both ends of a step are tested, since the generalised value shares the code
                // range of the original ones: with a count of 10, an entry from 3 to 10 is
                // refused.
                for (const int v : {e.value, e.genValue}) {
                    if (v < 0 || v >= radix) {
                        error.text = atLine(config.genFile, level.entryLine[i]) + "attribute " +
                                     std::to_string(a) + ": value " + std::to_string(v) + " is outside 0.." +
                                     std::to_string(radix - 1) + " (the attribute's value count)\n";
                        return false;
                    }
                }
            }
        }
    }
    return true;
}
