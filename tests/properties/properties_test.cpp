// Properties of finished runs over hundreds of small generated tables.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <random>

#include "properties/caseRun.h"
#include "properties/resultChecks.h"

namespace {

constexpr int kCases = 300;

std::string describe(const CaseTexts& c) {
    return "conf:\n" + c.conf + "counts: " + c.counts + "tuples:\n" + c.tuples + "hierarchy:\n" + c.hierarchy;
}

class EveryDriver : public testing::TestWithParam<DriverRow> {};

}  // namespace

TEST_P(EveryDriver, FinishedClassesKeepTheirPromises) {
    std::mt19937 engine(20240607);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    int refused = 0;
    for (int i = 0; i < kCases; ++i) {
        const CaseTexts texts = generateCase(choices, CaseShape{});
        SCOPED_TRACE("case " + std::to_string(i) + "\n" + describe(texts));
        const CaseRun run = runCase(texts, GetParam());
        if (run.refusal && isAcceptedRefusal(GetParam(), run.refusal->text)) {
            ++refused;
            continue;
        }
        ASSERT_FALSE(run.refusal) << run.refusal->text;
        EXPECT_EQ(findBrokenProperty(*run.inputs, *run.finalEqClass, GetParam().rule, run.log), "");
    }
    EXPECT_LT(refused, kCases / 2) << "most cases must finish, or the properties say little";
}

INSTANTIATE_TEST_SUITE_P(Drivers, EveryDriver, testing::ValuesIn(kDrivers),
                         [](const testing::TestParamInfo<DriverRow>& row) { return std::string(row.param.name); });

