/*
 * Exercises an AVL tree library with rows keyed by a 64-bit index: lookup, nearest-next search,
 * ordered walks, removal during a walk, and errors for bad arguments. The fixture makes a pool and
 * then a tree on it for each test, and add() inserts heap rows that the fixture also records in a
 * vector. Since the tree nodes lie inside the rows, teardown empties the tree before it frees the
 * rows, and destroys the tree before its pool.
 */
#include "uu_avl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct row_t {
    uint64_t index;
    int stamp;
    uu_avl_node_t node;
};

// Compares instead of subtracting: the unsigned difference 2 - 5 would wrap to a huge positive
// value, and a 64-bit difference need not fit the int result.
int compare_rows(const void *l, const void *r, void *)
{
    uint64_t a = static_cast<const row_t *>(l)->index;
    uint64_t b = static_cast<const row_t *>(r)->index;
    return a < b ? -1 : a > b ? 1 : 0;
}

struct Tree : ::testing::Test {
    uu_avl_pool_t *pool = nullptr;
    uu_avl_t *tree = nullptr;
    std::vector<row_t *> rows;

    void SetUp() override
    {
        pool = uu_avl_pool_create("test_index", sizeof(row_t), offsetof(row_t, node),
            compare_rows, UU_AVL_POOL_DEBUG);
        ASSERT_NE(pool, nullptr);
        tree = uu_avl_create(pool, nullptr, UU_AVL_DEBUG);
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override
    {
        // The walk is a robust one because the loop removes the object it has just been given; a
        // plain walk could lose its place.
        uu_avl_walk_t *w = uu_avl_walk_start(tree, UU_WALK_ROBUST);
        while (void *o = uu_avl_walk_next(w))
            uu_avl_remove(tree, o);
        uu_avl_walk_end(w);
        for (row_t *r : rows)
            delete r;
        uu_avl_destroy(tree);
        uu_avl_pool_destroy(pool);
    }
    row_t *add(uint64_t index)
    {
        row_t *r = new row_t{index, 0, {}};
        rows.push_back(r);
        uu_avl_node_init(r, &r->node, pool);
        uu_avl_index_t where;
        // The find has to miss, so a duplicate index fails the test. It also fills where, the
        // position uu_avl_insert needs, and the tree must not change between the two calls.
        EXPECT_EQ(uu_avl_find(tree, r, nullptr, &where), nullptr);
        uu_avl_insert(tree, r, where);
        return r;
    }
    void *nearest_next(uint64_t index)
    {
        // A row on the stack is enough for a key: compare_rows reads just the index, and the row
        // is not inserted.
        row_t key{index, 0, {}};
        uu_avl_index_t where;
        uu_avl_find(tree, &key, nullptr, &where);
        return uu_avl_nearest_next(tree, where);
    }
};

TEST_F(Tree, FindAndNearestNextGiveFirstObjectAtOrAfterKey)
{
    row_t *r2 = add(2);
    row_t *r5 = add(5);
    row_t *r9 = add(9);
    // On an exact hit both searches give the same row. Key 3 lies between 2 and 5, so the find
    // gives null and the nearest next is r5; 10 is past the last row, so both give null.
    struct { uint64_t key; row_t *found; row_t *next; } cases[] = {
        {0, nullptr, r2}, {2, r2, r2}, {3, nullptr, r5}, {5, r5, r5},
        {6, nullptr, r9}, {9, r9, r9}, {10, nullptr, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.key);
        row_t key{c.key, 0, {}};
        EXPECT_EQ(uu_avl_find(tree, &key, nullptr, nullptr), c.found);
        EXPECT_EQ(nearest_next(c.key), c.next);
    }
    EXPECT_EQ(uu_avl_numnodes(tree), 3u);
    EXPECT_EQ(uu_avl_first(tree), r2);
    EXPECT_EQ(uu_avl_next(tree, r2), r5);
    EXPECT_EQ(uu_avl_next(tree, r9), nullptr);
}

TEST_F(Tree, InsertionsInAnyOrderWalkInKeyOrder)
{
    for (uint64_t i : {7, 3, 11, 1, 5, 9, 2})
        add(i);
    std::vector<uint64_t> seen;
    uu_avl_walk_t *w = uu_avl_walk_start(tree, 0);
    while (void *o = uu_avl_walk_next(w))
        seen.push_back(static_cast<row_t *>(o)->index);
    uu_avl_walk_end(w);
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 5, 7, 9, 11}));
}

TEST_F(Tree, RobustWalkToleratesRemovingEachObjectItReturns)
{
    for (uint64_t i = 1; i <= 20; i++)
        add(i);
    uu_avl_walk_t *w = uu_avl_walk_start(tree, UU_WALK_ROBUST);
    int removed = 0;
    while (void *o = uu_avl_walk_next(w)) {
        uu_avl_remove(tree, o);
        removed++;
    }
    uu_avl_walk_end(w);
    // 20 removals show that the walk neither skipped nor repeated a row.
    EXPECT_EQ(removed, 20);
    EXPECT_EQ(uu_avl_numnodes(tree), 0u);
}

TEST(TreeErrors, BadArgumentsFailWithTheLastErrorText)
{
    // The node offset of 16 lies outside an object of 8 bytes.
    EXPECT_EQ(uu_avl_pool_create("p", 8, 16, compare_rows, 0), nullptr);
    EXPECT_EQ(uu_error(), (uint32_t)UU_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(uu_strerror(uu_error()), "Invalid argument");
    // Size and offset are valid here, so the flag is the one thing wrong and the error names it.
    EXPECT_EQ(uu_avl_pool_create("p", sizeof(row_t), offsetof(row_t, node), compare_rows, 0x80), nullptr);
    EXPECT_EQ(uu_error(), (uint32_t)UU_ERROR_UNKNOWN_FLAG);
    EXPECT_EQ(uu_avl_create(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(uu_error(), (uint32_t)UU_ERROR_INVALID_ARGUMENT);
}

TEST_F(Tree, DebugChecksCatchAStalePosition)
{
    row_t *r = new row_t{4, 0, {}};
    rows.push_back(r);
    uu_avl_node_init(r, &r->node, pool);
    uu_avl_index_t where;
    // The position is taken while the tree is still empty. The insert runs in the death-test
    // child, so in the parent r stays out of the tree and teardown frees it through rows.
    uu_avl_find(tree, r, nullptr, &where);
    add(8);   /* the tree changes: the position is stale */
    EXPECT_DEATH(uu_avl_insert(tree, r, where), "position from before the tree changed");
}

} // namespace
