/*
 * Tests the choice of the attribute to generalise next. returnEntropyList gives one entropy per
 * attribute, taken over the values the classes hold and weighted by class size, and
 * chooseBestAttribute picks the greatest among attributes outside senAttr. The helpers build only
 * the radices and cells needed, since member counts come from the class list and not from the data
 * set.
 */
#include "progressive/entropy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "progressive/fixture.h"

using namespace progressive_test;

namespace {

DataSet radices(std::vector<int> noOfValue) {
    DataSet d;
    d.noOfAttr = static_cast<int>(noOfValue.size());
    d.noOfValue = std::move(noOfValue);
    return d;
}

std::vector<Dimension> cells(std::initializer_list<int> values) {
    std::vector<Dimension> v;
    for (const int x : values) v.push_back({x, 0});
    return v;
}

}  // namespace

// Attribute 0 holds value 1 for 3 members and value 2 for 1, so the shares are 0.75 and 0.25;
// counting classes instead would give ln 2, about 0.693. Attribute 1 has one value and so entropy
// 0. Attribute 2 is the sensitive one and still gets its entropy.
TEST(Entropy, WeighsEveryClassByItsMembers) {
    const DataSet d = radices({4, 4, 2});
    const EqClass list = eqClassOf({eqTuple(0, {0, 1, 2}, {0, 0, 0}, cells({1, 3, 0})),
                                    eqTuple(1, {3}, {1}, cells({2, 3, 1}))});
    const std::vector<double> entropy = returnEntropyList(list, d, settings(1, 0.5, 3));

    char text[32];
    std::snprintf(text, sizeof text, "%.6f", entropy[0]);
    EXPECT_STREQ(text, "0.562335");
    EXPECT_DOUBLE_EQ(entropy[0], -(0.75 * std::log(0.75) + 0.25 * std::log(0.25)));
    EXPECT_EQ(entropy[1], 0.0);
    EXPECT_DOUBLE_EQ(entropy[2], entropy[0]);
}

// An attribute must beat the best so far strictly, starting from 0 at attribute 0. Ties therefore
// go to the lower number, and attribute 0 is also the answer when nothing qualifies.
TEST(ChooseBestAttribute, GreatestEntropyOutsideSenAttrLowestOnTies) {
    const DataSet d = radices({4, 4, 4, 2});
    const struct {
        const char* what;
        std::vector<int> senAttr;
        std::vector<Dimension> first;
        std::vector<Dimension> second;
        int expected;
    } cases[] = {
        {"equal greatest entropies", {3}, cells({0, 1, 1, 0}), cells({0, 2, 2, 1}), 1},
        {"every attribute single-valued", {3}, cells({2, 1, 1, 0}), cells({2, 1, 1, 0}), 0},
        {"an attribute of senAttr is passed over", {1, 3}, cells({0, 1, 0, 0}), cells({0, 2, 1, 1}), 2},
        {"nothing above 0 outside senAttr gives attribute 0 even in senAttr", {0, 3}, cells({0, 1, 1, 0}),
         cells({3, 1, 1, 1}), 0},
    };
    for (const auto& c : cases) {
        Config config = settings(1, 0.5, 4);
        config.senAttr = c.senAttr;
        // settings() names a single sensitive attribute, so the count has to be replaced together
        // with the list.
        config.noOfSenAttr = static_cast<int>(c.senAttr.size());
        const EqClass list = eqClassOf({eqTuple(0, {0}, {0}, c.first), eqTuple(1, {1, 2}, {1, 0}, c.second)});
        EXPECT_EQ(chooseBestAttribute(list, d, config), c.expected) << c.what;
    }
}
