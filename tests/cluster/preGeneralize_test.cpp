/*
 * Checks the generalization that lifts a whole attribute one level at a time, in all tuples, while
 * a value that occurs in it has fewer than k tuples. The input starts with every cell at level 0,
 * is changed in place and is then read back as level and value pairs. A second test removes a
 * hierarchy entry to reach the failure path.
 */
#include <gtest/gtest.h>

#include "cluster/preGeneralize.h"
#include "cluster/threeLevels.h"

namespace {

// Cells lie row by row, three to a tuple; the third is the sensitive one and is constant.
DataSet table(const std::vector<std::pair<int, int>>& rows) {
    DataSet d;
    d.noOfAttr = 3;
    d.noOfTuple = static_cast<int>(rows.size());
    d.noOfValue = {4, 4, 2};
    for (const auto& [x, y] : rows) d.cells.insert(d.cells.end(), {Dimension{x, 0}, Dimension{y, 0}, Dimension{0, 0}});
    return d;
}

// The (level, value) of both quasi-identifiers of every tuple.
std::vector<std::vector<int>> cellsOf(const DataSet& d) {
    std::vector<std::vector<int>> out;
    // Level comes before value here, the reverse of a Dimension initializer, so expected rows read
    // level first.
    for (int t = 0; t < d.noOfTuple; ++t) {
        out.push_back({d.tuple(t)[0].level, d.tuple(t)[0].value, d.tuple(t)[1].level, d.tuple(t)[1].value});
    }
    return out;
}

}  // namespace

TEST(PrepProcessDataSet, RaisesEveryAttributeWithARareValueInAllTuples) {
    struct Case {
        const char* what;
        int k;
        std::vector<std::pair<int, int>> rows;
        std::vector<std::vector<int>> expected;  // level, value of attribute 0, then of attribute 1
    };
    // In the case with k = 3, counts 3, 1, 1, 1 lift attribute 0 to level 1, where values 0 and 1
    // count 4 and 2. As 2 is still below 3, it rises again and value 0 holds all 6.
    const Case cases[] = {
        {"k = 1: nothing is rare", 1, {{0, 0}, {3, 1}}, {{0, 0, 0, 0}, {0, 3, 0, 1}}},
        {"one rare value raises its attribute only",
         2,
         {{0, 1}, {0, 1}, {2, 1}, {3, 1}, {3, 1}},
         {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {1, 1, 0, 1}, {1, 1, 0, 1}}},
        {"two attributes rise in the same pass",
         2,
         {{0, 0}, {1, 1}, {1, 1}, {2, 2}, {3, 3}},
         {{1, 0, 1, 0}, {1, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
        {"counted again at the new level before a second step",
         3,
         {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}},
         {{2, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}}},
        {"a value no tuple holds is not rare", 2, {{0, 2}, {0, 2}}, {{0, 0, 0, 2}, {0, 0, 0, 2}}},
        {"a count equal to k is not rare",
         2,
         {{0, 3}, {3, 0}, {0, 3}, {3, 0}},
         {{0, 0, 0, 3}, {0, 3, 0, 0}, {0, 0, 0, 3}, {0, 3, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataSet d = table(c.rows);
        InputError error;
        ASSERT_TRUE(prepProcessDataSet(d, c.k, threeLevels(2), error)) << error.text;
        EXPECT_EQ(cellsOf(d), c.expected);
        for (int t = 0; t < d.noOfTuple; ++t) EXPECT_EQ(d.tuple(t)[2], (Dimension{0, 0}));
    }
}

TEST(PrepProcessDataSet, StopsWhenAFlaggedAttributeCannotRise) {
    GenTable gen = threeLevels(2);
    // The table is emptied first because threeLevels has already entered value 2.
    gen[1].levelTable[0] = GeneralizedLevelTable{};
    for (int v = 0; v < 4; ++v) {
        if (v != 2) insertGeneralizedLevelTable(gen[1].levelTable[0], v, 1, v / 2);
    }
    // Value 2 of attribute 1 is rare and has no entry; the table of level 0 still
    // has three entries, so the counts of values 0..2 are examined.
    DataSet d = table({{0, 2}, {0, 1}, {0, 1}});
    InputError error;
    EXPECT_FALSE(prepProcessDataSet(d, 2, gen, error));
    EXPECT_FALSE(error.toStdout);
    EXPECT_NE(error.text.find("attribute 1"), std::string::npos) << error.text;
    // The first line feed is also the last character, so the message is a single, terminated line.
    EXPECT_EQ(error.text.find('\n'), error.text.size() - 1);
}
