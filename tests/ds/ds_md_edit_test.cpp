/* Editing MDs: copies, lookups, deletion, linking, and every call given
 * bad cookies, NULLs and cycles. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "md_flips.h"
#include "tgrd_md.h"

namespace {

/* root -fwd-> a, b; a, b -back-> root; c below a and b (-back-> a, b). */
md_t *tree()
{
    md_t *md = md_new_md();
    mde_cookie_t root = md_new_node(md, "root");
    mde_cookie_t a = md_link_new_node(md, "slot", root, "fwd", "back");
    mde_cookie_t b = md_link_new_node(md, "slot", root, "fwd", "back");
    mde_cookie_t c = md_new_node(md, "card");
    md_add_arc_property(md, a, "fwd", c);
    md_add_arc_property(md, c, "back", a);
    md_add_arc_property(md, b, "fwd", c);
    md_add_arc_property(md, c, "back", b);
    md_add_val_property(md, c, "id", 7);
    return md;
}

std::vector<std::string> names(md_t *md)
{
    std::vector<std::string> v;
    for (int i = 0; i < md_node_count(md); i++)
        v.push_back(md_node_name(md, i));
    return v;
}

TEST(MdEdit, CloneIsIndependent)
{
    md_t *md = tree();
    md_t *c = md_clone(md);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(md_delete_node(c, 1), 0);
    EXPECT_EQ(md_node_count(md), 4);
    EXPECT_EQ(md_node_count(c), 3);
    EXPECT_EQ(md_clone(NULL), nullptr);
    md_fini(c);
    md_fini(md);
}

TEST(MdEdit, DeleteRenumbersAndDropsArcs)
{
    md_t *md = tree();
    ASSERT_EQ(md_delete_node(md, 1), 0);        /* the first slot */
    EXPECT_EQ(names(md), (std::vector<std::string>{ "root", "slot", "card" }));
    mde_cookie_t arc;
    ASSERT_EQ(md_get_prop_arc(md, 0, "fwd", &arc), 0);
    EXPECT_EQ(arc, 1u);                          /* the second slot, moved down */
    ASSERT_EQ(md_get_prop_arc(md, 2, "back", &arc), 0);
    EXPECT_EQ(arc, 1u);                          /* the arc to the deleted slot went */
    /* Build indexes stay with their nodes: the card was made fourth. */
    EXPECT_EQ(md_find_node_index(md, 3), 2u);
    EXPECT_EQ(md_find_node_index(md, 1), MDE_INVAL_ELEM_COOKIE);
    EXPECT_EQ(md_find_node(md, "card"), 2u);
    EXPECT_EQ(md_find_node(md, "nothing"), MDE_INVAL_ELEM_COOKIE);
    md_fini(md);
}

TEST(MdEdit, ScourRemovesMarkedNodesAndTheirOrphans)
{
    /* Both parents of the card go: the card goes with them. */
    md_t *md = tree();
    mde_str_cookie_t back = md_find_name(md, "back");
    EXPECT_EQ(md_mark_node_deleted(md, 1), 0);
    EXPECT_EQ(md_mark_node_deleted(md, 2), 0);
    EXPECT_EQ(md_scour(md, back), 3);
    EXPECT_EQ(names(md), (std::vector<std::string>{ "root" }));
    mde_cookie_t arc;
    EXPECT_LT(md_get_prop_arc(md, 0, "fwd", &arc), 0);
    md_fini(md);

    /* One parent stays: so does the card. */
    md = tree();
    EXPECT_EQ(md_mark_node_deleted(md, 1), 0);
    EXPECT_EQ(md_scour(md, back), 1);
    EXPECT_EQ(names(md), (std::vector<std::string>{ "root", "slot", "card" }));
    md_fini(md);

    /* Without a back name only the marked nodes go. */
    md = tree();
    md_mark_node_deleted(md, 1);
    md_mark_node_deleted(md, 2);
    EXPECT_EQ(md_scour(md, MDE_INVAL_STR_COOKIE), 2);
    EXPECT_EQ(md_node_count(md), 2);
    md_fini(md);
}

TEST(MdEdit, ScourEndsOnCyclesOfBackArcs)
{
    /* x and y are each other's only parent, below a marked root. */
    md_t *md = md_new_md();
    mde_cookie_t root = md_new_node(md, "root");
    mde_cookie_t x = md_new_node(md, "x"), y = md_new_node(md, "y");
    md_add_arc_property(md, x, "back", y);
    md_add_arc_property(md, y, "back", x);
    md_add_arc_property(md, x, "back", root);
    md_mark_node_deleted(md, root);
    /* y still has x and x has y: neither is orphaned by the root alone. */
    EXPECT_EQ(md_scour(md, md_find_name(md, "back")), 1);
    EXPECT_EQ(md_node_count(md), 2);
    md_fini(md);
}

