/* The machine-description library: round trip, walks, and hostile input. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "md_flips.h"
#include "tgrd_md.h"

namespace {

/* root -fwd-> a, b; a -fwd-> c; c -back-> root (a cycle over another
 * arc name); b -fwd-> c (shared). */
md_t *sample()
{
    md_t *md = md_new_md();
    mde_cookie_t root = md_new_node(md, "root");
    mde_cookie_t a = md_new_node(md, "component");
    mde_cookie_t b = md_new_node(md, "component");
    mde_cookie_t c = md_new_node(md, "variables");
    md_add_arc_property(md, root, "fwd", a);
    md_add_arc_property(md, root, "fwd", b);
    md_add_arc_property(md, a, "fwd", c);
    md_add_arc_property(md, b, "fwd", c);
    md_add_arc_property(md, c, "back", root);
    md_add_str_property(md, a, "topo-hc-name", "pciexrc");
    md_add_val_property(md, b, "id", 0x1122334455667788ull);
    md_add_data_property(md, c, "blob", "\x01\x00\x02", 3);
    md_add_str_property(md, c, "empty", "");
    return md;
}

std::vector<uint8_t> serialise(md_t *md)
{
    void *buf = NULL;
    int len = md_gen_bin(md, &buf);
    EXPECT_GT(len, 0);
    std::vector<uint8_t> v((uint8_t *)buf, (uint8_t *)buf + (len > 0 ? len : 0));
    free(buf);
    return v;
}

TEST(Md, RoundTripKeepsNodesAndProperties)
{
    md_t *md = sample();
    std::vector<uint8_t> bin = serialise(md);
    md_fini(md);

    md_t *back = md_scan_bin(bin.data(), bin.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(md_node_count(back), 4);
    EXPECT_EQ(md_root_node(back), 0u);
    EXPECT_STREQ(md_node_name(back, 3), "variables");
    char *s = NULL;
    ASSERT_EQ(md_get_prop_str(back, 1, "topo-hc-name", &s), 0);
    EXPECT_STREQ(s, "pciexrc");
    ASSERT_EQ(md_get_prop_str(back, 3, "empty", &s), 0);
    EXPECT_STREQ(s, "");
    uint64_t v = 0;
    ASSERT_EQ(md_get_prop_val(back, 2, "id", &v), 0);
    EXPECT_EQ(v, 0x1122334455667788ull);
    uint8_t *d = NULL;
    int dl = 0;
    ASSERT_EQ(md_get_prop_data(back, 3, "blob", &d, &dl), 0);
    ASSERT_EQ(dl, 3);
    EXPECT_EQ(memcmp(d, "\x01\x00\x02", 3), 0);
    mde_cookie_t arc;
    ASSERT_EQ(md_get_prop_arc(back, 1, "fwd", &arc), 0);
    EXPECT_EQ(arc, 3u);
    /* Missing properties and the wrong kind are negative. */
    EXPECT_LT(md_get_prop_arc(back, 1, "back", &arc), 0);
    EXPECT_LT(md_get_prop_val(back, 1, "topo-hc-name", &v), 0);
    EXPECT_LT(md_get_prop_val(back, 99, "id", &v), 0);
    /* The serialised form is stable. */
    EXPECT_EQ(serialise(back), bin);
    md_fini(back);
}

TEST(Md, ScanDagFollowsOneArcNameOnce)
{
    md_t *md = sample();
    std::vector<mde_cookie_t> list(md_node_count(md));
    mde_str_cookie_t fwd = md_find_name(md, "fwd");
    int n = md_scan_dag(md, md_root_node(md), md_find_name(md, "component"), fwd, list.data());
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0], 1u);
    EXPECT_EQ(list[1], 2u);
    /* c is reached twice over "fwd" but listed once. */
    EXPECT_EQ(md_scan_dag(md, 0, md_find_name(md, "variables"), fwd, list.data()), 1);
    /* "back" leads nowhere from the root; an unknown name matches nothing. */
    EXPECT_EQ(md_scan_dag(md, 0, md_find_name(md, "variables"), md_find_name(md, "back"), NULL), 0);
    EXPECT_EQ(md_find_name(md, "nothing"), MDE_INVAL_STR_COOKIE);
    EXPECT_EQ(md_scan_dag(md, 0, MDE_INVAL_STR_COOKIE, fwd, NULL), 0);
    EXPECT_EQ(md_scan_dag(md, 42, 0, fwd, NULL), -1);
    md_fini(md);
}

