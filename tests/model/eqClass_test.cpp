/*
 * Exercises the list of equivalence classes from grouping tuples through to printing. The first
 * test builds classes from a small table and then splits them by size at k, and later ones build
 * lists by hand to check positions, lookup by id and the routing between the in-progress and
 * finished lists. Order matters throughout: expected results are id sequences, so a list with the
 * right classes in the wrong order fails. One test replays random operations against a plain
 * vector as the reference.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "model/eqClass.h"
#include "run/output.h"
#include "testUtil.h"

namespace {

// Captures the printed text in memory so that it can be compared as a string.
std::string listing(const EqClass& list, int count) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    std::fflush(stdout);
    printEquivalenceClass(RunStreams{nullptr, stream}, list, count);
    // Closing flushes the stream and finalises buffer and size, so neither may be read before
    // this. The buffer stays allocated afterwards and belongs to the caller, hence the copy and
    // the free below.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

}  // namespace

TEST(GenerateEquivalenceClass, SixTuplesGiveThreeClasses) {
    DataSet data;
    data.noOfAttr = 3;
    data.noOfTuple = 6;
    data.noOfValue = {3, 2, 2};
    for (const auto& row : std::vector<std::vector<int>>{{0, 1, 0}, {2, 0, 1}, {0, 1, 1}, {2, 0, 1}, {1, 1, 0}, {0, 1, 0}}) {
        // Cells lie row after row, so attribute a of tuple t is at index t * 3 + a; the later edit
        // of the table relies on this.
        for (const int v : row) data.cells.push_back(Dimension{v, 0});
    }
    Config config;
    config.noOfAttr = 3;
    config.k = 2;
    config.senAttr = {2};
    EqClass pro = generateEquivalenceClass(data, createSummary(data), config);
    ASSERT_EQ(pro.noOfEqTuple, 3);
    struct Expected {
        std::vector<int> value, member, sen;
        int noOfSen;
    };
    // Grouping ignores the sensitive attribute 2: tuples 0, 2 and 5 share (0, 1) and form one
    // class although their last values differ. The class value is the full row of its first
    // member, here tuple 2. Entries of sen run parallel to member, so {2, 5, 0} gives {1, 0, 0}
    // and noOfSen is 1.
    const Expected expected[] = {{{2, 0, 1}, {1, 3}, {1, 1}, 2}, {{1, 1, 0}, {4}, {0}, 0}, {{0, 1, 1}, {2, 5, 0}, {1, 0, 0}, 1}};
    for (int i = 0; i < 3; ++i) {
        const EqTuple& t = eqTupleAt(pro, i);
        std::vector<int> value;
        for (const Dimension& d : t.value) value.push_back(d.value);
        EXPECT_EQ(t.id, i);
        EXPECT_EQ(value, expected[i].value);
        EXPECT_EQ(t.member, expected[i].member);
        EXPECT_EQ(t.sen, expected[i].sen);
        EXPECT_EQ(t.noOfSen, expected[i].noOfSen);
    }

    EqClass final = new_equivalenceClass();
    // With k = 2 the classes of two and three members move and keep their relative order, while
    // the single-member class 1 stays.
    kDist_moveSatisfiedEqClass(pro, final, 2);
    EXPECT_EQ(idsOf(pro), std::vector<int>{1});
    EXPECT_EQ(idsOf(final), (std::vector<int>{0, 2}));

    // Only the value 1 marks a tuple as sensitive.
    data.cells[2 * 3 + 2].value = 2;
    // The sensitive column now holds 0, 1 and 2, so its value count must grow from 2 to 3 before
    // the summary is rebuilt.
    data.noOfValue[2] = 3;
    pro = generateEquivalenceClass(data, createSummary(data), config);
    EXPECT_EQ(eqTupleAt(pro, pro.noOfEqTuple - 1).sen, (std::vector<int>{0, 0, 0}));
}

TEST(EqClassList, KeepsOrderThroughInsertsAndRemovals) {
    EqClass list;
    for (int id : {0, 1, 2}) insertEqTupleIntoEqClass(list, classOf(id, {0}, 1));
    EXPECT_EQ(removeEqTupleFromEqClass(list, 0).id, 0);
    EXPECT_EQ(idsOf(list), (std::vector<int>{1, 2}));

    EqClass one;
    insertEqTupleIntoEqClass(one, classOf(7, {0}, 1));
    // Removing the sole element must leave a list that reports a missing id as -1 and still
    // accepts an insert at position 0.
    removeEqTupleFromEqClass(one, 0);
    EXPECT_EQ(one.noOfEqTuple, 0);
    EXPECT_EQ(kDist_findEqTupleIndex(7, one), -1);
    insertEqTupleIntoEqClass(one, classOf(8, {0}, 1));
    EXPECT_EQ(kDist_findEqTupleIndex(8, one), 0);

    EqClass zeros;
    int id = 0;
    // Empty classes sit at the front and side by side in the middle, so a removal that skips the
    // element after a deleted one would be caught.
    for (int members : {0, 3, 0, 0, 2}) insertEqTupleIntoEqClass(zeros, classOf(id++, {0}, members));
    removeEquivalenceClassWithZeroMember(zeros);
    EXPECT_EQ(idsOf(zeros), (std::vector<int>{1, 4}));

    EqClass twins;
    insertEqTupleIntoEqClass(twins, classOf(3, {0}, 1));
    insertEqTupleIntoEqClass(twins, classOf(5, {0}, 1));
    insertEqTupleIntoEqClass(twins, classOf(5, {0}, 2));
    // With duplicate ids the lookup returns the first position. Once that twin is removed the
    // other moves up to position 1, and its two members prove which one survived.
    EXPECT_EQ(kDist_findEqTupleIndex(5, twins), 1);
    removeEqTupleFromEqClass(twins, 1);
    EXPECT_EQ(kDist_findEqTupleIndex(5, twins), 1);
    EXPECT_EQ(noOfMem(eqTupleAt(twins, 1)), 2);
}

TEST(EqClassList, AgreesWithAPlainVectorUnderManyOperations) {
    // The fixed seed makes a failing sequence repeatable.
    std::mt19937 rng(99);
    EqClass list;
    std::vector<int> model;
    int nextId = 0;
    for (int step = 0; step < 20000; ++step) {
        // Inserting about two times in three makes the list grow overall. The emptiness test comes
        // first because the removal branch takes a remainder by the size.
        if (model.empty() || rng() % 3 != 0) {
            insertEqTupleIntoEqClass(list, classOf(nextId, {0}, 1));
            model.push_back(nextId++);
        } else {
            const int position = static_cast<int>(rng() % model.size());
            ASSERT_EQ(removeEqTupleFromEqClass(list, position).id, model[static_cast<std::size_t>(position)]);
            model.erase(model.begin() + position);
        }
        // Full comparisons are costly, so they run every 997 steps and look up every seventh
        // position; each removal is still checked at once.
        if (step % 997 == 0) {
            ASSERT_EQ(idsOf(list), model);
            for (std::size_t p = 0; p < model.size(); p += 7) {
                ASSERT_EQ(kDist_findEqTupleIndex(model[p], list), static_cast<int>(p));
                ASSERT_EQ(eqTupleAt(list, static_cast<int>(p)).id, model[p]);
            }
        }
    }
}

TEST(KDistRemoveEqTupleFromProcFinal, SmallClassesAreSoughtInBothLists) {
    EqClass pro;
    EqClass final;
    insertEqTupleIntoEqClass(pro, classOf(1, {0}, 1));
    insertEqTupleIntoEqClass(final, classOf(2, {0}, 1));  // a small finished class, as a suppressed one is
    insertEqTupleIntoEqClass(final, classOf(3, {0}, 4));
    // With k = 3, a one-member class is found even though it sits in the finished list, so small
    // size alone must not limit the search to pro.
    EXPECT_EQ(kDist_removeEqTupleFromProcFinal(pro, final, classOf(2, {0}, 1), 3)->id, 2);
    EXPECT_EQ(kDist_removeEqTupleFromProcFinal(pro, final, classOf(3, {0}, 4), 3)->id, 3);
    EXPECT_FALSE(kDist_removeEqTupleFromProcFinal(pro, final, classOf(9, {0}, 1), 3));
    EXPECT_EQ(idsOf(pro), std::vector<int>{1});
    EXPECT_EQ(final.noOfEqTuple, 0);

    // The size limit is inclusive: two members go to pro, exactly three go to final.
    kDist_insertEqTuple2ProcFinal(pro, final, classOf(4, {0}, 2), 3);
    kDist_insertEqTuple2ProcFinal(pro, final, classOf(5, {0}, 3), 3);
    EXPECT_EQ(idsOf(pro), (std::vector<int>{1, 4}));
    EXPECT_EQ(idsOf(final), std::vector<int>{5});
}

TEST(PrintEquivalenceClass, ListsLevelBeforeValue) {
    EqClass list;
    EqTuple t = classOf(4, {0}, 2);
    // The value is the first field and the level the second, so {7, 1} prints as (1 7).
    t.value = {Dimension{7, 1}, Dimension{0, 0}};
    t.sen = {1, 0};
    t.noOfSen = 1;
    insertEqTupleIntoEqClass(list, t);
    // The heading shows the position 0, whereas the id line shows 4.
    EXPECT_EQ(listing(list, 2),
              "---------------------------------------------\n"
              "No. of Eq. Classes: 1\n"
              "      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"
              "      Eq. Class 0. \n"
              "           Value         : (1 7) (0 0) \n"
              "           id            : 4\n"
              "           No. of Members: 2\n"
              "           No. of Sens   : 1\n"
              "           Members : \n"
              "              400 401 \n"
              "           Sens : \n"
              "              1 0 \n"
              "\n");
}
