#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "cluster/distIndex.h"

namespace {

// Level-0 table sizes 9, 2 and 3 for attributes 0, 1, 2 (so one differing
// attribute can weigh more than two); attribute 3 is sensitive.
GenTable tableSizes() {
    GenTable gen(4);
    const int sizes[] = {9, 2, 3, 1};
    for (int a = 0; a < 4; ++a) {
        gen[a].noOfLevel = 2;
        gen[a].levelTable.resize(2);
        for (int v = 0; v < sizes[a]; ++v) insertGeneralizedLevelTable(gen[a].levelTable[0], v, 1, 0);
    }
    return gen;
}

// A class whose cells differ from the all-zero class on the given attributes.
EqTuple classDiffering(int id, std::vector<int> attrs) {
    EqTuple t;
    t.id = id;
    t.value.assign(4, Dimension{0, 0});
    for (const int a : attrs) t.value[static_cast<std::size_t>(a)].value = 1;
    t.member = {id};
    t.sen = {0};
    return t;
}

DistIndex emptyIndex() { return distIndex_new(hash_new(5), distStorage_new(5.0f, 12.0f)); }

void file(DistIndex& index, float dist, const EqTuple& a, const EqTuple& b) {
    ASSERT_TRUE(kDist_insertDistEntry(index, distEntry_new(dist, a, b, tableSizes(), 4)));
}

}  // namespace

TEST(DistIndexSizing, HashAndStorageRules) {
    const std::pair<int, long long> hashSizes[] = {
        {1, 5}, {200, 5}, {201, 201}, {1000, 4999}, {46341, 10737440}, {100000, 49999999}};
    for (const auto& [tuples, slots] : hashSizes) EXPECT_EQ(kDist_hashSize(tuples), slots) << tuples;

    EXPECT_EQ(distStorage_new(5.0f, 12.0f).noOfSlot, 4);
    Config config;
    config.noOfAttr = 5;
    config.noOfTuple = 1000;
    config.k = 10;
    EXPECT_EQ(kDist_largestDistance(config), 76.0f);  // 19 member weights x 4 quasi-identifiers
    config.noOfAttr = 3;
    config.noOfTuple = 60;
    config.k = 50;
    EXPECT_EQ(kDist_largestDistance(config), 120.0f);  // k large next to the table: the table bounds the weights
}

TEST(DistIndexSizing, DistanceSlotsGrowAndOnlyNotANumberFails) {
    DistIndex index = emptyIndex();
    EXPECT_EQ(kDist_distSlotOf(index.storage, 19.99f), 3);
    EXPECT_EQ(kDist_distSlotOf(index.storage, 5.0f), 1);
    EXPECT_EQ(kDist_distSlotOf(index.storage, 0.0f), 0);
    file(index, 20.0f, classDiffering(0, {}), classDiffering(1, {0}));
    EXPECT_EQ(index.storage.noOfSlot, 5);
    EXPECT_FALSE(kDist_insertDistEntry(index, distEntry_new(std::nanf(""), classDiffering(2, {}),
                                                            classDiffering(3, {}), tableSizes(), 4)));
    EXPECT_EQ(kDist_findDistEntry(index, 2, 3), nullptr);
    EXPECT_EQ(kDist_findMinDist_proEqTuple(index, 2), -1.0f);
}

TEST(DistIndexEntries, SmallerIdFirstAndLookupInEitherOrder) {
    const DistEntry e = distEntry_new(1.5f, classDiffering(7, {0, 1}), classDiffering(3, {}), tableSizes(), 4);
    EXPECT_EQ(e.id1, 3);
    EXPECT_EQ(e.id2, 7);
    EXPECT_EQ(e.noOfDiffAttr, 2);
    EXPECT_EQ(e.weight, 11);
    EXPECT_EQ(kDist_hashSlotOf(hash_new(5), 3, 4), 2);

    DistIndex index = emptyIndex();
    file(index, 1.5f, classDiffering(4, {}), classDiffering(3, {0}));
    ASSERT_NE(kDist_findDistEntry(index, 4, 3), nullptr);
    EXPECT_EQ(kDist_findDistEntry(index, 4, 3), kDist_findDistEntry(index, 3, 4));
    EXPECT_EQ(kDist_findDistEntry(index, 3, 5), nullptr);
}

