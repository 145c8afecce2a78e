// tables/figures.h: what an anonymised table protects and what it cost, measured
// from its groups of records with equal quasi-identifiers. One record holds every
// figure; the text of `verify`, the JSON summary and the HTML report all print it.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A quasi-identifier as measured: its name and the size of its hierarchy.
struct QiScale {
    std::string name;
    int noOfLevel = 0;
    int noOfLeaf = 0;  // original values of the hierarchy (level 0)
};

// Records with equal quasi-identifier cells.
struct RecordGroup {
    std::vector<int> record;            // data record indices, in table order
    std::vector<std::string> cell;      // its generalised quasi-identifier labels
};

// What measuring needs: the groups and the hierarchy level of every cell.
struct GroupedTable {
    std::vector<QiScale> qi;
    std::vector<RecordGroup> group;       // in order of their first record
    std::vector<int> groupOfRecord;       // per data record
    std::vector<std::vector<int>> level;  // level[r][q]: the level of record r's quasi-identifier q
    std::vector<std::vector<int>> leavesUnder;  // leavesUnder[r][q]: original values under that cell
    std::vector<std::string> sensitive;   // per data record its sensitive cell; empty without a sensitive column
    std::string sensitiveValue;           // the cell value that counts as sensitive
};

// Groups whose size lies in [from, to]; to 0: no upper bound.
struct SizeBin {
    long long from = 0;
    long long to = 0;
    int groups = 0;
    int records = 0;
};

// Groups whose sensitive share lies in [from, to), the last bin closed at 1.
struct ShareBin {
    double from = 0.0;
    double to = 0.0;
    int groups = 0;
    int records = 0;
};

struct GroupSummary {
    int size = 0;
    int noOfSen = 0;  // records with the sensitive value; 0 without a sensitive column
    std::vector<std::string> cell;
};

struct QiFigures {
    std::string name;
    int noOfLevel = 0;
    double distortion = 0.0;       // this attribute's part of the distortion
    double distortionShare = 0.0;  // that part over the sum of all parts; 0 when nothing is lost
    double ncpPercent = 0.0;       // mean normalised certainty penalty of its cells, in percent
    std::vector<int> recordsAtLevel;  // records whose cell is at level 0, 1, ..., top
};

struct SensitiveFigures {
    double largestShare = 0.0;
    std::optional<int> groupsAboveAlpha;  // with alpha
    int distinctL = 0;                    // fewest distinct sensitive cells in a group
    double entropyL = 0.0;                // smallest exp(entropy of the sensitive cells of a group)
    std::vector<ShareBin> shareHistogram;     // ten bins of width 0.1
    std::vector<GroupSummary> highestShare;   // the groups with the highest share, ties in table order
};

struct TableFigures {
    // What was compared.
    std::string anonymisedPath;
    std::string originalPath;
    int k = 0;
    std::optional<double> alpha;
    std::vector<std::string> qiName;
    std::string sensitiveName;  // empty: no sensitive column named
    std::string sensitiveValue;

    bool holds = false;
    // The record-by-record problems, as listed. When there is any, the table was
    // not grouped and nothing below is measured.
    std::vector<std::string> recordProblems;

    int records = 0;
    int groups = 0;
    int smallestGroup = 0;
    int groupsBelowK = 0;
    int recordsBelowK = 0;
    int fullySuppressed = 0;  // records with every quasi-identifier at its top level
    double averageGroupSizeOverK = 0.0;
    long long discernibility = 0;

    // Prosecutor risk: a record's risk is 1 / the size of its group.
    double highestRisk = 0.0;
    double averageRisk = 0.0;
    int recordsAboveOneOverK = 0;  // risk > 1/k
    int recordsAboveFifth = 0;     // risk > 0.2

    std::optional<SensitiveFigures> sensitive;  // with a sensitive column

    double distortion = 0.0;
    double ncpPercent = 0.0;
    std::vector<QiFigures> qi;

    std::vector<SizeBin> sizeHistogram;
    std::vector<GroupSummary> smallestGroups;  // the smallest groups, ties in table order
};

constexpr int kListedGroups = 10;  // groups listed in the smallest and highest-share tables

// Fills the measured part of `figures` and its verdict from the grouped table;
// k, alpha and the names must be set. Sums run in table order, group by group, so
// every figure is reproducible to the last bit.
void measureTable(const GroupedTable& table, TableFigures& figures);

// The verdict as one line: "holds: ..." or "FAILS: ..." with the reasons.
std::string verdictText(const TableFigures& figures);

// A group's size, sensitive records and cells.
GroupSummary summaryOf(const GroupedTable& table, const RecordGroup& g);

// The sensitive share of a group, 0 for an empty one.
double shareOf(const GroupSummary& g);
