#include "tables/labelledTable.h"

#include <algorithm>
#include <filesystem>
#include <set>

std::string defaultHierarchyPath(const std::string& tablePath, const std::string& attribute) {
    const std::filesystem::path table(tablePath);
    const std::string name = table.stem().string() + "_hierarchy_" + attribute + ".csv";
    return (table.parent_path() / name).string();
}

int columnOf(const CsvRecord& header, const std::string& name) {
    for (std::size_t c = 0; c < header.field.size(); ++c) {
        if (header.field[c] == name) return static_cast<int>(c);
    }
    return -1;
}

namespace {

bool findColumn(const TableArgs& args, const CsvRecord& header, const std::string& name, int& column,
                std::string& error) {
    column = columnOf(header, name);
    if (column >= 0) return true;
    std::string names;
    for (const std::string& f : header.field) names += (names.empty() ? "" : ", ") + f;
    error = atLine(args.tablePath, header.line) + "no column '" + name + "' in the header (" + names + ")\n";
    return false;
}

// Every --hierarchy names a quasi-identifier: a misspelt name would otherwise
// fall back to the default file without a word.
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

}  // namespace

std::optional<LabelledTable> loadLabelledTable(const TableArgs& args, std::string& error) {
    if (!checkHierarchyNames(args, error)) return std::nullopt;
    std::optional<CsvTable> table = readCsv(args.tablePath, args.delimiter, error);
    if (!table) return std::nullopt;
    if (table->record.size() < 2) {
        error = args.tablePath + ": the table needs a header row and at least one record\n";
        return std::nullopt;
    }
    LabelledTable t;
    t.table = std::move(*table);
    const CsvRecord& header = t.table.record.front();
    std::set<std::string> seen;
    for (const std::string& name : args.qiNames) {
        int column = -1;
        if (!findColumn(args, header, name, column, error)) return std::nullopt;
        if (!seen.insert(name).second) {
            error = "quasi-identifier '" + name + "' is named twice\n";
            return std::nullopt;
        }
        t.qiColumn.push_back(column);
    }
    if (!args.sensitiveName.empty()) {
        if (!findColumn(args, header, args.sensitiveName, t.sensitiveColumn, error)) return std::nullopt;
        if (seen.count(args.sensitiveName) != 0) {
            error = "'" + args.sensitiveName + "' cannot be both a quasi-identifier and the sensitive attribute\n";
            return std::nullopt;
        }
    }
    for (const CsvRecord& r : t.table.record) {
        if (r.field.size() != header.field.size()) {
            error = atLine(args.tablePath, r.line) + std::to_string(r.field.size()) + " fields, the header has " +
                    std::to_string(header.field.size()) + "\n";
            return std::nullopt;
        }
    }
    for (const std::string& name : args.qiNames) {
        const auto given = args.hierarchyPath.find(name);
        const std::string path = given != args.hierarchyPath.end() ? given->second
                                                                   : defaultHierarchyPath(args.tablePath, name);
        std::optional<LabelHierarchy> h = readLabelHierarchy(path, t.table.delimiter, error);
        if (!h) return std::nullopt;
        t.hierarchy.push_back(std::move(*h));
    }
    t.leaf.resize(t.table.record.size() - 1);
    for (std::size_t r = 1; r < t.table.record.size(); ++r) {
        const CsvRecord& record = t.table.record[r];
        for (std::size_t q = 0; q < t.qiColumn.size(); ++q) {
            const std::string& value = record.field[static_cast<std::size_t>(t.qiColumn[q])];
            const int code = leafCode(t.hierarchy[q], value);
            if (code < 0) {
                error = atLine(args.tablePath, record.line) + args.qiNames[q] + " value '" + value +
                        "' has no row in " + t.hierarchy[q].path + "\n";
                return std::nullopt;
            }
            t.leaf[r - 1].push_back(code);
        }
    }
    return t;
}
