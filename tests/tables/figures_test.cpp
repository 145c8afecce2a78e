// The figures of verify on small tables whose risk, l-diversity and loss per
// attribute are known by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "tables/verify.h"
#include "testUtil.h"

namespace {

// Six people: zip and age generalise to 130*/140* and 20-29/30-39, then to *.
const char* kPeople =
    "name;zip;age;disease\n"
    "A;1301;21;flu\nB;1302;22;cold\nC;1303;23;flu\n"
    "D;1401;31;flu\nE;1402;32;cancer\nF;1403;33;cold\n";
// Each line leads from a value at level 0 to * at level 2, which makes three levels.
const char* kZip = "1301;130*;*\n1302;130*;*\n1303;130*;*\n1401;140*;*\n1402;140*;*\n1403;140*;*\n";
const char* kAge = "21;20-29;*\n22;20-29;*\n23;20-29;*\n31;30-39;*\n32;30-39;*\n33;30-39;*\n";

// One attribute of four levels: a and b under A, c under C, all three under X.
const char* kDeep = "id;c;s\n1;a;u\n2;b;v\n3;c;u\n";
const char* kDeepHierarchy = "a;A;X;*\nb;A;X;*\nc;C;X;*\n";

// Expected loss of one quasi-identifier: its share of the total distortion as a fraction, its
// penalty in percent, and a record count per level, indexed by the level.
struct Qi {
    double distortionShare;
    double ncpPercent;
    std::vector<int> recordsAtLevel;
};

// Both bounds are inclusive, and a "to" of 0 marks the last bin, which is open upwards.
struct Bin {
    long long from;
    long long to;
    int groups;
};

// Filled in by position, so a field added or moved here shifts the meaning of the values in the
// cases below. Without an alpha, aboveAlpha is expected to be empty rather than 0.
struct Case {
    const char* what;
    const char* original;
    std::vector<std::pair<std::string, std::string>> hierarchy;  // quasi-identifiers in order, with their files
    std::string anonymised;
    int k;
    std::optional<double> alpha;
    bool holds;
    int groups;
    int smallest;
    double highestRisk;
    double averageRisk;
    int aboveOneOverK;
    int aboveFifth;
    int fullySuppressed;
    int distinctL;
    double entropyL;
    double largestShare;
    std::optional<int> aboveAlpha;
    double distortion;
    double ncpPercent;
    std::vector<Qi> qi;
    std::vector<Bin> sizes;
};

// Writes a case's tables to a scratch folder, calls verifyTable directly and returns the figures;
// the text report goes to a memory buffer that is thrown away. Of the case, only the tables,
// hierarchies, k and alpha are used.
TableFigures verified(const Case& c) {
    ScratchDir dir;
    dir.write("t.csv", c.original);
    dir.write("a.csv", c.anonymised);
    VerifyRequest request;
    request.args.tablePath = dir.path + "/t.csv";
    // The order of these pairs becomes the order of the quasi-identifiers in the figures. Each
    // hierarchy file is named after its attribute, so an attribute called "t" or "a" would
    // overwrite one of the tables.
    for (const auto& [name, text] : c.hierarchy) {
        dir.write(name + ".csv", text);
        request.args.qiNames.push_back(name);
        request.args.hierarchyPath[name] = dir.path + "/" + name + ".csv";
    }
    // Converting to std::string compares the text and not the pointers.
    const bool people = std::string(c.original) == kPeople;
    request.args.sensitiveName = people ? "disease" : "s";
    request.args.sensitiveValue = people ? "flu" : "u";
    request.anonymisedPath = dir.path + "/a.csv";
    request.k = c.k;
    request.alpha = c.alpha;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    TableFigures figures;
    std::string error;
    // ASSERT_TRUE cannot be used here, because it returns without a value and this function
    // returns one. After a failure the caller gets the figures as they stand.
    EXPECT_TRUE(verifyTable(request, out, figures, error)) << error;
    std::fclose(out);
    std::free(buffer);
    return figures;
}

// Works through four tables whose figures can be derived on paper, and compares them with the
// result field by field.
TEST(VerifyFigures, KnownRiskDiversityAndLoss) {
    const std::vector<std::pair<std::string, std::string>> zipAge = {{"zip", kZip}, {"age", kAge}};
    const double third = 1.0 / 3.0;
    // Average risk is groups over records: 2/6 in the first case, 2/3 in the last. "Above" is
    // strict: a risk of 1/3 is not above 1/k for k = 3, and a share of 0.5 still holds with alpha
    // 0.5. The l figures and the smallest group come from the worst group, so the first case has l
    // = 2 although its other group has 3 values. Penalty per cell is (covered - 1) / (values - 1):
    // 130* covers 3 of 6 zips and costs 2/5, or 40%.
    const Case cases[] = {
        {"two groups of three at level 1",
         kPeople, zipAge,
         "name;zip;age;disease\nA;130*;20-29;flu\nB;130*;20-29;cold\nC;130*;20-29;flu\n"
         "D;140*;30-39;flu\nE;140*;30-39;cancer\nF;140*;30-39;cold\n",
         3, 0.5, false, 2, 3, third, third, 0, 6, 0,
         // {flu, cold} and {flu, cancer, cold}; exp of the entropy of 2/3, 1/3.
         2, std::exp(-(2 * third * std::log(2 * third) + third * std::log(third))), 2 * third, 1,
         // Level 1 of three levels costs (1/2) / (1/2 + 1) per cell; 130* covers 3 of 6 zips.
         4.0, 40.0, {{0.5, 40.0, {0, 6, 0}}, {0.5, 40.0, {0, 6, 0}}},
         {{1, 1, 0}, {2, 2, 0}, {3, 3, 2}, {4, 5, 0}, {6, 14, 0}, {15, 0, 0}}},
        {"zip suppressed, age kept: every record alone",
         kPeople, zipAge,
         "name;zip;age;disease\nA;*;21;flu\nB;*;22;cold\nC;*;23;flu\nD;*;31;flu\nE;*;32;cancer\nF;*;33;cold\n",
         2, std::nullopt, false, 6, 1, 1.0, 1.0, 6, 6, 0, 1, 1.0, 1.0, std::nullopt,
         6.0, 50.0, {{1.0, 100.0, {0, 0, 6}}, {0.0, 0.0, {6, 0, 0}}},
         {{1, 1, 6}, {2, 2, 0}, {3, 3, 0}, {4, 9, 0}, {10, 0, 0}}},
        {"everything suppressed: one group",
         kPeople, zipAge,
         "name;zip;age;disease\nA;*;*;flu\nB;*;*;cold\nC;*;*;flu\nD;*;*;flu\nE;*;*;cancer\nF;*;*;cold\n",
         5, 0.5, true, 1, 6, 1.0 / 6, 1.0 / 6, 0, 0, 6,
         // flu 1/2, cold 1/3, cancer 1/6.
         3, std::exp(-(0.5 * std::log(0.5) + third * std::log(third) + std::log(1.0 / 6) / 6)), 0.5, 0,
         12.0, 100.0, {{0.5, 100.0, {0, 0, 6}}, {0.5, 100.0, {0, 0, 6}}},
         {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}, {6, 9, 1}, {10, 24, 0}, {25, 0, 0}}},
        {"four levels, k = 1",
         kDeep, {{"c", kDeepHierarchy}},
         "id;c;s\n1;A;u\n2;A;v\n3;X;u\n",
         1, std::nullopt, true, 2, 1, 1.0, 2.0 / 3, 0, 3, 0, 1, 1.0, 1.0, std::nullopt,
         // Steps of four levels cost 1/3, 1/2, 1: level 1 loses 2/11, level 2 5/11.
         // A covers 2 of 3 values (NCP 1/2), X all 3 (NCP 1).
         9.0 / 11, 200.0 / 3, {{1.0, 200.0 / 3, {0, 2, 1, 0}}},
         {{1, 1, 1}, {2, 4, 1}, {5, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TableFigures f = verified(c);
        // Stops here when the records do not match, since the figures below are then not
        // meaningful. front() is evaluated only on failure, when the list is not empty.
        ASSERT_TRUE(f.recordProblems.empty()) << f.recordProblems.front();
        EXPECT_EQ(f.holds, c.holds);
        EXPECT_EQ(f.records, static_cast<int>(std::string(c.original) == kPeople ? 6 : 3));
        EXPECT_EQ(f.groups, c.groups);
        EXPECT_EQ(f.smallestGroup, c.smallest);
        EXPECT_DOUBLE_EQ(f.highestRisk, c.highestRisk);
        EXPECT_DOUBLE_EQ(f.averageRisk, c.averageRisk);
        EXPECT_EQ(f.recordsAboveOneOverK, c.aboveOneOverK);
        EXPECT_EQ(f.recordsAboveFifth, c.aboveFifth);
        EXPECT_EQ(f.fullySuppressed, c.fullySuppressed);
        ASSERT_TRUE(f.sensitive);
        EXPECT_EQ(f.sensitive->distinctL, c.distinctL);
        EXPECT_NEAR(f.sensitive->entropyL, c.entropyL, 1e-12);
        EXPECT_DOUBLE_EQ(f.sensitive->largestShare, c.largestShare);
        // Compares two optionals, so a missing count and a count of 0 are different results.
        EXPECT_EQ(f.sensitive->groupsAboveAlpha, c.aboveAlpha);
        EXPECT_NEAR(f.distortion, c.distortion, 1e-6);
        EXPECT_NEAR(f.ncpPercent, c.ncpPercent, 1e-9);
        // Fatal, as the loop below indexes both lists.
        ASSERT_EQ(f.qi.size(), c.qi.size());
        for (std::size_t q = 0; q < c.qi.size(); ++q) {
            SCOPED_TRACE(f.qi[q].name);
            EXPECT_NEAR(f.qi[q].distortionShare, c.qi[q].distortionShare, 1e-9);
            EXPECT_NEAR(f.qi[q].ncpPercent, c.qi[q].ncpPercent, 1e-9);
            EXPECT_EQ(f.qi[q].recordsAtLevel, c.qi[q].recordsAtLevel);
        }
        ASSERT_EQ(f.sizeHistogram.size(), c.sizes.size());
        for (std::size_t b = 0; b < c.sizes.size(); ++b) {
            SCOPED_TRACE(b);
            EXPECT_EQ(f.sizeHistogram[b].from, c.sizes[b].from);
            EXPECT_EQ(f.sizeHistogram[b].to, c.sizes[b].to);
            EXPECT_EQ(f.sizeHistogram[b].groups, c.sizes[b].groups);
        }
    }
}

// The zeros and empty lists in this case fill fields that are not compared; only the order of the
// two group lists matters.
TEST(VerifyFigures, ListsTheSmallestAndTheMostSensitiveGroupsTiesInTableOrder) {
    // Groups in table order: {A flu, B cold}, {C flu}, {D flu, E cancer}, {F cold}.
    const Case c{"", kPeople, {{"zip", kZip}, {"age", kAge}},
                 "name;zip;age;disease\nA;130*;20-29;flu\nB;130*;20-29;cold\nC;1303;23;flu\n"
                 "D;140*;30-39;flu\nE;140*;30-39;cancer\nF;1403;33;cold\n",
                 1, std::nullopt, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, std::nullopt, 0, 0, {}, {}};
    const TableFigures f = verified(c);
    using Cells = std::vector<std::vector<std::string>>;
    // Reduces each group to its generalised cells, in quasi-identifier order, which is enough to
    // identify it.
    const auto cellsOf = [](const std::vector<GroupSummary>& groups) {
        Cells cells;
        for (const GroupSummary& g : groups) cells.push_back(g.cell);
        return cells;
    };
    // The sizes are 1, 1, 2, 2, and within each size the group met first in the table comes first.
    EXPECT_EQ(cellsOf(f.smallestGroups), (Cells{{"1303", "23"}, {"1403", "33"}, {"130*", "20-29"}, {"140*", "30-39"}}));
    ASSERT_TRUE(f.sensitive);
    // The flu shares are 1, 1/2, 1/2 and 0. The two halves keep their table order, and the group
    // without flu is listed last rather than dropped.
    EXPECT_EQ(cellsOf(f.sensitive->highestShare),
              (Cells{{"1303", "23"}, {"130*", "20-29"}, {"140*", "30-39"}, {"1403", "33"}}));
}

}  // namespace
