/*
 * Stores and reloads the labels behind the coded attributes as tab-separated entries whose first
 * field names their kind. writeDictionary emits the table, the quasi-identifiers, the sensitive
 * attribute and then the labels; DictionaryReader depends on much of that order, because it uses
 * the sizes of its growing lists to tell which number must come next. loadOutputDictionary goes on
 * to read the original table and compares it with the coded data cell by cell, so that labels are
 * not applied to a table that no longer matches.
 */
#include "tables/dictionary.h"

#include <filesystem>

#include "input/tokens.h"

namespace {

constexpr char kTab = '\t';

// Goes through the CSV writer so that names and labels holding a tab, a quote or a line end are
// quoted and read back unchanged.
void writeLine(std::FILE* out, const std::vector<std::string>& field) { writeCsvRecord(out, field, kTab, "\n"); }

// Reads field `i` of an entry as an integer of at least `low`.
bool readInt(const CsvRecord& entry, std::size_t i, int low, const std::string& path, int& out, std::string& error) {
    // Does not test that field `i` exists, so callers run checkFields first. On failure `out`
    // keeps its value. The message counts fields from 1, the index from 0.
    const std::optional<int> value = parseInt32(entry.field[i]);
    if (!value || *value < low) {
        error = atLine(path, entry.line) + "field " + std::to_string(i + 1) + " is not a number of at least " +
                std::to_string(low) + ": " + quoteToken(entry.field[i]) + "\n";
        return false;
    }
    out = *value;
    return true;
}

// field[0] exists in any parsed entry, since the CSV reader keeps a record only once a field of it
// has been reported.
bool checkFields(const CsvRecord& entry, std::size_t count, const std::string& path, std::string& error) {
    if (entry.field.size() == count) return true;
    error = atLine(path, entry.line) + "a '" + entry.field[0] + "' entry has " + std::to_string(count) +
            " fields, this one " + std::to_string(entry.field.size()) + "\n";
    return false;
}

// Reads the entries of a dictionary one by one, in file order.
struct DictionaryReader {
    // Both references are borrowed from the caller and must outlive the reader; a failing entry
    // leaves its message directly in the caller's string.
    const std::string& path;
    std::string& error;
    Dictionary d;
    bool haveTable = false;
    bool haveSensitive = false;

    // Returns false in every case, so that a caller can report and give up in one statement.
    bool fail(const CsvRecord& entry, const std::string& what) {
        error = atLine(path, entry.line) + what + "\n";
        return false;
    }

    bool read(const CsvRecord& entry) {
        const std::string& kind = entry.field[0];
        if (kind == "table") return readTable(entry);
        if (kind == "quasi" || kind == "sensitive") return readAttribute(entry, kind == "quasi");
        if (kind == "label") return readLabel(entry);
        return fail(entry, "unknown entry " + quoteToken(kind));
    }

    bool readTable(const CsvRecord& entry) {
        if (!checkFields(entry, 3, path, error)) return false;
        const std::filesystem::path given(entry.field[1]);
        // A relative path counts from the dictionary's own folder, not from the working directory:
        // "../in.csv" in "out/d.tsv" becomes "out/../in.csv". This is the counterpart of the
        // relative path that writeDictionary stores.
        d.tablePath = given.is_absolute() ? given.string() : (std::filesystem::path(path).parent_path() / given).string();
        // One byte is meant, so a character that takes several bytes in UTF-8 is refused.
        if (entry.field[2].size() != 1) return fail(entry, "the delimiter must be one character");
        d.delimiter = entry.field[2][0];
        haveTable = true;
        return true;
    }

