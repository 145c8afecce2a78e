// tables/labelledTable.h: a delimited table with a header row, its chosen
// quasi-identifier columns and their label hierarchies.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tables/csv.h"
#include "tables/labelHierarchy.h"

// What the user names on the command line for `encode` and `verify`.
struct TableArgs {
    std::string tablePath;
    char delimiter = 0;                 // 0: detected from the header row
    std::vector<std::string> qiNames;   // the quasi-identifiers, in coded attribute order
    std::map<std::string, std::string> hierarchyPath;  // by column name; default beside the table
    std::string sensitiveName;          // empty: none
    std::string sensitiveValue;         // the value that counts as sensitive
};

struct LabelledTable {
    CsvTable table;  // record 0 is the header
    std::vector<int> qiColumn;
    int sensitiveColumn = -1;
    std::vector<LabelHierarchy> hierarchy;  // one per quasi-identifier
    std::vector<std::vector<int>> leaf;     // leaf[r][q]: level-0 code of quasi-identifier q in data record r
};

// "<folder>/<stem>_hierarchy_<attribute>.csv" for the table "<folder>/<stem>.csv".
std::string defaultHierarchyPath(const std::string& tablePath, const std::string& attribute);

// The position of the column named `name` in the header, or -1.
int columnOf(const CsvRecord& header, const std::string& name);

// The columns of the named quasi-identifiers and of the sensitive attribute, and
// the hierarchy of every quasi-identifier.
struct TableColumns {
    std::vector<int> qiColumn;
    int sensitiveColumn = -1;
    std::vector<LabelHierarchy> hierarchy;  // one per quasi-identifier
};

// Every --hierarchy names one of the quasi-identifiers (a misspelt name would
// otherwise fall back to the default file without a word).
bool checkHierarchyNames(const TableArgs& args, std::string& error);

// Finds the named columns in the header and checks that they exist, each once in
// the header, and are distinct (the hierarchies are left empty).
std::optional<TableColumns> findTableColumns(const TableArgs& args, const CsvRecord& header, std::string& error);

// Reads the hierarchy of every quasi-identifier, with the table's delimiter
// unless another one is clearly the file's.
bool loadHierarchies(const TableArgs& args, char tableDelimiter, TableColumns& columns, std::string& error);

// A record with as many fields as the header; the message names its line.
bool checkRecordWidth(const TableArgs& args, const CsvRecord& header, const CsvRecord& record, std::string& error);

// Appends the level-0 code of every quasi-identifier of a data record to `leaf`;
// refuses a value without a row in its hierarchy, naming the line.
bool codeRecord(const TableArgs& args, const TableColumns& columns, const CsvRecord& record, std::vector<int>& leaf,
                std::string& error);

// Reads the table and checks that every given hierarchy belongs to a
// quasi-identifier, that the named columns exist, each once in the header, and
// are distinct, and that every record has as many fields as the header; no
// hierarchy is read. Errors name file and line.
std::optional<LabelledTable> loadTableColumns(const TableArgs& args, std::string& error);

// loadTableColumns, then the hierarchy of every quasi-identifier, checking that
// every quasi-identifier value has a row in its hierarchy. Hierarchy files are
// read with the table's delimiter unless another one is clearly theirs.
std::optional<LabelledTable> loadLabelledTable(const TableArgs& args, std::string& error);

// Data records (the header excluded).
inline int noOfRecords(const LabelledTable& t) { return static_cast<int>(t.table.record.size()) - 1; }
