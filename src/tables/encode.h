// tables/encode.h: turns a labelled table into the coded inputs of a run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tables/labelledTable.h"

struct EncodeRequest {
    TableArgs args;   // without a sensitive column, the sensitive attribute is 0 in every tuple
    int k = 0;
    double alpha = 1.0;
    std::string folder;  // where the files go; created when missing
};

// The files `encode` writes into the folder.
inline constexpr const char* kTupleFile = "tuples.txt";
inline constexpr const char* kValueCountFile = "valueCounts.txt";
inline constexpr const char* kHierarchyFile = "hierarchy.txt";
inline constexpr const char* kConfFile = "conf.txt";
inline constexpr const char* kDictionaryFile = "dictionary.txt";

// Writes tuples.txt, valueCounts.txt, hierarchy.txt, conf.txt and dictionary.txt.
// The quasi-identifiers become attributes 0.. in the order named, the sensitive
// attribute the last one (1 for its sensitive value, 0 otherwise, two levels).
// Every level of a quasi-identifier is coded 0..m-1 in the order its labels first
// appear in the hierarchy file, every entry rises one level, and the value count
// of an attribute is the number of its level-0 values. False with one line in
// `error` on the first problem. The files are written aside and put in place
// together: when one cannot be written, the folder keeps the files it had.
bool encodeTable(const EncodeRequest& request, std::string& error);

// The hierarchy file of the coded table: the level counts, the sensitive
// attribute's two levels, then one entry a code per level, rising one level.
void writeCodedHierarchy(std::FILE* out, const std::vector<LabelHierarchy>& hierarchy);

// alpha as a run reads it back from the conf.txt that encode writes.
double codedAlpha(double alpha);