    bool readAttribute(const CsvRecord& entry, bool quasi) {
        int a = 0;
        int column = 0;
        // checkFields stands first because readInt indexes the entry. The lower bound of the
        // column lets kNoColumn through for the sensitive attribute only.
        if (!checkFields(entry, 5, path, error) || !readInt(entry, 1, 0, path, a, error) ||
            !readInt(entry, 3, quasi ? 0 : kNoColumn, path, column, error)) {
            return false;
        }
        // The number of names so far is the number due next: after quasi-identifiers 0 and 1 only
        // 2 is accepted, for a third one or for the sensitive attribute. Once that one is in, no
        // attribute may follow.
        if (haveSensitive || a != static_cast<int>(d.name.size())) {
            return fail(entry, "attribute " + std::to_string(a) +
                                   " out of order: quasi-identifiers are numbered from 0, the sensitive attribute "
                                   "comes last");
        }
        d.name.push_back(entry.field[2]);
        d.column.push_back(column);
        // The fifth field depends on the kind: the sensitive value as text here, the number of
        // levels for a quasi-identifier below.
        if (!quasi) {
            d.sensitiveValue = entry.field[4];
            haveSensitive = true;
            return true;
        }
        int levels = 0;
        if (!readInt(entry, 4, 2, path, levels, error)) return false;
        d.noOfLevel.push_back(levels);
        // Makes one empty label list per level, which readLabel then fills. The sensitive
        // attribute gets none, so `label` counts quasi-identifiers only.
        d.label.emplace_back(static_cast<std::size_t>(levels));
        return true;
    }

    bool readLabel(const CsvRecord& entry) {
        int a = 0;
        int level = 0;
        int code = 0;
        if (!checkFields(entry, 5, path, error) || !readInt(entry, 1, 0, path, a, error) ||
            !readInt(entry, 2, 0, path, level, error) || !readInt(entry, 3, 0, path, code, error)) {
            return false;
        }
        // Each test guards the index used by the next. A code must equal the number of labels
        // already stored at its level: with two stored, 2 is accepted, while 1 would be a repeat
        // and 3 would leave a gap.
        if (a >= static_cast<int>(d.label.size()) || level >= d.noOfLevel[static_cast<std::size_t>(a)] ||
            code != static_cast<int>(d.label[static_cast<std::size_t>(a)][static_cast<std::size_t>(level)].size())) {
            return fail(entry, "label of attribute " + std::to_string(a) + ", level " + std::to_string(level) +
                                   ", code " + std::to_string(code) +
                                   " is unexpected: labels follow their quasi entry, codes 0, 1, ... in order");
        }
        // Appending puts the label at the index equal to its code, which is what lookups by level
        // and value depend on.
        d.label[static_cast<std::size_t>(a)][static_cast<std::size_t>(level)].push_back(entry.field[4]);
        return true;
    }
};

}  // namespace

void writeDictionary(std::FILE* out, const Dictionary& d, const std::string& folder) {
    // Both paths are made absolute first, because a relative path cannot be formed between an
    // absolute and a relative one. `folder` has to be where the dictionary will lie, since the
    // reader resolves the entry from there.
    const std::filesystem::path table =
        std::filesystem::absolute(d.tablePath).lexically_relative(std::filesystem::absolute(folder));
    writeLine(out, {"table", table.string(), std::string(1, d.delimiter)});
    // `name` and `column` hold one element more than `label`: the sensitive attribute, at index
    // noOfQi.
    const std::size_t noOfQi = d.label.size();
    for (std::size_t a = 0; a < noOfQi; ++a) {
        writeLine(out, {"quasi", std::to_string(a), d.name[a], std::to_string(d.column[a]),
                        std::to_string(d.noOfLevel[a])});
    }
    writeLine(out, {"sensitive", std::to_string(noOfQi), d.name[noOfQi], std::to_string(d.column[noOfQi]),
                    d.sensitiveValue});
    // Labels come after the attribute entries and in rising code order, as readLabel refuses a
    // label whose quasi-identifier is not yet known or whose code is out of turn.
    for (std::size_t a = 0; a < noOfQi; ++a) {
        for (std::size_t l = 0; l < d.label[a].size(); ++l) {
            for (std::size_t c = 0; c < d.label[a][l].size(); ++c) {
                writeLine(out, {"label", std::to_string(a), std::to_string(l), std::to_string(c), d.label[a][l][c]});
            }
        }
    }
}

