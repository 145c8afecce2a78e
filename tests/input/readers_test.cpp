/*
 * Feeds small hand-written files to the input readers and checks the values they return or the
 * message they refuse with. readConfig turns conf.txt into a Config; readData and readGen take
 * their paths and sizes from such a Config, which several tests fill in by hand. loadInputs starts
 * from conf.txt and adds the checks that need more than one file, such as k against the table
 * size. The files lie in a ScratchDir, which has to exist until the reader has returned.
 */
#include <gtest/gtest.h>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "cluster/hierarchical.h"
#include "run/inputs.h"
#include "testUtil.h"

namespace {

// conf.txt for a case in `dir`, with k and noOfTuple given.
std::string confIn(const ScratchDir& dir, int k, int noOfTuple) {
    // The fixed parts are three attributes, alpha 0.5 and one sensitive attribute, number 2. The
    // paths are absolute because the test process does not run in the folder, and the file names
    // have to be those that writeCase uses.
    const std::string d = dir.path + "/";
    return std::to_string(k) + "\n" + std::to_string(noOfTuple) + "\n3\n" + d + "tuples.txt\n" + d + "counts.txt\n" + d +
           "hierarchy.txt\nout.txt\n0.5\n1\n2\n";
}
// Attribute 0: 0,1 -> 0 at level 1; attribute 1: 0,1 -> 0 -> 0 (three levels); attribute 2 sensitive.
const std::string kHierarchy = "2\n3\n2\n\n7\n0 0 0 1 0\n0 0 1 1 0\n1 0 0 1 0\n1 0 1 1 0\n1 1 0 2 0\n2 0 0 1 0\n2 0 1 1 0\n";

// The ScratchDir lives only for this call, so callers can look at the returned settings and the
// message but cannot count on conf.txt afterwards.
std::optional<Config> configFrom(const std::string& text, InputError& error) {
    ScratchDir dir;
    dir.write("conf.txt", text);
    return readConfig(dir.path + "/conf.txt", error);
}

// Settings for a table of two tuples of three attributes, files "t" and "v" in `dir`.
Config twoTuplesIn(const ScratchDir& dir, const std::string& tuples, const std::string& counts) {
    dir.write("t", tuples);
    dir.write("v", counts);
    Config config;
    config.noOfTuple = 2;
    config.noOfAttr = 3;
    config.dataFile = dir.path + "/t";
    config.noOfValueFile = dir.path + "/v";
    return config;
}

}  // namespace

TEST(ReadConfig, LayoutsAndAlphaPrecision) {
    struct Case {
        const char* text;
        double alpha;
    };
    // The expected alphas are the single-precision neighbours of the written decimals: 0.1 becomes
    // 0.10000000149011612, while 0.5 is exact. Line breaks and spaces separate fields alike. With
    // noOfSenAttr 1, reading stops after the 4, so "9 9 9" is ignored.
    const Case cases[] = {
        {"3\n10\n5\nd\nv\ng\no\n0.5\n1\n4\n", 0.5},
        {"3 10 5 d v g o 0.1 1 4", 0.10000000149011612},      // all on one line
        {"3\n\n10\n\n5\nd\nv\ng\no\n0.7\n\n1\n4\n9 9 9\n", 0.69999998807907104},  // blank lines, trailing junk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InputError error;
        const std::optional<Config> config = configFrom(c.text, error);
        ASSERT_TRUE(config) << error.text;
        EXPECT_EQ(config->k, 3);
        EXPECT_EQ(config->noOfTuple, 10);
        EXPECT_EQ(config->noOfAttr, 5);
        EXPECT_EQ(config->dataFile, "d");
        EXPECT_EQ(config->outputFile, "o");
        EXPECT_EQ(config->alpha, c.alpha);
        EXPECT_EQ(config->senAttr, std::vector<int>{4});
    }
    // 7 sensitive tuples in 10 exceed an alpha written as 0.7.
    InputError error;
    EXPECT_GT(7.0 / 10.0, configFrom(cases[2].text, error)->alpha);
}

TEST(ReadConfig, PathWithSpaceShiftsTheFields) {
    InputError error;
    const std::optional<Config> config = configFrom("3\n10\n5\nmy data\nv\ng\no\n0.5\n1\n4\n", error);
    ASSERT_FALSE(config);  // "data" becomes the value-count path, and so on, until alpha meets "o"
    EXPECT_NE(error.text.find("alpha is not a number: 'o'"), std::string::npos) << error.text;
}

