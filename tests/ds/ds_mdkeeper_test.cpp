/* mdkeeper's pure parts alone (the time-out rule, the listing reader, the
 * names the bootset store takes), its request numbers under overlapping
 * requests, and the host's bootset store refusing names. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dshost.h"
#include "host_internal.h"
#include "mdkeeper_proto.h"
#include "test_peer.h"

using namespace dstest;

namespace {

// Each row passes a command, the total length of its message and the settings, and gives the wait
// the rule must return. LIST waits the minimum, END twice and UPDATE six times that, as the rows
// with a minimum of 7 confirm (14 and 42). Divisions drop the remainder: 1 000 000 / 5 / 40960 is
// 4, so RETRIEVE_MD waits 60 + 4, and 1048616 / 40960 is 25, so TRANSFER waits 60 + 25.
TEST(MdkeeperTimeout, EachCommandWaitsByItsRule)
{
    struct {
        uint16_t command;
        uint32_t total;
        int min_timeout, rate, bin_size;
        uint32_t want;
    } cases[] = {
        { MDS_CMD_LIST, 32, 60, 40960, 0, 60 },
        { MDS_CMD_END, 40, 60, 40960, 0, 120 },
        { MDS_CMD_UPDATE, 32, 60, 40960, 0, 360 },
        { MDS_CMD_END, 40, 7, 40960, 0, 14 },
        { MDS_CMD_UPDATE, 32, 7, 40960, 0, 42 },
        /* the inventory's size unknown, then 1 000 000 bytes: 200 000 / rate */
        { MDS_CMD_RETRIEVE_MD, 32, 60, 40960, 0, 600 },
        { MDS_CMD_RETRIEVE_MD, 32, 60, 40960, 1000000, 64 },
        /* a 1 MB TRANSFER */
        { MDS_CMD_TRANSFER, (1u << 20) + 40, 60, 40960, 0, 85 },
        { MDS_CMD_TRANSFER, 40040, 60, 1, 0, 40100 },
        /* unsigned: a negative setting is a very large one */
        { MDS_CMD_SELECT, 40, 60, -1, 0, 60 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command << " total " << c.total);
        // The rule takes the rate by pointer and may write to it, so it gets a copy; a nonzero
        // rate, even a negative one, must come back unchanged.
        int rate = c.rate;
        EXPECT_EQ(mds_timeout_rule(c.command, c.total, c.min_timeout, &rate, c.bin_size), c.want);
        EXPECT_EQ(rate, c.rate);
    }
}

// A rate of zero cannot divide, so the rule stores 1 through the pointer and counts with that: 60
// + 40040 / 1 is 40100. The second call uses the stored 1 and gives 60 + 5000 / 5 / 1, which is
// 1060.
TEST(MdkeeperTimeout, RateZeroBecomesOneAndStays)
{
    int rate = 0;
    EXPECT_EQ(mds_timeout_rule(MDS_CMD_TRANSFER, 40040, 60, &rate, 0), 40100u);
    EXPECT_EQ(rate, 1);
    EXPECT_EQ(mds_timeout_rule(MDS_CMD_RETRIEVE_MD, 32, 60, &rate, 5000), 1060u);
    EXPECT_EQ(rate, 1);
}

/* A LIST reply from the handle in a heap block of exactly its size, so
 * that a read past it is the sanitizer's to see. */
struct reply_block {
    uint8_t *p;
    uint32_t len;
    // The fixed fields take 16 + 4 + 2 + 2 = 24 bytes and the area with the entries follows, so an
    // empty area still gives a block of 24 bytes.
    explicit reply_block(const std::vector<uint8_t> &area)
    {
        std::vector<uint8_t> b(16, 0);             /* handle, reqnum */
        put_be(b, 0, 4);                           /* result */
        put_be(b, 0, 2);                           /* booted_set */
        put_be(b, 0, 2);                           /* boot_set */
        b.insert(b.end(), area.begin(), area.end());
        len = (uint32_t)b.size();
        p = (uint8_t *)malloc(len);
        memcpy(p, b.data(), len);
    }
    ~reply_block() { free(p); }
};