namespace {

std::optional<EqClass> runRandomScan(RunRecord& run, InputError&) { return runRandomWith(run, RandomSearch{.useIndex = false}); }

// Buckets of one class make the trie burst all the way down on every table.
std::optional<EqClass> runRandomFullTrie(RunRecord& run, InputError&) { return runRandomWith(run, RandomSearch{.bucket = 1}); }

// Every cost walked, none looked up: the reference of the memo's forms.
std::optional<EqClass> runRandomWalked(RunRecord& run, InputError&) {
    return runRandomWith(run, RandomSearch{.useIndex = false, .memo = {.maxPairCells = 0, .climbs = false}});
}

// No pair tables: every attribute whose hierarchy rises one level per step takes the climb form.
std::optional<EqClass> runRandomClimbs(RunRecord& run, InputError&) {
    return runRandomWith(run, RandomSearch{.memo = {.maxPairCells = 0}});
}

// Every attribute in the climb form, so that every run keeps node summaries,
// of two bits per level: nearly every level is hashed, with many collisions.
std::optional<EqClass> runRandomHashed(RunRecord& run, InputError&) {
    return runRandomWith(run, RandomSearch{.summaryBits = 2, .memo = {.maxPairCells = 0}});
}

constexpr Algorithm kRandomScan{"random", &runRandomScan, kRandomAlgorithm.needs};
constexpr Algorithm kRandomFullTrie{"random", &runRandomFullTrie, kRandomAlgorithm.needs};
constexpr Algorithm kRandomWalked{"random", &runRandomWalked, kRandomAlgorithm.needs};
constexpr Algorithm kRandomClimbs{"random", &runRandomClimbs, kRandomAlgorithm.needs};
constexpr Algorithm kRandomHashed{"random", &runRandomHashed, kRandomAlgorithm.needs};

std::optional<EqClass> runHierarchicalScan(RunRecord& run, InputError& error) {
    return runHierarchicalWith(run, error, PairSearch{.useTrie = false});
}

std::optional<EqClass> runHierarchicalFullTrie(RunRecord& run, InputError& error) {
    return runHierarchicalWith(run, error, PairSearch{.bucket = 1});
}

std::optional<EqClass> runHierarchicalWalked(RunRecord& run, InputError& error) {
    return runHierarchicalWith(run, error, PairSearch{.useTrie = false, .memo = {.maxPairCells = 0, .climbs = false}});
}

std::optional<EqClass> runHierarchicalClimbs(RunRecord& run, InputError& error) {
    return runHierarchicalWith(run, error, PairSearch{.memo = {.maxPairCells = 0}});
}

constexpr Algorithm kHierarchicalScan{"hierarchical", &runHierarchicalScan, kHierarchicalAlgorithm.needs};
constexpr Algorithm kHierarchicalFullTrie{"hierarchical", &runHierarchicalFullTrie, kHierarchicalAlgorithm.needs};
constexpr Algorithm kHierarchicalWalked{"hierarchical", &runHierarchicalWalked, kHierarchicalAlgorithm.needs};
constexpr Algorithm kHierarchicalClimbs{"hierarchical", &runHierarchicalClimbs, kHierarchicalAlgorithm.needs};

// The log without its CPU times, and every finished class with its cells and members.
std::string outcome(const CaseRun& run) {
    std::string text = run.log.substr(0, run.log.find("Execution Time"));
    forEachEqTuple(*run.finalEqClass, [&](const EqTuple& t) {
        text += std::to_string(t.id) + ":";
        for (const Dimension& c : t.value) text += " " + std::to_string(c.value) + "@" + std::to_string(c.level);
        text += " |";
        for (const int m : t.member) text += " " + std::to_string(m);
        text += "\n";
    });
    return text;
}

struct ShapeRow {
    const char* name;
    CaseShape shape;
    int cases;
};
// Narrow value ranges make many ties.
const ShapeRow kSmallShapes[] = {
    {"small tables", CaseShape{}, 150},
    {"many ties", CaseShape{.maxTuples = 600, .maxAttr = 6, .maxRadix = 3, .maxLevels = 3, .maxK = 6}, 150},
    {"deep hierarchies", CaseShape{.maxTuples = 200, .maxAttr = 4, .maxRadix = 8, .maxLevels = 6, .maxK = 9}, 150},
};
// An attribute with too many cells for a pair table: its memo takes the climb
// form. Tables of up to a few thousand tuples, so that the tries prune.
const ShapeRow kWideAttribute{
    "wide attribute",
    CaseShape{.maxTuples = 3000, .maxAttr = 4, .maxRadix = 4, .maxLevels = 5, .maxK = 6, .wideValues = 1100}, 40};
// Two wide attributes, each of its own depth: the nearest-class trie branches on
// the ancestors of both, level by level, before their cells.
const ShapeRow kTwoWideAttributes{
    "two wide attributes",
    CaseShape{.maxTuples = 3000, .maxAttr = 5, .maxRadix = 3, .maxLevels = 5, .maxK = 6, .wideValues = 1100,
              .wideAttrs = 2},
    40};

// Every generated case run by `reference` and by each of `variants` must give the
// same log and the same finished classes.
void expectSameRuns(const DriverRow& reference, std::initializer_list<DriverRow> variants,
                    std::initializer_list<ShapeRow> shapes, std::uint32_t seed) {
    std::mt19937 engine(seed);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    for (const auto& [name, shape, cases] : shapes) {
        for (int i = 0; i < cases; ++i) {
            const CaseTexts texts = generateCase(choices, shape);
            SCOPED_TRACE(std::string(name) + " case " + std::to_string(i) + "\n" + describe(texts));
            const CaseRun expected = runCase(texts, reference);
            ASSERT_FALSE(expected.refusal) << expected.refusal->text;
            for (const DriverRow& variant : variants) {
                SCOPED_TRACE(variant.name);
                const CaseRun run = runCase(texts, variant);
                ASSERT_FALSE(run.refusal) << run.refusal->text;
                ASSERT_EQ(outcome(run), outcome(expected));
            }
        }
    }
}

}  // namespace

// The random driver searches the nearest class in an index, pruned by node
// summaries of the cells below, whose wide attributes branch on their
// ancestors first; measuring every class must pick the same classes, ties
// included, and so must every form of the memo against walking every cost,
// and summaries whose levels are hashed into a few bits.
TEST(RandomDriver, IndexPicksWhatTheFullScanPicks) {
    const DriverRow walked{"random walked scan", &kRandomWalked, FinishedRule::kAtLeastK};
    const DriverRow scan{"random scan", &kRandomScan, FinishedRule::kAtLeastK};
    const DriverRow fullTrie{"random full trie", &kRandomFullTrie, FinishedRule::kAtLeastK};
    const DriverRow climbs{"random climbs", &kRandomClimbs, FinishedRule::kAtLeastK};
    const DriverRow hashed{"random hashed summaries", &kRandomHashed, FinishedRule::kAtLeastK};
    expectSameRuns(walked, {scan, kDrivers[0], fullTrie, climbs, hashed},
                   {kSmallShapes[0], kSmallShapes[1], kSmallShapes[2], kWideAttribute, kTwoWideAttributes}, 20261222);
}

