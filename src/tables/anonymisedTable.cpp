/*
 * Turns the finished classes into an output table in two stages, checking first and writing
 * second. classOfTuple inverts the classes into an array that gives each tuple its class, and with
 * a dictionary checkLabels confirms that every cell can be looked up. Only then is a pending file
 * begun, filled by writeLabelled or writeCoded, and committed. Both writers index without range
 * tests and rely on those checks.
 */
#include "tables/anonymisedTable.h"

#include "tables/pendingFile.h"

namespace {

// The class of every tuple, or nothing when a tuple is in none or in two.
std::optional<std::vector<const EqTuple*>> classOfTuple(const EqClass& finalEqClass, int noOfTuple,
                                                        std::string& error) {
    // Holds pointers into finalEqClass, which must stay alive and unchanged until the table is
    // written. A null slot means that no class has claimed the tuple yet.
    std::vector<const EqTuple*> classOf(static_cast<std::size_t>(noOfTuple), nullptr);
    bool valid = true;
    forEachEqTuple(finalEqClass, [&](const EqTuple& c) {
        for (const int t : c.member) {
            // A return leaves only this callback, not the walk over the classes, so the flag makes
            // the remaining classes pass without effect and keeps the first error.
            if (!valid) return;
            // The range tests come first because they guard the index. With three tuples and
            // classes {0, 2} and {2}, the second 2 finds its slot filled and is refused.
            if (t < 0 || t >= noOfTuple || classOf[static_cast<std::size_t>(t)]) {
                error = "the finished classes hold tuple " + std::to_string(t) + " twice or out of range\n";
                valid = false;
                return;
            }
            classOf[static_cast<std::size_t>(t)] = &c;
        }
    });
    // Catches the gaps that the walk cannot see: with three tuples and the single class {0, 2},
    // slot 1 is still null.
    for (int t = 0; valid && t < noOfTuple; ++t) {
        if (!classOf[static_cast<std::size_t>(t)]) {
            error = "tuple " + std::to_string(t) + " is in no finished class\n";
            valid = false;
        }
    }
    if (!valid) return std::nullopt;
    return classOf;
}

void writeCoded(std::FILE* out, const DataSet& dataSet, const std::vector<const EqTuple*>& classOf) {
    // The last attribute is the sensitive one; it is taken from the data set, while the cells
    // before it come from the class. A cell with value 3 at level 1 is written as "3@1".
    const int qi = dataSet.noOfAttr - 1;
    for (int t = 0; t < dataSet.noOfTuple; ++t) {
        const EqTuple& c = *classOf[static_cast<std::size_t>(t)];
        for (int a = 0; a < qi; ++a) {
            const Dimension& cell = c.value[static_cast<std::size_t>(a)];
            std::fprintf(out, "%d@%d ", cell.value, cell.level);
        }
        std::fprintf(out, "%d\n", dataSet.tuple(t)[qi].value);
    }
}

// Every quasi-identifier cell of every class has a label in the dictionary.
bool checkLabels(const OutputDictionary& d, const EqClass& finalEqClass, std::string& error) {
    bool valid = true;
    forEachEqTuple(finalEqClass, [&](const EqTuple& c) {
        for (std::size_t a = 0; valid && a < d.dictionary.label.size(); ++a) {
            const Dimension& cell = c.value[a];
            const auto& levels = d.dictionary.label[a];
            // Negative numbers are ruled out before the casts, and the level before it is used as
            // an index. If level 1 has two labels, value 2 at level 1 fails.
            valid = cell.level >= 0 && static_cast<std::size_t>(cell.level) < levels.size() && cell.value >= 0 &&
                    static_cast<std::size_t>(cell.value) < levels[static_cast<std::size_t>(cell.level)].size();
            if (!valid) {
                error = "the dictionary has no label for value " + std::to_string(cell.value) + " at level " +
                        std::to_string(cell.level) + " of attribute " + std::to_string(a) + "\n";
            }
        }
    });
    return valid;
}

void writeLabelled(std::FILE* out, const OutputDictionary& d, const std::vector<const EqTuple*>& classOf) {
    const char* lineEnd = d.original.lineEnd.c_str();
    const char delimiter = d.dictionary.delimiter;
    // The parser strips the mark from the text, so it is written back here as raw bytes ahead of
    // the header.
    if (d.original.byteOrderMark) std::fwrite(kByteOrderMark.data(), 1, kByteOrderMark.size(), out);
    writeCsvRecord(out, d.original.record.front().field, delimiter, lineEnd);
    for (std::size_t t = 0; t < classOf.size(); ++t) {
        // Record 0 is the header, so tuple t is record t + 1. Working on a copy keeps the original
        // intact and lets the columns that are not quasi-identifiers through with their own text.
        std::vector<std::string> field = d.original.record[t + 1].field;
        for (std::size_t a = 0; a < d.dictionary.label.size(); ++a) {
            const Dimension& cell = classOf[t]->value[a];
            field[static_cast<std::size_t>(d.dictionary.column[a])] =
                d.dictionary.label[a][static_cast<std::size_t>(cell.level)][static_cast<std::size_t>(cell.value)];
        }
        writeCsvRecord(out, field, delimiter, lineEnd);
    }
}

}  // namespace

bool writeAnonymisedTable(const DataSet& dataSet, const Config& config, const EqClass& finalEqClass,
                          const OutputDictionary* dictionary, const std::string& path, std::string& error) {
    // The array is sized by config.noOfTuple, while writeCoded counts to dataSet.noOfTuple, so the
    // two must agree.
    const std::optional<std::vector<const EqTuple*>> classOf = classOfTuple(finalEqClass, config.noOfTuple, error);
    // Both checks run before the pending file is begun, so refused classes never get as far as a
    // file.
    if (!classOf || (dictionary && !checkLabels(*dictionary, finalEqClass, error))) {
        error = path + ": not written: " + error;
        return false;
    }
    std::optional<PendingFile> file = beginPendingFile(path, error);
    if (!file) return false;
    if (dictionary) {
        writeLabelled(file->file, *dictionary, *classOf);
    } else {
        writeCoded(file->file, dataSet, *classOf);
    }
    return commitPendingFile(*file, error);
}