// One listing entry as the given version lays it out: the name and its NUL, from version 2 an
// 8-byte timestamp, from version 3 one more byte for degraded. An empty name in version 3 thus
// takes 1 + 8 + 1 = 10 bytes, the smallest entry there; arguments the version has no room for are
// dropped.
std::vector<uint8_t> entry(const std::string &name, uint16_t major, uint64_t ts, uint8_t degraded)
{
    std::vector<uint8_t> e(name.begin(), name.end());
    e.push_back(0);
    if (major >= 2)
        put_be(e, ts, 8);
    if (major >= 3)
        e.push_back(degraded);
    return e;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* The listing as "name/ts/degraded/index" in list order, or "malformed". */
std::string read_sets(uint16_t major, const std::vector<uint8_t> &area)
{
    reply_block b(area);
    md_set_list_t list = {};
    // Must follow the zeroing of the list. The text and the count are then copied out before
    // cleanup_sp_list, which has to leave the head NULL. Cleanup comes before the look at rc, so a
    // failed read goes through it as well.
    int rc = mds_read_sets(major, b.p, b.len, &list);
    std::string s;
    for (md_set_t *e = list.head; e != NULL; e = e->next)
        s += std::string(s.empty() ? "" : " ") + e->name + "/" + std::to_string(e->ts) + "/" +
             std::to_string(e->degraded) + "/" + std::to_string(e->index);
    int count = list.count;
    cleanup_sp_list(&list);
    EXPECT_EQ(list.head, nullptr);
    if (rc != 0)
        return "malformed";
    // Entries are joined by single spaces, so n entries show n - 1 of them. This holds only while
    // no name in the areas contains a space.
    EXPECT_EQ(count, (int)std::count(s.begin(), s.end(), ' ') + (s.empty() ? 0 : 1));
    return s;
}

// The index is the entry's place in the reply, kept while the list is sorted by timestamp, so "c"
// sent third shows as c/1/0/2 at the front. In the case of an entry running past the area, the 13
// bytes hold an "x" entry of 2 + 9 = 11 bytes, whose trailer swallows the "y"; the 2 bytes left
// cannot hold the smallest entry of 10.
TEST(MdkeeperSets, ListingsByVersion)
{
    struct {
        const char *what;
        uint16_t major;
        std::vector<uint8_t> area;
        const char *want;
    } cases[] = {
        { "v3, timestamp order, equal ones in reply order", 3,
          cat({ entry("b", 3, 5, 0), entry("a", 3, 5, 1), entry("c", 3, 1, 0), entry("d", 3, 9, 0) }),
          "c/1/0/2 b/5/0/0 a/5/1/1 d/9/0/3" },
        { "v2, no degraded byte", 2, cat({ entry("x", 2, 0x0102030405060708ull, 0), entry("y", 2, 1, 0) }),
          "y/1/0/1 x/72623859790382856/0/0" },
        { "v1, names alone", 1, cat({ entry("p", 1, 0, 0), entry("", 1, 0, 0), entry("q", 1, 0, 0) }),
          "p/0/0/0 /0/0/1 q/0/0/2" },
        { "timestamps compare unsigned", 3, cat({ entry("big", 3, ~0ull, 0), entry("small", 3, 1, 0) }),
          "small/1/0/1 big/18446744073709551615/0/0" },
        { "no entry byte", 3, {}, "malformed" },
        { "no entry byte, v1", 1, {}, "malformed" },
        /* the area is shorter than a NUL and a trailer */
        { "v3, one trailer and no NUL", 3, std::vector<uint8_t>(9, 0), "malformed" },
        { "v3, a NUL and a short trailer", 3, std::vector<uint8_t>(8, 0), "malformed" },
        { "v2, a short trailer", 2, std::vector<uint8_t>(8, 0), "malformed" },
        { "v3, the smallest entry", 3, std::vector<uint8_t>(10, 0), "/0/0/0" },
        { "last name not terminated", 3,
          cat({ entry("a", 3, 1, 0), { 'b', 'c' }, std::vector<uint8_t>(9, 0) }), "malformed" },
        { "v1, last name not terminated", 1, cat({ entry("a", 1, 0, 0), { 'b' } }), "malformed" },
        { "an entry running past the area", 3,
          cat({ { 'x', 0, 'y', 0 }, std::vector<uint8_t>(9, 0) }), "malformed" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_sets(c.major, c.area), c.want);
    }
}

// The area is 25 + 17 + 17 = 59 bytes in version 3 form, and each prefix of it is read under all
// three versions. Only the whole area under version 3 has a fixed result; for the rest the point
// is that the reader stays within the exactly sized block, whatever it answers.
TEST(MdkeeperSets, EveryCutOfAListingStaysInsideIt)
{
    std::vector<uint8_t> area =
        cat({ entry("factory-default", 3, 1, 0), entry("initial", 3, 2, 0), entry("initial", 3, 3, 1) });
    for (uint16_t major = 1; major <= 3; major++) {
        for (size_t cut = 0; cut <= area.size(); cut++) {
            SCOPED_TRACE(testing::Message() << "version " << major << " cut " << cut);
            std::string got = read_sets(major, std::vector<uint8_t>(area.begin(), area.begin() + cut));
            if (major == 3 && cut == area.size()) {
                EXPECT_EQ(got, "factory-default/1/0/0 initial/2/0/1 initial/3/1/2");
            }
        }
    }
}

// Only the exact names "." and ".." are refused for their dots, so "..." and ".x" pass. A slash
// anywhere, or a control character including 0x7f, refuses the name, while a space is allowed.
TEST(MdkeeperSets, NamesTheBootsetStoreTakes)
{
    struct {
        const char *name;
        int ok;
    } cases[] = {
        { "initial", 1 }, { "factory-default", 1 }, { "a b", 1 }, { "...", 1 }, { ".x", 1 },
        { NULL, 0 }, { "", 0 }, { ".", 0 }, { "..", 0 }, { "a/b", 0 }, { "/", 0 },
        { "../x", 0 }, { "a\nb", 0 }, { "\t", 0 }, { "x\x7f", 0 }, { "\x1b[1m", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name != NULL ? c.name : "NULL");
        EXPECT_EQ(mds_name_is_safe(c.name), c.ok);
    }
}

/* A reply from the handle in a heap block of exactly len bytes. */
struct exact_block {
    uint8_t *p;
    uint32_t len;
    // Copies the first n bytes of b, so n must not exceed its size. For n of 0 one byte is
    // allocated, since malloc(0) may return NULL; len still says 0.
    exact_block(const std::vector<uint8_t> &b, size_t n) : len((uint32_t)n)
    {
        p = (uint8_t *)malloc(n > 0 ? n : 1);
        memcpy(p, b.data(), n);
    }
    ~exact_block() { free(p); }
};

// The size field is set apart from the bytes of md, so that a reply can claim more than it
// carries. The fields before md take 16 + 4 + 4 + 8 + 2 = 34 bytes.
std::vector<uint8_t> retrieve_md_reply(uint32_t result, uint32_t size, const std::string &md)
{
    std::vector<uint8_t> b(16, 0);                 /* handle, reqnum */
    put_be(b, result, 4);
    put_be(b, size, 4);
    put_be(b, 0x10200000, 8);                      /* offset */
    put_be(b, 2, 2);                               /* type */
    b.insert(b.end(), md.begin(), md.end());
    return b;
}

// The whole reply is 34 + 5 = 39 bytes, and with a result of 0 each shorter prefix must be
// refused, including those that lack only part of the five data bytes.
TEST(MdkeeperRetrieve, AnMdReplyCarriesAllItsBytes)
{
    std::vector<uint8_t> full = retrieve_md_reply(0, 5, "hvmd!");
    for (size_t cut = 0; cut <= full.size(); cut++) {
        SCOPED_TRACE(testing::Message() << "cut " << cut);
        exact_block b(full, cut);
        mds_retrieve_md_resp_t r;
        int rc = mds_read_retrieve_md(b.p, b.len, &r);
        if (cut < full.size()) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(r.size, 5u);
        EXPECT_EQ(r.offset, 0x10200000u);
        EXPECT_EQ(r.type, 2);
        EXPECT_EQ(std::string((const char *)r.md, r.size), "hvmd!");
    }
    /* A size beyond the bytes that came, and a refusal that carries none. */
    std::vector<uint8_t> lying = retrieve_md_reply(0, 0xffffffffu, "x");
    // The block has 35 bytes. Added in 32 bits, 34 + 0xffffffff wraps round to 33, which would
    // seem to fit, so the length check must hold without such a wrap.
    exact_block l(lying, lying.size());
    mds_retrieve_md_resp_t r;
    EXPECT_EQ(mds_read_retrieve_md(l.p, l.len, &r), -1);
    std::vector<uint8_t> refused = retrieve_md_reply(7, 0, "");
    // Cut to 20 bytes, the reply ends right after the result. That is enough when the result is
    // nonzero: the reader returns 0, hands over the result and leaves md NULL. With a result of 0
    // the same length is an error.
    exact_block f(refused, 20);
    ASSERT_EQ(mds_read_retrieve_md(f.p, f.len, &r), 0);
    EXPECT_EQ(r.result, 7u);
    EXPECT_EQ(r.md, nullptr);
}

// The fixed fields take 16 + 4 + 2 + 2 + 8 = 32 bytes, and nothing short of all of them is
// accepted. Distinct bytes in the timestamp show up a wrong byte order.
TEST(MdkeeperRetrieve, ASetReplyShorterThanItsFieldsIsNone)
{
    std::vector<uint8_t> full(16, 0);
    put_be(full, 0, 4);                            /* result */
    put_be(full, 3, 2);                            /* nmds */
    put_be(full, 0, 2);
    put_be(full, 0x0102030405060708ull, 8);        /* timestamp */
    for (size_t cut = 0; cut <= full.size(); cut++) {
        SCOPED_TRACE(testing::Message() << "cut " << cut);
        exact_block b(full, cut);
        mds_retrieve_set_resp_t r;
        int rc = mds_read_retrieve_set(b.p, b.len, &r);
        EXPECT_EQ(rc, cut == full.size() ? 0 : -1);
        if (rc == 0) {
            EXPECT_EQ(r.nmds, 3);
            EXPECT_EQ(r.timestamp, 0x0102030405060708ull);
        }
    }
}

/* The number of configurations of a listing that an import takes. */
int importable(const std::vector<uint8_t> &area)
{
    reply_block b(area);
    md_set_list_t list = {};
    EXPECT_EQ(mds_read_sets(3, b.p, b.len, &list), 0);
    int n = mds_importable_count(&list);
    cleanup_sp_list(&list);
    return n;
}

// The correspondence rule depends on the version: in version 3 both name and degraded must agree,
// in version 2, whose entries carry no degraded byte, the name alone decides.
TEST(MdkeeperImport, WhatIsImportedAndWhatCorresponds)
{
    /* The shipped configuration is never imported; both twins are, and a
     * listing without the shipped one is imported whole. */
    EXPECT_EQ(importable(cat({ entry("factory-default", 3, 1, 0), entry("mine", 3, 2, 0),
                               entry("mine", 3, 3, 1) })),
              2);
    EXPECT_EQ(importable(entry("factory-default", 3, 1, 0)), 0);
    EXPECT_EQ(importable(entry("mine", 3, 1, 0)), 1);
    md_set_t mine = {}, twin = {}, other = {};
    // The names are string literals, so these sets must stay out of a list that is handed to a
    // cleanup function.
    mine.name = (char *)"mine";
    twin.name = (char *)"mine";
    twin.degraded = 1;
    other.name = (char *)"other";
    EXPECT_TRUE(mds_sets_correspond(3, &mine, &mine));
    EXPECT_FALSE(mds_sets_correspond(3, &mine, &twin));
    EXPECT_TRUE(mds_sets_correspond(2, &mine, &twin));
    EXPECT_FALSE(mds_sets_correspond(3, &mine, &other));
}

// A negative suffix adds nothing, while 0 is already a real suffix and gives "-0". The name comes
// back as a heap string that the caller frees.
TEST(MdkeeperImport, WhereTheBootsetsAreMovedAside)
{
    struct {
        int suffix;
        const char *want;
    } cases[] = {
        { -1, "/var/b.backup_2026-12-27_08:49:42" },
        { 0, "/var/b.backup_2026-12-27_08:49:42-0" },
        { 8, "/var/b.backup_2026-12-27_08:49:42-8" },
    };
    for (const auto &c : cases) {
        char *name = mds_backup_name("/var/b", "2026-12-27_08:49:42", c.suffix);
        EXPECT_STREQ(name, c.want);
        free(name);
    }
}

class MdkeeperHost : public ::testing::Test {
protected:
    host_guard host{ 100 };
};

TEST_F(MdkeeperHost, OverlappingRequestsNeverShareANumber)
{
    ASSERT_TRUE(host.ok);
    char err[512] = "";
    dshost_plugin_t *p = dshost_load_plugin(MDKEEPER_SO, err, sizeof(err));
    ASSERT_NE(p, nullptr) << err;
    typedef int (*notify_fn_t)(uint16_t);
    // The function is looked up in the loaded plug-in by name, so this can only follow a
    // successful load.
    notify_fn_t notify = (notify_fn_t)dlsym(dshost_plugin_handle(p), "md_notify_guest_state");
    ASSERT_NE(notify, nullptr);
    /* The registration's own requests wait on the held sequencer. */
    dshost_seq_hold(1);
    ASSERT_EQ(dshost_register(ds_sp_channel(), "mdstore", 0x10, 3, 0), 0);
    free(dshost_daemon_take(1000));            /* autosave_notify_mdstore_ready */

    const int n = 8;
    int peer = dshost_peer_fd(ds_sp_channel());
    std::set<uint64_t> nums;
    // The peer runs in its own thread because the callers block until they are answered. It writes
    // nums, which may be read only after the join.
    std::thread peer_side([&] {
        nums = answer_all(peer, n, 32, [](uint64_t num) {
            std::vector<uint8_t> r;
            put_be(r, num, 8);
            put_be(r, 0, 8);                   /* result 0, reserved */
            return frame(0x10, r);
        });
    });
    std::vector<std::thread> callers;
    // Each result starts at 99, so a call that never stored its result fails the check for 0.
    // Every caller writes its own element and the vector keeps its size, so no lock is needed.
    std::vector<int> rc(n, 99);
    for (int i = 0; i < n; i++)
        callers.emplace_back([&, i] { rc[i] = notify((uint16_t)i); });
    for (auto &t : callers)
        t.join();
    peer_side.join();
    // A set keeps one copy of equal numbers, so two requests sharing a number would leave fewer
    // than eight.
    EXPECT_EQ(nums.size(), (size_t)n);
    EXPECT_EQ(nums.count(0), 0u);              /* numbers start at 1 */
    for (int i = 0; i < n; i++)
        EXPECT_EQ(rc[i], 0) << i;
    /* Unheld, the registration's requests find no answer and give up at
     * once while the host stops. */
    dshost_cancel_waits();
    dshost_seq_hold(0);
    ASSERT_EQ(dshost_seq_drain(), 0);
    // Emptied after the drain, so that lines logged by the ending requests are taken too; each
    // line is the caller's to free.
    for (char *line; (line = dshost_log_take(0)) != NULL;)
        free(line);
}

// Two sets named "keep" exist side by side, told apart by the degraded flag. The bad names include
// paths that would lead to an existing set, and both creating and removing must refuse them; the
// listing afterwards proves that neither set was touched.
TEST_F(MdkeeperHost, BootsetStoreRefusesNamesThatLeaveIt)
{
    ASSERT_TRUE(host.ok);
    std::string why;
    ASSERT_TRUE(host_bootset_create("keep", 0, 5, &why)) << why;
    ASSERT_TRUE(host_bootset_create("keep", 1, 6, &why)) << why;
    for (const char *bad : { "", ".", "..", "../normal/keep", "normal/keep", "a\tb" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(host_bootset_create(bad, 0, 1, &why));
        EXPECT_EQ(bootset_remove(bad, 0), -1);
        free(dshost_daemon_take(1000));
    }
    EXPECT_EQ(bootset_remove(NULL, 0), -1);
    free(dshost_daemon_take(1000));
    EXPECT_EQ(host_bootsets_present(), (std::vector<std::string>{ "keep", "keep degraded" }));

    // Not zeroed here, so get_bootsets itself has to set the head, tail and count that are read
    // below.
    md_set_list_t list;
    ASSERT_EQ(get_bootsets(&list), 0);
    free(dshost_daemon_take(1000));
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.head->name, "keep");
    EXPECT_EQ(list.head->ts, 5u);
    EXPECT_EQ(list.tail->degraded, 1);
    cleanup_brix_list(&list);

    EXPECT_EQ(bootset_remove("keep", 1), 0);
    // The second removal finds no degraded "keep" and must fail rather than fall back on the
    // normal set of that name, which the last check still expects.
    EXPECT_EQ(bootset_remove("keep", 1), -1);
    for (int i = 0; i < 2; i++)
        free(dshost_daemon_take(1000));
    EXPECT_EQ(host_bootsets_present(), (std::vector<std::string>{ "keep" }));
}

} // namespace