// The hierarchical pair index finds the pairs of a new class through a trie;
// measuring every class must give the same pairs, so the same merges,
// suppressions and log; and so must every form of the memo against walking.
TEST(HierarchicalDriver, TrieFindsWhatTheFullScanFinds) {
    const DriverRow walked{"hierarchical walked scan", &kHierarchicalWalked, FinishedRule::kAtLeastKOrSuppressed};
    const DriverRow scan{"hierarchical scan", &kHierarchicalScan, FinishedRule::kAtLeastKOrSuppressed};
    const DriverRow fullTrie{"hierarchical full trie", &kHierarchicalFullTrie, FinishedRule::kAtLeastKOrSuppressed};
    const DriverRow climbs{"hierarchical climbs", &kHierarchicalClimbs, FinishedRule::kAtLeastKOrSuppressed};
    // Classes keep their closest pairs up to a radius only once they have more
    // partners than they keep: tables of a few hundred classes and more.
    const ShapeRow manyClasses{
        "many classes", CaseShape{.maxTuples = 4000, .maxAttr = 6, .maxRadix = 6, .maxLevels = 4, .maxK = 8}, 60};
    expectSameRuns(walked, {scan, kDrivers[1], fullTrie, climbs},
                   {kSmallShapes[0], kSmallShapes[1], kSmallShapes[2], manyClasses, kWideAttribute}, 20261224);
}

// The checks themselves: each damage to a good result is named.
TEST(FindBrokenProperty, NamesEachDamage) {
    // Attribute 0: 0 and 1 rise to 0 at level 1; attribute 1 is sensitive. k = 2.
    const CaseTexts texts{"2\n3\n2\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n0.5\n1\n1\n", "2 2\n",
                          "0 1\n1 0\n1 0\n", "2\n1\n\n2\n0 0 0 1 0\n0 0 1 1 0\n"};
    const CaseRun run = runCase(texts, kDrivers[0]);
    ASSERT_FALSE(run.refusal) << run.refusal->text;
    ASSERT_EQ(findBrokenProperty(*run.inputs, *run.finalEqClass, FinishedRule::kAtLeastK, run.log), "");

    struct Damage {
        const char* expected;  // a part of the sentence
        std::function<void(EqClass&, std::string&)> apply;
    };
    const auto first = [](EqClass& c) -> EqTuple& { return eqTupleAt(c, 0); };
    const Damage damages[] = {
        {"is in no finished class", [&](EqClass& c, std::string&) {
             first(c).member.pop_back();
             first(c).sen.pop_back();
         }},
        {"in more than one place", [&](EqClass& c, std::string&) {
             first(c).member.push_back(first(c).member[0]);
             first(c).sen.push_back(first(c).sen[0]);
         }},
        {"does not exist", [&](EqClass& c, std::string&) { first(c).member[0] = 7; }},
        {"flags for", [&](EqClass& c, std::string&) { first(c).sen.pop_back(); }},
        {"flags tuple", [&](EqClass& c, std::string&) { first(c).sen[0] ^= 1; }},
        {"sensitive members", [&](EqClass& c, std::string&) { ++first(c).noOfSen; }},
        {"is no ancestor", [&](EqClass& c, std::string&) { first(c).value[0] = Dimension{1, 0}; }},
        {"does not report", [&](EqClass&, std::string& log) { log = "Distortion: 9.0000\n"; }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.expected);
        EqClass damaged = *run.finalEqClass;
        std::string log = run.log;
        d.apply(damaged, log);
        EXPECT_NE(findBrokenProperty(*run.inputs, damaged, FinishedRule::kAtLeastK, log).find(d.expected),
                  std::string::npos);
    }

    // A class below k passes only as a suppressed one, at the top of every hierarchy.
    EqClass small = *run.finalEqClass;
    EqTuple part = *kDist_splitEquivalenceTuple(eqTupleAt(small, 0), 1, 2);
    part.id = 99;
    part.value[0] = Dimension{0, 1};
    insertEqTupleIntoEqClass(small, part);
    EXPECT_NE(findBrokenProperty(*run.inputs, small, FinishedRule::kAtLeastK, run.log).find("finished with 1"),
              std::string::npos);
    const std::string suppressedResult =
        findBrokenProperty(*run.inputs, small, FinishedRule::kAtLeastKOrSuppressed, run.log);
    EXPECT_EQ(suppressedResult.find("finished with"), std::string::npos) << suppressedResult;
}