TEST(Md, HostileInputIsAnErrorNeverACrash)
{
    md_t *md = sample();
    std::vector<uint8_t> bin = serialise(md);
    md_fini(md);

    /* Every truncation fails. */
    for (size_t n = 0; n < bin.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(md_scan_bin(bin.data(), n), nullptr);
    }
    /* Trailing bytes fail. */
    std::vector<uint8_t> longer = bin;
    longer.push_back(0);
    EXPECT_EQ(md_scan_bin(longer.data(), longer.size()), nullptr);
    /* Every single-bit flip either fails or gives an MD that can be
     * walked and serialised again. */
    dstest::for_each_scanned_flip(bin, [](md_t *x) {
        int nodes = md_node_count(x);
        std::vector<mde_cookie_t> list(nodes > 0 ? nodes : 1);
        if (nodes > 0)
            md_scan_dag(x, 0, md_find_name(x, "component"), md_find_name(x, "fwd"), list.data());
        void *buf = NULL;
        EXPECT_GT(md_gen_bin(x, &buf), 0);
        free(buf);
    });
    /* Field by field: a node count far beyond the input, an arc to a node
     * that does not exist, an unknown property type, a NUL in a name. */
    const uint8_t huge_count[] = { 'T', 'M', 'D', 1, 0xff, 0xff, 0xff, 0xff };
    EXPECT_EQ(md_scan_bin(huge_count, sizeof(huge_count)), nullptr);
    const uint8_t bad_arc[] = { 'T', 'M', 'D', 1, 0, 0, 0, 1,
                                0, 1, 'n', 0, 1,                 /* node "n", 1 prop */
                                4, 0, 1, 'a', 0, 0, 0, 1 };      /* arc "a" -> node 1 */
    EXPECT_EQ(md_scan_bin(bad_arc, sizeof(bad_arc)), nullptr);
    const uint8_t good_arc[] = { 'T', 'M', 'D', 1, 0, 0, 0, 1,
                                 0, 1, 'n', 0, 1,
                                 4, 0, 1, 'a', 0, 0, 0, 0 };     /* arc to itself */
    md_t *ok = md_scan_bin(good_arc, sizeof(good_arc));
    EXPECT_NE(ok, nullptr);
    md_fini(ok);
    const uint8_t bad_type[] = { 'T', 'M', 'D', 1, 0, 0, 0, 1,
                                 0, 1, 'n', 0, 1, 9, 0, 1, 'a' };
    EXPECT_EQ(md_scan_bin(bad_type, sizeof(bad_type)), nullptr);
    const uint8_t nul_name[] = { 'T', 'M', 'D', 1, 0, 0, 0, 1, 0, 1, 0, 0, 0 };
    EXPECT_EQ(md_scan_bin(nul_name, sizeof(nul_name)), nullptr);
    const uint8_t big_data[] = { 'T', 'M', 'D', 1, 0, 0, 0, 1, 0, 1, 'n', 0, 1,
                                 3, 0, 1, 'd', 0xff, 0xff, 0xff, 0xff, 1 };
    EXPECT_EQ(md_scan_bin(big_data, sizeof(big_data)), nullptr);
    EXPECT_EQ(md_scan_bin(NULL, 10), nullptr);
}

TEST(Md, BuildersRefuseBadArguments)
{
    md_t *md = md_new_md();
    EXPECT_EQ(md_root_node(md), MDE_INVAL_ELEM_COOKIE);
    EXPECT_EQ(md_new_node(md, ""), MDE_INVAL_ELEM_COOKIE);
    mde_cookie_t n = md_new_node(md, "n");
    EXPECT_LT(md_add_arc_property(md, n, "fwd", 5), 0);
    EXPECT_LT(md_add_val_property(md, 9, "x", 1), 0);
    EXPECT_LT(md_add_str_property(md, n, "x", NULL), 0);
    EXPECT_EQ(md_add_data_property(md, n, "d", NULL, 0), 0);
    md_fini(md);
    md_fini(NULL);
}

} // namespace