std::optional<Dictionary> readDictionary(const std::string& path, std::string& error) {
    const std::optional<CsvTable> table = readCsv(path, kTab, error);
    if (!table) return std::nullopt;
    DictionaryReader reader{path, error, {}};
    for (const CsvRecord& entry : table->record) {
        if (!reader.read(entry)) return std::nullopt;
    }
    // The entries were checked one at a time; whether a required kind is absent altogether shows
    // only at the end.
    if (!reader.haveTable || !reader.haveSensitive) {
        error = path + ": the dictionary needs a 'table' and a 'sensitive' entry\n";
        return std::nullopt;
    }
    return std::move(reader.d);
}

std::optional<OutputDictionary> loadOutputDictionary(const std::string& path, const DataSet& dataSet,
                                                     const Config& config, std::string& error) {
    std::optional<Dictionary> d = readDictionary(path, error);
    if (!d) return std::nullopt;
    const int noOfQi = static_cast<int>(d->label.size());
    if (noOfQi + 1 != config.noOfAttr) {
        error = path + ": " + std::to_string(noOfQi + 1) + " attributes, the run has " +
                std::to_string(config.noOfAttr) + "\n";
        return std::nullopt;
    }
    for (int a = 0; a < noOfQi; ++a) {
        // Level 0 exists because readAttribute demands at least two levels. Equal counts let the
        // cell check below use a coded value as an index into these labels, provided the codes lie
        // below noOfValue.
        const std::size_t labels = d->label[static_cast<std::size_t>(a)][0].size();
        if (static_cast<int>(labels) != dataSet.noOfValue[static_cast<std::size_t>(a)]) {
            error = path + ": attribute " + std::to_string(a) + " has " + std::to_string(labels) +
                    " values, the value-count file " + std::to_string(dataSet.noOfValue[static_cast<std::size_t>(a)]) +
                    "\n";
            return std::nullopt;
        }
    }
    std::optional<CsvTable> original = readCsv(d->tablePath, d->delimiter, error);
    if (!original) return std::nullopt;
    // The extra record is the header. With no tuples one record is still required, so taking the
    // front record below is valid.
    if (static_cast<int>(original->record.size()) != config.noOfTuple + 1) {
        error = d->tablePath + ": " + std::to_string(static_cast<int>(original->record.size()) - 1) +
                " records and a header, the run has " + std::to_string(config.noOfTuple) +
                " tuples: was the table changed after it was encoded?\n";
        return std::nullopt;
    }
    const std::size_t columns = original->record.front().field.size();
    for (int t = 0; t < config.noOfTuple; ++t) {
        const CsvRecord& r = original->record[static_cast<std::size_t>(t) + 1];
        if (r.field.size() != columns) {
            error = atLine(d->tablePath, r.line) + std::to_string(r.field.size()) + " fields, the header has " +
                    std::to_string(columns) + "\n";
            return std::nullopt;
        }
        for (int a = 0; a < config.noOfAttr; ++a) {
            const std::size_t column = static_cast<std::size_t>(d->column[static_cast<std::size_t>(a)]);
            const int code = dataSet.tuple(t)[a].value;
            // Only the sensitive attribute can lack a column; there is then no cell to compare,
            // and its code has to be 0.
            const bool noColumn = a == noOfQi && d->column[static_cast<std::size_t>(a)] == kNoColumn;
            // The column is tested against the header's width before the field is read. A
            // quasi-identifier must equal the level 0 label of its code. The sensitive cell is
            // compared as yes or no: if sensitiveValue is "flu", a cell "flu" needs code 1 and a
            // cell "cold" needs a code other than 1.
            const bool same = noColumn ? code == 0
                              : column < columns &&
                                    (a < noOfQi ? r.field[column] == d->label[static_cast<std::size_t>(a)][0]
                                                                             [static_cast<std::size_t>(code)]
                                                : (r.field[column] == d->sensitiveValue) == (code == 1));
            if (!same) {
                error = atLine(d->tablePath, r.line) + "column '" + d->name[static_cast<std::size_t>(a)] +
                        "' does not match tuple " + std::to_string(t) + " of " + config.dataFile +
                        ": was the table changed after it was encoded?\n";
                return std::nullopt;
            }
        }
    }
    // Both parts are moved, so the whole original table is handed on without a copy.
    return OutputDictionary{std::move(*d), std::move(*original)};
}