TEST(MdEdit, AddCopiesWithArcsAndBuildIndexes)
{
    md_t *dst = md_new_md();
    mde_cookie_t top = md_new_node(dst, "root");
    mde_cookie_t slots = md_link_new_node(dst, "hotplug-slots", top, "fwd", "back");
    md_t *src = tree();
    int first = md_add(dst, src);
    ASSERT_EQ(first, 2);
    ASSERT_EQ(md_node_count(dst), 6);
    mde_cookie_t card = md_find_node_index(dst, (uint64_t)first + 3);
    EXPECT_STREQ(md_node_name(dst, card), "card");
    mde_cookie_t arc;
    ASSERT_EQ(md_get_prop_arc(dst, card, "back", &arc), 0);
    EXPECT_EQ(arc, 3u);                          /* the copy of src's node 1 */
    uint64_t v;
    ASSERT_EQ(md_get_prop_val(dst, card, "id", &v), 0);
    EXPECT_EQ(v, 7u);
    std::vector<mde_cookie_t> list(md_node_count(dst));
    EXPECT_EQ(md_scan_nodes(dst, md_find_name(dst, "slot"), list.data()), 2);
    EXPECT_EQ(list[0], 3u);
    EXPECT_EQ(md_scan_nodes(dst, md_find_name(dst, "nothing"), NULL), 0);
    EXPECT_EQ(md_add_arc_property(dst, slots, "fwd", card), 0);
    /* An MD added to itself doubles. */
    EXPECT_EQ(md_add(src, src), 4);
    EXPECT_EQ(md_node_count(src), 8);
    md_fini(src);
    md_fini(dst);
}

TEST(MdEdit, UpdateValueProperty)
{
    md_t *md = tree();
    EXPECT_EQ(md_update_value_property(md, 3, "id", 9), 0);
    uint64_t v = 0;
    md_get_prop_val(md, 3, "id", &v);
    EXPECT_EQ(v, 9u);
    EXPECT_LT(md_update_value_property(md, 3, "missing", 1), 0);
    EXPECT_LT(md_update_value_property(md, 0, "id", 1), 0);
    md_fini(md);
}

TEST(MdEdit, BadArgumentsAreRefusedAndChangeNothing)
{
    md_t *md = tree();
    const mde_cookie_t bad[] = { 4, 1000, MDE_INVAL_ELEM_COOKIE };
    for (mde_cookie_t c : bad) {
        SCOPED_TRACE(c);
        EXPECT_LT(md_delete_node(md, c), 0);
        EXPECT_LT(md_mark_node_deleted(md, c), 0);
        EXPECT_EQ(md_link_new_node(md, "n", c, "fwd", "back"), MDE_INVAL_ELEM_COOKIE);
        EXPECT_LT(md_update_value_property(md, c, "id", 1), 0);
    }
    EXPECT_EQ(md_link_new_node(md, "", 0, "fwd", "back"), MDE_INVAL_ELEM_COOKIE);
    EXPECT_EQ(md_link_new_node(md, "n", 0, NULL, "back"), MDE_INVAL_ELEM_COOKIE);
    EXPECT_EQ(md_link_new_node(md, "n", 0, "fwd", ""), MDE_INVAL_ELEM_COOKIE);
    EXPECT_EQ(md_link_new_node(md, std::string(70000, 'n').c_str(), 0, "fwd", "back"),
              MDE_INVAL_ELEM_COOKIE);
    EXPECT_EQ(md_node_count(md), 4);
    EXPECT_EQ(md_scour(md, md_find_name(md, "back")), 0);   /* nothing marked */
    EXPECT_EQ(md_node_count(md), 4);

    EXPECT_EQ(md_find_node(NULL, "root"), MDE_INVAL_ELEM_COOKIE);
    EXPECT_EQ(md_find_node(md, NULL), MDE_INVAL_ELEM_COOKIE);
    EXPECT_LT(md_delete_node(NULL, 0), 0);
    EXPECT_LT(md_mark_node_deleted(NULL, 0), 0);
    EXPECT_LT(md_scour(NULL, 0), 0);
    EXPECT_LT(md_add(NULL, md), 0);
    EXPECT_LT(md_add(md, NULL), 0);
    EXPECT_LT(md_scan_nodes(NULL, 0, NULL), 0);
    EXPECT_EQ(md_find_node_index(NULL, 0), MDE_INVAL_ELEM_COOKIE);
    EXPECT_EQ(md_find_node_index(md, ~0ull), MDE_INVAL_ELEM_COOKIE);
    EXPECT_LT(md_update_value_property(NULL, 0, "id", 1), 0);
    EXPECT_LT(md_update_value_property(md, 3, NULL, 1), 0);

    /* A hostile serialised MD, edited after scanning, stays consistent:
     * every bit flip that scans is cloned, scoured and serialised again. */
    void *buf = NULL;
    int len = md_gen_bin(md, &buf);
    ASSERT_GT(len, 0);
    std::vector<uint8_t> bin((uint8_t *)buf, (uint8_t *)buf + len);
    free(buf);
    dstest::for_each_scanned_flip(bin, [](md_t *x) {
        md_t *c = md_clone(x);
        for (int n = 0; n < md_node_count(c); n += 2)
            md_mark_node_deleted(c, n);
        EXPECT_GE(md_scour(c, md_find_name(c, "back")), 0);
        EXPECT_GE(md_add(c, x), 0);
        void *out = NULL;
        EXPECT_GT(md_gen_bin(c, &out), 0);
        free(out);
        md_fini(c);
    });
    md_fini(md);
}

} // namespace
