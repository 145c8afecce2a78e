/*
 * Turns a delimited table into records whose quasi-identifier cells are also held as level-0
 * hierarchy codes. The checks run from cheap to costly: option names, then the table and its
 * header, then record widths, then the hierarchy files, and last each cell against its hierarchy.
 * The first failure ends the load with its message in `error`. Column positions, hierarchies and
 * the codes of a record all follow the order of `args.qiNames`, so one index q serves them all.
 */
#include "tables/labelledTable.h"

#include <algorithm>
#include <filesystem>
#include <set>

// "data/people.csv" and "age" give "data/people_hierarchy_age.csv". stem() drops just the last
// extension, so "a.b.csv" keeps "a.b". A table path without a folder gives a bare file name,
// relative to the working directory.
std::string defaultHierarchyPath(const std::string& tablePath, const std::string& attribute) {
    const std::filesystem::path table(tablePath);
    const std::string name = table.stem().string() + "_hierarchy_" + attribute + ".csv";
    return (table.parent_path() / name).string();
}

// The comparison is exact, so case and blanks count. The leftmost match is returned, which lets
// findColumn look for a duplicate to the right of it alone.
int columnOf(const CsvRecord& header, const std::string& name) {
    for (std::size_t c = 0; c < header.field.size(); ++c) {
        if (header.field[c] == name) return static_cast<int>(c);
    }
    return -1;
}

namespace {

// `column` counts from 0, the message from 1: for "age" in the header age,zip,age the column is 0
// and the second match 2, reported as columns 1 and 3.
bool findColumn(const TableArgs& args, const CsvRecord& header, const std::string& name, int& column,
                std::string& error) {
    column = columnOf(header, name);
    if (column >= 0) {
        for (std::size_t c = static_cast<std::size_t>(column) + 1; c < header.field.size(); ++c) {
            if (header.field[c] != name) continue;
            error = atLine(args.tablePath, header.line) + "column '" + name + "' is named twice in the header (columns " +
                    std::to_string(column + 1) + " and " + std::to_string(c + 1) + ")\n";
            return false;
        }
        return true;
    }
    std::string names;
    for (const std::string& f : header.field) names += (names.empty() ? "" : ", ") + f;
    error = atLine(args.tablePath, header.line) + "no column '" + name + "' in the header (" + names + ")\n";
    return false;
}

}  // namespace

// The map is walked in name order, so with several unknown names the alphabetically first is
// reported. Without hierarchy options the check passes.
bool checkHierarchyNames(const TableArgs& args, std::string& error) {
    for (const auto& [name, path] : args.hierarchyPath) {
        if (std::find(args.qiNames.begin(), args.qiNames.end(), name) != args.qiNames.end()) continue;
        std::string names;
        for (const std::string& q : args.qiNames) names += (names.empty() ? "" : ", ") + q;
        error = "--hierarchy " + name + "=" + path + ": '" + name + "' is not one of the --qi columns (" + names +
                ")\n";
        return false;
    }
    return true;
}

std::optional<TableColumns> findTableColumns(const TableArgs& args, const CsvRecord& header, std::string& error) {
    TableColumns t;
    std::set<std::string> seen;
    for (const std::string& name : args.qiNames) {
        int column = -1;
        if (!findColumn(args, header, name, column, error)) return std::nullopt;
        // The set also serves the test of the sensitive attribute below, so it must hold all
        // quasi-identifiers by then.
        if (!seen.insert(name).second) {
            error = "quasi-identifier '" + name + "' is named twice\n";
            return std::nullopt;
        }
        t.qiColumn.push_back(column);
    }
    // With no sensitive name, sensitiveColumn keeps its -1.
    if (!args.sensitiveName.empty()) {
        if (!findColumn(args, header, args.sensitiveName, t.sensitiveColumn, error)) return std::nullopt;
        if (seen.count(args.sensitiveName) != 0) {
            error = "'" + args.sensitiveName + "' cannot be both a quasi-identifier and the sensitive attribute\n";
            return std::nullopt;
        }
    }
    return t;
}

