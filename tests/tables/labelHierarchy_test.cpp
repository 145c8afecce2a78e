// Label hierarchies read from delimited files.
#include "tables/labelHierarchy.h"

#include <gtest/gtest.h>

#include "testUtil.h"

// Codes are positions in the label list of their level, and parent[l] maps a code at level l to
// one at level l + 1. Lyon is leaf 2; parent[0][2] is 0, France, and parent[1][0] is 0, Europe.
TEST(ReadLabelHierarchy, CodesEveryLevelInOrderOfFirstAppearance) {
    ScratchDir dir;
    dir.write("h.csv", "Paris;France;Europe;*\nBerlin;Germany;Europe;*\nLyon;France;Europe;*\nCairo;Egypt;Africa;*\n");
    std::string error;
    const std::optional<LabelHierarchy> h = readLabelHierarchy(dir.path + "/h.csv", 0, error);
    ASSERT_TRUE(h) << error;
    ASSERT_EQ(h->noOfLevel(), 4);
    EXPECT_EQ(h->label[0], (std::vector<std::string>{"Paris", "Berlin", "Lyon", "Cairo"}));
    EXPECT_EQ(h->label[1], (std::vector<std::string>{"France", "Germany", "Egypt"}));
    EXPECT_EQ(h->label[3], (std::vector<std::string>{"*"}));
    EXPECT_EQ(h->parent[0], (std::vector<int>{0, 1, 0, 2}));
    EXPECT_EQ(h->parent[1], (std::vector<int>{0, 0, 1}));
    // Counts the original values below each node: France has Paris and Lyon, the other two
    // countries one each.
    EXPECT_EQ(h->leaves[1], (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(h->leaves[3], (std::vector<int>{4}));
    const int lyon = leafCode(*h, "Lyon");
    EXPECT_EQ(ancestorLevel(*h, lyon, "Lyon"), 0);
    EXPECT_EQ(ancestorLevel(*h, lyon, "Europe"), 2);
    EXPECT_EQ(ancestorLevel(*h, lyon, "Germany"), -1);  // a label of another chain
    EXPECT_EQ(leafCode(*h, "France"), -1);              // not an original value
}

// A repeated label is accepted as long as it covers the same original values at both levels;
// otherwise the label alone would not tell which group is meant.
TEST(ReadLabelHierarchy, ALabelAtTwoLevelsThatNamesOneNode) {
    // Paris is its own level-1 group, and the top value has one leaf under it.
    const std::string texts[] = {"Paris;Paris;France;*\nLyon;Lyon;France;*\n", "only;*;*\n"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ScratchDir dir;
        dir.write("h.csv", text);
        std::string error;
        EXPECT_TRUE(readLabelHierarchy(dir.path + "/h.csv", 0, error)) << error;
    }
}

TEST(ReadLabelHierarchy, RefusesMalformedFilesNamingTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a;x;*\nb;*\n", "h.csv:2: 2 columns, the first row has 3"},
        {"a;x;*\nb;x;*\na;y;*\n", "h.csv:3: a second row for 'a' (the first is line 1)"},
        {"a;x;*\nb;x;all\n", "h.csv:2: top value 'all' differs from '*' of the first row"},
        {"a;x;P;*\nb;x;Q;*\n", "h.csv:2: 'x' generalises to 'Q' here but to 'P' on line 1"},
        {"a\nb\n", "h.csv:1: a hierarchy row needs the original value and at least its top value"},
        {"20;21;*\n21;20;*\n", "h.csv:2: '21' is a label at level 0 here and at level 1 on line 1, for different values"},
        {"a;a;*\nc;a;*\n", "h.csv:1: 'a' is a label at levels 0 and 1 here, for different values"},
        {"a;x;*\rb;x;*\rc;*\r", "h.csv:3: 2 columns, the first row has 3"},
        {"\xEF\xBB\xBF" "a;x;*\na;y;*\n", "h.csv:2: a second row for 'a' (the first is line 1)"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        ScratchDir dir;
        dir.write("h.csv", text);
        std::string error;
        EXPECT_FALSE(readLabelHierarchy(dir.path + "/h.csv", 0, error));
        // The message begins with the path as it was passed in, so the scratch directory goes in
        // front.
        EXPECT_EQ(error, dir.path + "/" + message + "\n");
    }
}