TEST(ReadConfig, RefusesUnusableSettings) {
    struct Case {
        std::string text;
        std::string message;  // after "<path>:"
    };
    // The seven fields after noOfAttr, valid for five attributes. They let a case vary k,
    // noOfTuple or noOfAttr alone. With noOfAttr 1 the sensitive attribute 4 would be out of range
    // too, but the earlier field is the one reported.
    const std::string tail = "d\nv\ng\no\n0.5\n1\n4\n";
    const Case cases[] = {
        {"x\n10\n5\n" + tail, "1: k is not an integer: 'x'"},
        {"3\n10\n5.5\n" + tail, "3: noOfAttr is not an integer: '5.5'"},
        {"3\n10\n5\nd\nv\n", "5: ends before the hierarchy-file path"},
        {"3\n10\n5\nd\nv\ng\no\n", "7: ends before alpha"},
        {"0\n10\n5\n" + tail, "1: k must be at least 1, found 0"},
        {"3\n0\n5\n" + tail, "2: noOfTuple must be at least 1, found 0"},
        {"3\n10\n1\n" + tail, "3: noOfAttr must be at least 2, found 1"},
        {"3\n10\n5\nd\nv\ng\no\n0.5\n0\n", "9: noOfSenAttr must be at least 1, found 0"},
        {"3\n10\n5\nd\nv\ng\no\n0.5\n1\n5\n", "10: sensitive attribute 5 is outside 0..4"},
        {"3\n10\n5\nd\nv\ng\no\n0.5\n1\n-1\n", "10: sensitive attribute -1 is outside 0..4"},
        {"3\n10\n5\nd\nv\ng\no\n0.5\n2\n4\n", "10: ends before a sensitive attribute number"},
        {"3\n10\n5\n" + std::string(MAXSTR, 'p') + "\nv\ng\no\n0.5\n1\n4\n",
         "4: the tuple-file path is longer than 2047 characters"},
        {"99999999999\n10\n5\n" + tail, "1: k is not an integer: '99999999999'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        InputError error;
        EXPECT_FALSE(configFrom(c.text, error));
        EXPECT_FALSE(error.toStdout);
        EXPECT_NE(error.text.find("conf.txt:" + c.message + "\n"), std::string::npos) << error.text;
    }
    // A path of exactly MAXSTR - 1 characters fits.
    InputError error;
    EXPECT_TRUE(configFrom("3\n10\n5\n" + std::string(MAXSTR - 1, 'p') + "\nv\ng\no\n0.5\n1\n4\n", error));
}

TEST(ReadConfig, MissingFileUsesTheFixedMessage) {
    InputError error;
    EXPECT_FALSE(readConfig("/nonexistent/conf.txt", error));
    EXPECT_EQ(error.text, "File /nonexistent/conf.txt does not exist!\n");
    EXPECT_TRUE(error.toStdout);
}

TEST(ReadData, ReadsCellsAtLevelZeroWhateverTheLayout) {
    for (const char* tuples : {"5 1 0\n7 2 1\n", "5 1 0 7 2 1", "5\n1\n0\n\n7 2 1 99 99\n"}) {
        SCOPED_TRACE(tuples);
        ScratchDir dir;
        const Config config = twoTuplesIn(dir, tuples, "8 3 2\n");
        InputError error;
        const std::optional<DataSet> data = readData(config, error);
        ASSERT_TRUE(data) << error.text;
        EXPECT_EQ(data->noOfValue, (std::vector<int>{8, 3, 2}));
        // Cells are stored tuple by tuple, so with three attributes the cell of tuple t and
        // attribute a is number t * 3 + a: the 7 of tuple 1 is cell 3. Two tuples take six
        // numbers, which is why a trailing "99 99" is ignored.
        const std::vector<Dimension> expected = {{5, 0}, {1, 0}, {0, 0}, {7, 0}, {2, 0}, {1, 0}};
        EXPECT_EQ(data->cells, expected);
    }
}

TEST(ReadData, RefusesBadFiles) {
    struct Case {
        const char* tuples;
        const char* counts;
        std::string message;
    };
    // Tuples and attributes are counted from 0. Five numbers fill tuple 0 and two cells of tuple
    // 1, so the first one missing is attribute 2 of tuple 1. A count of 3 allows the codes 0..2,
    // so 3 itself is refused.
    const Case cases[] = {
        {"5 1 0 7 2", "8 3 2", "t:1: ends in tuple 1 of 2 (attribute 2)"},
        {"5 1 0\n7 x 1", "8 3 2", "t:2: tuple 1, attribute 1: not an integer: 'x'"},
        {"5 1 0 7 3 1", "8 3 2", "t:1: tuple 1, attribute 1: value 3 is outside 0..2"},
        {"5 1 0 7 -1 1", "8 3 2", "t:1: tuple 1, attribute 1: value -1 is outside 0..2"},
        {"5 1 0 7 2 1", "8 3", "v:1: ends after 2 of 3 value counts"},
        {"5 1 0 7 2 1", "8 0 2", "v:1: value count of attribute 1 must be at least 1, found 0"},
        {"5 1 0 7 2 1", "8 3.0 2", "v:1: value count of attribute 1 is not an integer: '3.0'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        const Config config = twoTuplesIn(dir, c.tuples, c.counts);
        InputError error;
        EXPECT_FALSE(readData(config, error));
        EXPECT_EQ(error.text, dir.path + "/" + c.message + "\n");
        EXPECT_FALSE(error.toStdout);
    }
}

TEST(ReadData, MissingFilesNameTheTupleFileFirst) {
    Config config;
    config.noOfTuple = 1;
    config.noOfAttr = 2;
    config.dataFile = "/nonexistent/t";
    config.noOfValueFile = "/nonexistent/v";
    InputError error;
    EXPECT_FALSE(readData(config, error));
    EXPECT_EQ(error.text, "File /nonexistent/t does not exist!\n");
}

TEST(GeneralizeDimension, OneStepThroughTheChosenTable) {
    GeneralizedLevelTable table;
    // The arguments after the table are the value, the level reached and the value reached: 5
    // becomes 2 at level 1.
    insertGeneralizedLevelTable(table, 5, 1, 2);
    insertGeneralizedLevelTable(table, 6, 2, 9);  // jumps two levels
    insertGeneralizedLevelTable(table, 5, 1, 3);  // never reached: the first entry wins
    struct Case {
        Dimension in;
        Dimension out;
    };
    // A value without an entry stays as it is (7@0). The cell's own level plays no part in the
    // search: 5@4 also becomes 2@1, so the caller has to pick the table that fits the cell's
    // level.
    const Case cases[] = {{{5, 0}, {2, 1}}, {{6, 0}, {9, 2}}, {{7, 0}, {7, 0}}, {{5, 4}, {2, 1}}};
    for (const Case& c : cases) {
        Dimension cell = c.in;
        generalizeDimension(cell, table);
        EXPECT_EQ(cell, c.out) << c.in.value << "@" << c.in.level;
    }
}

// The file gives a level count per attribute, the number of entries, then five numbers per entry:
// attribute, bottom level, value, top level, value there. So "0 1 1 2 0" takes value 1 of
// attribute 0 from level 1 to value 0 at level 2, and is stored in levelTable[1].
TEST(ReadGen, ReadsLevelCountsAndEntries) {
    for (const char* text : {"3\n2\n\n2\n0 0 4 1 1\n0 1 1 2 0\n", "3 2 2 0 0 4 1 1 0 1 1 2 0"}) {
        ScratchDir dir;
        dir.write("g", text);
        Config config;
        config.noOfAttr = 2;
        config.genFile = dir.path + "/g";
        InputError error;
        const std::optional<GenTable> gen = readGen(config, error);
        ASSERT_TRUE(gen) << error.text;
        EXPECT_EQ((*gen)[0].noOfLevel, 3);
        EXPECT_EQ((*gen)[1].noOfLevel, 2);
        ASSERT_EQ((*gen)[0].levelTable[1].noOfEntry(), 1);
        EXPECT_EQ((*gen)[0].levelTable[1].entry[0].genValue, 0);
        EXPECT_EQ((*gen)[0].levelTable[1].entry[0].genLevel, 2);
    }
}

TEST(ReadGen, RefusesInvalidEntriesAndMalformedFiles) {
    struct Case {
        const char* text;
        std::string message;  // the whole message; "@" stands for the file's path
        bool toStdout;
    };
    // In "1 2 7 2 3" the top level 2 is also too high for the two levels of attribute 1, yet the
    // message about bottom and top appears, so that check comes first. Levels count from 0: with
    // three levels the highest is 2, and a top level of 3 is refused. Blank lines count in the
    // reported line numbers.
    const Case cases[] = {
        {"3\n2\n\n1\n1 2 7 2 3\n",
         "Bottom level should be smaller than top level!\nNow, the bottom level is 2 and the top level is 2 for "
         "attribute 1.\n",
         true},
        {"3\n2\n\n1\n2 0 7 1 3\n",
         "The attribute no. should be smaller than the no. of attributes!\nNow, the attribute no. is 2 and the no. "
         "of attributes is 2.\n",
         true},
        {"3\n2\n\n1\n0 0 4 3 1\n",
         "Top level should be smaller than the no. of levels!\nNow, the top level is 3 and the no. of levels is 3 "
         "for attribute 0.\n",
         true},
        {"3\n2\n\n2\n0 0 4 1 1\n-1 0 4 1 1\n", "@:6: attribute number -1 is negative\n", false},
        {"3\n2\n\n1\n0 -1 4 1 1\n", "@:5: bottom level -1 is negative\n", false},
        {"1\n2\n\n0\n", "@:1: the number of levels of attribute 0 must be at least 2, found 1 (a quasi-identifier "
                        "needs a level above its values)\n",
         false},
        {"3\n0\n\n0\n", "@:2: the number of levels of attribute 1 must be at least 1, found 0\n", false},
        {"3\n2\n\n2\n0 0 4 1 1\n", "@:5: ends before entry 2 of 2 (its attribute number)\n", false},
        {"3\n2\n\n1\n0 0 x 1 1\n", "@:5: entry 1 of 1 (its value) is not an integer: 'x'\n", false},
        {"3\n", "@:1: ends before the number of levels of attribute 1\n", false},
        {"3\n2\n\n-4\n", "@:4: the number of entries is negative: -4\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScratchDir dir;
        dir.write("g", c.text);
        Config config;
        config.noOfAttr = 2;
        config.genFile = dir.path + "/g";
        InputError error;
        EXPECT_FALSE(readGen(config, error));
        std::string expected = c.message;
        if (expected[0] == '@') expected = config.genFile + expected.substr(1);
        EXPECT_EQ(error.text, expected);
        EXPECT_EQ(error.toStdout, c.toStdout);
    }
}

TEST(LoadInputs, RefusesIncompleteHierarchiesAndShortTables) {
    struct Case {
        int k;
        std::string hierarchy;
        std::string message;  // a part of the message
    };
    // In the first case tuple 1 holds value 1 of attribute 1, whose way up is cut at level 0. In
    // the second the steps exist but end in two top values where one is required. The third uses
    // the complete hierarchy, so that k is the one thing wrong.
    const Case cases[] = {
        // value 1 of attribute 1 has no entry at level 0
        {2, "2\n3\n2\n\n6\n0 0 0 1 0\n0 0 1 1 0\n1 0 0 1 0\n1 1 0 2 0\n2 0 0 1 0\n2 0 1 1 0\n",
         "attribute 1: value 1 (tuple 1) stops at value 1 of level 0, which has no entry; the top level is 2"},
        // attribute 0 splits into two top values
        {2, "2\n3\n2\n\n7\n0 0 0 1 0\n0 0 1 1 1\n1 0 0 1 0\n1 0 1 1 0\n1 1 0 2 0\n2 0 0 1 0\n2 0 1 1 0\n",
         "attribute 0: values 0 and 1 reach different top values, 0 and 1"},
        {3, kHierarchy,
         "k is 3 but the table has only 2 tuples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        // The two tuples use both values of each attribute, so a gap in either path upward is met.
        writeCase(dir, confIn(dir, c.k, 2), "0 0 0\n1 1 1\n", "2 2 2\n", c.hierarchy);
        InputError error;
        EXPECT_FALSE(loadInputs(dir.path + "/conf.txt", kRandomAlgorithm, error).has_value());
        EXPECT_NE(error.text.find(c.message), std::string::npos) << error.text;
        EXPECT_FALSE(error.toStdout);
    }
}

TEST(LoadInputs, CodeRangeIsCheckedOnlyWhereValuesAreCounted) {
    // Level-1 code 5 lies outside the two values of attribute 0: harmless for the
    // random algorithm, refused where cells are counted or keyed by value.
    const std::string hierarchy =
        "2\n3\n2\n\n7\n0 0 0 1 5\n0 0 1 1 5\n1 0 0 1 0\n1 0 1 1 0\n1 1 0 2 0\n2 0 0 1 0\n2 0 1 1 0\n";
    ScratchDir dir;
    writeCase(dir, confIn(dir, 2, 2), "0 0 0\n1 1 1\n", "2 2 2\n", hierarchy);
    InputError error;
    // The same files serve both calls; the algorithm is the one difference. Both values of
    // attribute 0 rise to 5, so they share a top value and the hierarchy still counts as complete.
    EXPECT_TRUE(loadInputs(dir.path + "/conf.txt", kRandomAlgorithm, error).has_value()) << error.text;
    EXPECT_FALSE(loadInputs(dir.path + "/conf.txt", kHierarchicalAlgorithm, error).has_value());
    EXPECT_EQ(error.text, dir.path + "/hierarchy.txt:6: attribute 0: value 5 is outside 0..1 (the attribute's value count)\n");
}
