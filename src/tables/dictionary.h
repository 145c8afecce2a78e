// tables/dictionary.h: what maps the coded table back to its labels, written by
// `encode` and read by a run that writes the anonymised table.
//
// A tab-separated file (fields quoted as in CSV where needed), one entry a line:
//   table      <original table, relative to the dictionary's folder>  <its delimiter>
//   quasi      <attribute>  <column name>  <column number>  <number of levels>
//   sensitive  <attribute>  <column name>  <column number>  <value coded 1>
//   label      <attribute>  <level>  <code>  <label>
// Attributes and columns are numbered from 0; the sensitive attribute is coded 1
// for its sensitive value and 0 for every other value. A table encoded without a
// sensitive column has the sensitive column kNoColumn, an empty name and value,
// and the sensitive attribute 0 in every tuple.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "input/config.h"
#include "input/dataSet.h"
#include "tables/csv.h"

inline constexpr int kNoColumn = -1;

struct Dictionary {
    std::string tablePath;  // as a path usable from the working directory
    char delimiter = ',';
    std::vector<std::string> name;  // per coded attribute, the sensitive one last
    std::vector<int> column;        // per coded attribute
    std::vector<int> noOfLevel;     // per quasi-identifier
    std::string sensitiveValue;
    std::vector<std::vector<std::vector<std::string>>> label;  // label[attribute][level][code], quasi-identifiers
};

// Writes the dictionary that will live in `folder`; the table path is written
// relative to it.
void writeDictionary(std::FILE* out, const Dictionary& dictionary, const std::string& folder);

std::optional<Dictionary> readDictionary(const std::string& path, std::string& error);

// The dictionary that `--output` uses, with the original table it names, after
// checking both against the coded inputs of the run: the same attributes and
// value counts, and every record of the table matching its coded tuple.
struct OutputDictionary {
    Dictionary dictionary;
    CsvTable original;  // record 0 is the header
};
std::optional<OutputDictionary> loadOutputDictionary(const std::string& path, const DataSet& dataSet,
                                                     const Config& config, std::string& error);