// Appends in the order of `args.qiNames`, so `columns.hierarchy` must be empty on entry for
// hierarchy q to belong to qiColumn[q]. After a failure the hierarchies read so far remain in
// `columns`.
bool loadHierarchies(const TableArgs& args, char tableDelimiter, TableColumns& columns, std::string& error) {
    for (const std::string& name : args.qiNames) {
        const auto given = args.hierarchyPath.find(name);
        const std::string path = given != args.hierarchyPath.end() ? given->second
                                                                   : defaultHierarchyPath(args.tablePath, name);
        std::optional<LabelHierarchy> h = readLabelHierarchy(path, tableDelimiter, error);
        if (!h) return false;
        columns.hierarchy.push_back(std::move(*h));
    }
    return true;
}

// Must pass before codeRecord sees the record, as that indexes the fields by header position
// without a bounds check.
bool checkRecordWidth(const TableArgs& args, const CsvRecord& header, const CsvRecord& record, std::string& error) {
    if (record.field.size() == header.field.size()) return true;
    error = atLine(args.tablePath, record.line) + std::to_string(record.field.size()) + " fields, the header has " +
            std::to_string(header.field.size()) + "\n";
    return false;
}

// Cells are matched by their exact text, an empty one included. On a refusal `leaf` keeps the
// codes already appended: if the second of three values is unknown, it has grown by one.
bool codeRecord(const TableArgs& args, const TableColumns& columns, const CsvRecord& record, std::vector<int>& leaf,
                std::string& error) {
    for (std::size_t q = 0; q < columns.qiColumn.size(); ++q) {
        const std::string& value = record.field[static_cast<std::size_t>(columns.qiColumn[q])];
        const int code = leafCode(columns.hierarchy[q], value);
        if (code < 0) {
            error = atLine(args.tablePath, record.line) + args.qiNames[q] + " value '" + value + "' has no row in " +
                    columns.hierarchy[q].path + "\n";
            return false;
        }
        leaf.push_back(code);
    }
    return true;
}

std::optional<LabelledTable> loadTableColumns(const TableArgs& args, std::string& error) {
    // Needs the arguments alone, so a misnamed option is reported before the table is read.
    if (!checkHierarchyNames(args, error)) return std::nullopt;
    std::optional<CsvTable> table = readCsv(args.tablePath, args.delimiter, error);
    if (!table) return std::nullopt;
    if (table->record.size() < 2) {
        error = args.tablePath + ": the table needs a header row and at least one record\n";
        return std::nullopt;
    }
    const CsvRecord& header = table->record.front();
    std::optional<TableColumns> columns = findTableColumns(args, header, error);
    if (!columns) return std::nullopt;
    for (const CsvRecord& r : table->record) {
        if (!checkRecordWidth(args, header, r, error)) return std::nullopt;
    }
    LabelledTable t;
    // `header` refers into *table, so its last use has to come before this move.
    t.table = std::move(*table);
    t.qiColumn = std::move(columns->qiColumn);
    t.sensitiveColumn = columns->sensitiveColumn;
    return t;
}

std::optional<LabelledTable> loadLabelledTable(const TableArgs& args, std::string& error) {
    std::optional<LabelledTable> t = loadTableColumns(args, error);
    if (!t) return std::nullopt;
    // The column positions are copied, so `t` keeps its own while `columns` gathers the
    // hierarchies that codeRecord reads.
    TableColumns columns{t->qiColumn, t->sensitiveColumn, {}};
    if (!loadHierarchies(args, t->table.delimiter, columns, error)) return std::nullopt;
    // The header has no codes: record r goes to leaf[r - 1], so four records give three rows.
    t->leaf.resize(t->table.record.size() - 1);
    for (std::size_t r = 1; r < t->table.record.size(); ++r) {
        if (!codeRecord(args, columns, t->table.record[r], t->leaf[r - 1], error)) return std::nullopt;
    }
    // Moved only after the loop, since codeRecord looks the values up in columns.hierarchy.
    t->hierarchy = std::move(columns.hierarchy);
    return t;
}
