// tables/labelHierarchy.h: a generalisation hierarchy of labels, read from a
// delimited file with a row per original value followed by its generalisations
// level by level, the last column a single top value (such as '*').
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Codes are numbered per level, 0..m-1, in the order the labels first appear in
// the file. parent[l][c] is the code at level l+1 of code c at level l; the top
// level has no parent row and holds one label.
struct LabelHierarchy {
    std::string path;
    std::vector<std::vector<std::string>> label;  // label[level][code]
    std::vector<std::vector<int>> parent;         // parent[level][code], levels 0..noOfLevel-2
    std::vector<std::unordered_map<std::string, int>> code;  // code[level][label]
    std::vector<std::vector<int>> leaves;         // leaves[level][code]: level-0 values under it

    int noOfLevel() const { return static_cast<int>(label.size()); }
};

// Reads and checks the file: at least two columns, the same number on every row,
// one row per original value, one top value, one generalisation for every label
// at every level, and a label found at two levels standing for the same values
// at both. The delimiter is detected, ties going to `preferred`.
// Errors name file and line.
std::optional<LabelHierarchy> readLabelHierarchy(const std::string& path, char preferred, std::string& error);

// The code at level 0 of a label, or -1.
int leafCode(const LabelHierarchy& hierarchy, const std::string& label);

// The lowest level at which `label` lies on the chain of leaf code `leaf` (level 0
// is the leaf itself), or -1 when it is not an ancestor-or-self of it.
int ancestorLevel(const LabelHierarchy& hierarchy, int leaf, const std::string& label);