TEST(DistIndexClosestPair, TieBreaksInOrder) {
    struct Pair {
        float dist;
        std::vector<int> diffs;  // of the second class against the all-zero first one
    };
    struct Case {
        const char* what;
        std::vector<Pair> pairs;  // filed in this order, pair i between classes 2i and 2i+1
        int expected;
    };
    const Case cases[] = {
        {"smallest distance", {{2.0f, {0}}, {1.0f, {0, 1}}}, 1},
        {"fewer differing attributes, though heavier and filed later", {{1.0f, {1, 2}}, {1.0f, {0}}}, 1},
        {"smaller level-0 size (2 < 9)", {{1.0f, {0}}, {1.0f, {1}}}, 1},
        {"equal weights: filed first", {{1.0f, {1, 2}}, {1.0f, {0, 1}}, {1.0f, {1, 2}}}, 0},
        {"a distance one slot higher loses", {{5.0f, {}}, {4.99f, {0, 1, 2}}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DistIndex index = emptyIndex();
        for (std::size_t i = 0; i < c.pairs.size(); ++i) {
            const int id = static_cast<int>(2 * i);
            file(index, c.pairs[i].dist, classDiffering(id, {}), classDiffering(id + 1, c.pairs[i].diffs));
        }
        const std::optional<DistEntry> closest = kDist_findDistEntryWithMinDist(index);
        ASSERT_TRUE(closest);
        EXPECT_EQ(closest->id1, 2 * c.expected);
    }
    DistIndex empty = emptyIndex();
    EXPECT_FALSE(kDist_findDistEntryWithMinDist(empty));
}

// Random filing and removal against a plain list of entries: the closest pair,
// every class's nearest distance and every look-up must agree after each step.
TEST(DistIndexClosestPair, AgreesWithAPlainListUnderRandomRemovals) {
    std::mt19937 rng(7);
    const GenTable gen = tableSizes();
    for (int round = 0; round < 40; ++round) {
        DistIndex index = emptyIndex();
        struct Plain {
            float dist;
            int diff, weight, seq, id1, id2;
        };
        std::vector<Plain> plain;
        std::vector<int> alive;
        std::map<int, EqTuple> classes;
        int nextId = 0;
        int seq = 0;
        const auto addClass = [&] {
            const int id = nextId++;
            std::vector<int> attrs;
            for (int a = 0; a < 3; ++a) {
                if (rng() % 2) attrs.push_back(a);
            }
            const EqTuple& t = classes[id] = classDiffering(id, attrs);
            for (const int other : alive) {
                const float d = static_cast<float>(rng() % 4) * 2.5f;
                const DistEntry e = distEntry_new(d, t, classes[other], gen, 4);
                ASSERT_TRUE(kDist_insertDistEntry(index, e));
                plain.push_back({d, e.noOfDiffAttr, e.weight, seq++, e.id1, e.id2});
            }
            alive.push_back(id);
        };
        for (int i = 0; i < 12; ++i) addClass();
        for (int step = 0; step < 30 && !alive.empty(); ++step) {
            if (rng() % 3 == 0) {
                addClass();
            } else {
                const std::size_t at = rng() % alive.size();
                const int id = alive[at];
                alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(at));
                kDist_removeAllDistEntryFromHashAndDistStorage(index, id);
                std::erase_if(plain, [&](const Plain& p) { return p.id1 == id || p.id2 == id; });
            }
            const auto key = [](const Plain& p) { return std::tie(p.dist, p.diff, p.weight, p.seq); };
            const Plain* best = nullptr;
            for (const Plain& p : plain) {
                if (!best || key(p) < key(*best)) best = &p;
            }
            const std::optional<DistEntry> closest = kDist_findDistEntryWithMinDist(index);
            ASSERT_EQ(closest.has_value(), best != nullptr);
            if (best) {
                EXPECT_EQ(std::tie(closest->id1, closest->id2), std::tie(best->id1, best->id2));
            }
            for (const int id : alive) {
                float nearest = -1.0f;
                for (const Plain& p : plain) {
                    if ((p.id1 == id || p.id2 == id) && (nearest == -1.0f || p.dist < nearest)) nearest = p.dist;
                }
                EXPECT_EQ(kDist_findMinDist_proEqTuple(index, id), nearest);
            }
            for (const Plain& p : plain) {
                const DistEntry* e = kDist_findDistEntry(index, p.id2, p.id1);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->dist, p.dist);
            }
        }
    }
}

TEST(DistIndexDump, SlotsInFilingOrderWithTheirEntries) {
    DistIndex index = emptyIndex();
    file(index, 6.0f, classDiffering(1, {}), classDiffering(3, {}));
    file(index, 0.5f, classDiffering(2, {}), classDiffering(0, {}));
    file(index, 7.25f, classDiffering(4, {}), classDiffering(2, {}));
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    testing::internal::CaptureStdout();
    printDistStorage(stream, index);
    const std::string out = testing::internal::GetCapturedStdout();
    std::fclose(stream);
    const std::string logged(buffer, size);
    std::free(buffer);
    EXPECT_EQ(out, logged);
    // The slot addresses vary from run to run.
    std::istringstream lines(out);
    std::string masked;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        const bool address = line.find("hashSlot:") != std::string::npos || line.find("distSlot:") != std::string::npos;
        masked += (address ? line.substr(0, colon) + ": P" : line) + "\n";
    }
    const std::string entry = "         hashSlot: P\n         distSlot: P\n";
    EXPECT_EQ(masked, " ~~~~~ Slot No. 0 ~~~~~~\n    noOfEntry : 1\n     0. (0, 2)\n" + entry +
                          "         dist    : 0.500000\n         hashSlotNo: 0\n         distSlotNo: 0\n"
                          " ~~~~~ Slot No. 1 ~~~~~~\n    noOfEntry : 2\n     0. (1, 3)\n" + entry +
                          "         dist    : 6.000000\n         hashSlotNo: 0\n         distSlotNo: 0\n"
                          "     1. (2, 4)\n" + entry +
                          "         dist    : 7.250000\n         hashSlotNo: 0\n         distSlotNo: 1\n"
                          " ~~~~~ Slot No. 2 ~~~~~~\n    noOfEntry : 0\n ~~~~~ Slot No. 3 ~~~~~~\n"
                          "    noOfEntry : 0\n");
}
