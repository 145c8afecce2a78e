// properties/caseGen.h: small cases (the four input files as text) made from a
// stream of choices. The property tests draw the choices from a seeded
// generator, the whole-run fuzz target from its input bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct Choices {
    std::function<std::uint32_t()> next;

    // A number in lo..hi.
    int pick(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

struct CaseShape {
    int maxTuples = 24;
    int maxAttr = 5;  // the sensitive attribute included
    int maxRadix = 5;
    int maxLevels = 4;
    int maxK = 5;
    // When set, the first `wideAttrs` quasi-identifiers take this many values and
    // rise one level per entry: hierarchies with too many cells for a pair table.
    int wideValues = 0;
    int wideAttrs = 1;
    // Lets the choices also break the case in one place (an entry dropped or
    // redirected, a value out of range, k above the table size, uneven spacing),
    // so that the refusals are exercised too.
    bool spoil = false;
};

// The files of one case; conf names them tuples.txt, counts.txt and hierarchy.txt.
struct CaseTexts {
    std::string conf;
    std::string counts;
    std::string tuples;
    std::string hierarchy;
};

// Without spoiling the case is valid for every algorithm: noOfTuple >= k, and every
// quasi-identifier has a complete hierarchy whose codes stay within its value count,
// with jumps over levels and shared parents; the sensitive attribute is coded 0..2.
CaseTexts generateCase(Choices& choices, const CaseShape& shape);
