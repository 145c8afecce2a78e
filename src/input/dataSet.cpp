/*
 * Builds the coded table from two texts, one with the value count of each attribute and one with
 * the cells. readData loads both files and parseData does the checking, so the same rules hold for
 * text that never was a file. The counts are parsed first because each cell is checked against the
 * count of its attribute. The first fault ends the parse with a message naming file and line, and
 * no partial table is returned.
 */
#include "input/dataSet.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "input/limits.h"
#include "input/tokens.h"

namespace {


}  // namespace

std::optional<DataSet> readData(const Config& config, InputError& error) {
    std::string tupleText;
    if (!readWholeFile(config.dataFile, tupleText)) {
        error = {"File " + config.dataFile + " does not exist!\n", true};
        return std::nullopt;
    }
    std::string countText;
    if (!readWholeFile(config.noOfValueFile, countText)) {
        error = {"File " + config.noOfValueFile + " does not exist!\n", true};
        return std::nullopt;
    }
    return parseData(config, tupleText, countText, error);
}

std::optional<DataSet> parseData(const Config& config, std::string_view tupleText, std::string_view countText,
                                 InputError& error) {
    // The failures below assign only the text, so the flag must be cleared before them.
    error.toStdout = false;

    // The factors are widened first, since tuples times attributes can exceed an int: 100000 x
    // 30000 is 3000000000.
    const std::uint64_t noOfCell = bytesFor(static_cast<std::uint64_t>(config.noOfTuple),
                                            static_cast<std::uint64_t>(config.noOfAttr));
    // Runs before any cell is reserved, so a table judged too large is refused with a message
    // instead of failing in an allocation.
    if (!checkMemoryFor(bytesFor(noOfCell, sizeof(Dimension)),
                        config.dataFile + ": the table of " + std::to_string(config.noOfTuple) + " tuples x " +
                            std::to_string(config.noOfAttr) + " attributes",
                        error)) {
        return std::nullopt;
    }
    DataSet data;
    data.noOfTuple = config.noOfTuple;
    data.noOfAttr = config.noOfAttr;
    // The declared number alone does not set the reservation; tokenRoom of the text caps it, and
    // push_back can still grow the vector.
    data.noOfValue.reserve(std::min(static_cast<std::size_t>(data.noOfAttr), tokenRoom(countText)));

    TokenReader counts{countText};
    int line = 1;
    for (int a = 0; a < data.noOfAttr; ++a) {
        const std::optional<std::string_view> token = nextToken(counts, line);
        if (!token) {
            error.text = atLine(config.noOfValueFile, line) + "ends after " + std::to_string(a) + " of " +
                         std::to_string(data.noOfAttr) + " value counts\n";
            return std::nullopt;
        }
        const std::optional<int> count = parseInt32(*token);
        if (!count) {
            error.text = atLine(config.noOfValueFile, line) + "value count of attribute " + std::to_string(a) +
                         " is not an integer: " + quoteToken(*token) + "\n";
            return std::nullopt;
        }
        // A count of at least 1 keeps the range 0..count-1 from being empty.
        if (*count < 1) {
            error.text = atLine(config.noOfValueFile, line) + "value count of attribute " + std::to_string(a) +
                         " must be at least 1, found " + std::to_string(*count) + "\n";
            return std::nullopt;
        }
        data.noOfValue.push_back(*count);
    }

    data.cells.reserve(std::min(static_cast<std::size_t>(noOfCell), tokenRoom(tupleText)));
    TokenReader tuples{tupleText};
    // The second file has its own line numbering, so the counter starts again.
    line = 1;
    // The nesting fixes the layout that DataSet::tuple relies on: the cell of attribute a in tuple
    // t lands at t * noOfAttr + a, so with 3 attributes tuple 2 begins at cell 6.
    for (int t = 0; t < data.noOfTuple; ++t) {
        for (int a = 0; a < data.noOfAttr; ++a) {
            const std::optional<std::string_view> token = nextToken(tuples, line);
            if (!token) {
                error.text = atLine(config.dataFile, line) + "ends in tuple " + std::to_string(t) + " of " +
                             std::to_string(data.noOfTuple) + " (attribute " + std::to_string(a) + ")\n";
                return std::nullopt;
            }
            const std::optional<int> value = parseInt32(*token);
            if (!value) {
                error.text = atLine(config.dataFile, line) + "tuple " + std::to_string(t) + ", attribute " +
                             std::to_string(a) + ": not an integer: " + quoteToken(*token) + "\n";
                return std::nullopt;
            }
            const int radix = data.noOfValue[static_cast<std::size_t>(a)];
            // A count of 3 admits 0, 1 and 2. Later code may therefore use a cell's value as an
            // index below the attribute's count.
            if (*value < 0 || *value >= radix) {
                error.text = atLine(config.dataFile, line) + "tuple " + std::to_string(t) + ", attribute " +
                             std::to_string(a) + ": value " + std::to_string(*value) + " is outside 0.." +
                             std::to_string(radix - 1) + "\n";
                return std::nullopt;
            }
            data.cells.push_back(Dimension{*value, 0});
        }
    }
    return data;
}
