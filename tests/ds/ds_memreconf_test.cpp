/* memreconf inside the host, where a script cannot reach: overlapping
 * requests from several threads, and every truncation and record count
 * of an addition's reply. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <thread>
#include <vector>

#include "dshost.h"
#include "memreconf.h"
#include "test_peer.h"

using namespace dstest;

namespace {

typedef int (*map_fn_t)(tarn_t *, int *, dr_mblk_t **);
typedef int (*configure_fn_t)(tarn_t *, int, dr_mblk_t *, uint64_t *);

const uint64_t HDL = 0x10;

class Memreconf : public ::testing::Test {
protected:
    host_guard host;
    dshost_plugin_t *plugin = NULL;
    tarn_t *guest = NULL;
    int peer = -1;

    void SetUp() override
    {
        ASSERT_TRUE(host.ok);
        char err[512] = "";
        plugin = dshost_load_plugin(MEMRECONF_SO, err, sizeof(err));
        ASSERT_NE(plugin, nullptr) << err;
        guest = dshost_add_tarn("ldg1", 1, TARN_STATE_ACTIVE);
        ASSERT_NE(guest, nullptr);
        ASSERT_EQ(dshost_register(guest->ds_chan, "dr-mem", HDL, 1, 0), 0);
        peer = dshost_peer_fd(guest->ds_chan);
    }

    void *routine(const char *name) { return dlsym(dshost_plugin_handle(plugin), name); }

    /* A reply to request num: OK, msg_arg, then body. */
    static std::vector<uint8_t> reply(uint64_t num, uint32_t msg_arg, const std::vector<uint8_t> &body)
    {
        std::vector<uint8_t> p;
        put_be(p, 0x6f, 4);
        put_be(p, msg_arg, 4);
        put_be(p, num, 8);
        p.insert(p.end(), body.begin(), body.end());
        return frame(HDL, p);
    }

    /* One request's number (payload offset 8), or ~0 when none came. */
    uint64_t request_number(size_t want_len)
    {
        std::vector<uint8_t> m = recv_frame(peer, 5000);
        return m.size() == want_len ? get_be(m.data() + 24, 8) : ~0ull;
    }
};

TEST_F(Memreconf, OverlappingRequestsNeverShareANumber)
{
    map_fn_t map = (map_fn_t)routine("dr_get_mem_map");
    ASSERT_NE(map, nullptr);
    const int n = 8;
    std::set<uint64_t> nums;
    std::thread peer_side([&] {
        std::vector<uint64_t> got;
        for (int i = 0; i < n; i++)
            got.push_back(request_number(48));
        for (uint64_t num : got) {
            /* Each caller gets a map of one block whose size is its number. */
            std::vector<uint8_t> rec;
            put_be(rec, 0x10000000, 8);
            put_be(rec, num, 8);
            rec.resize(48);
            send_frame(peer, reply(num, 1, rec));
            nums.insert(num);
        }
    });
    std::vector<std::thread> callers;
    std::vector<int> rc(n, 99);
    std::vector<uint64_t> sizes(n, ~0ull);
    for (int i = 0; i < n; i++)
        callers.emplace_back([&, i] {
            int count = 0;
            dr_mblk_t *blocks = NULL;
            rc[i] = map(guest, &count, &blocks);
            if (rc[i] == 0 && count == 1)
                sizes[i] = blocks[0].size;
            free(blocks);
        });
    for (auto &t : callers)
        t.join();
    peer_side.join();
    EXPECT_EQ(nums.size(), (size_t)n);
    EXPECT_EQ(std::set<uint64_t>(sizes.begin(), sizes.end()), nums);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(rc[i], 0) << i;
}

/* A valid reply to an addition of two blocks (the second refused with a
 * text), cut at every length and sent with every record count from 0 to
 * far more than it holds: nothing is read past the reply (the sanitizers
 * watch it) and only the two results asked for are written. */
TEST_F(Memreconf, EveryTruncationAndCountOfAnAdditionReply)
{
    configure_fn_t configure = (configure_fn_t)routine("dr_mem_configure");
    ASSERT_NE(configure, nullptr);
    std::vector<uint8_t> body;
    for (uint64_t addr : { 0x100000000ull, 0x110000000ull }) {
        put_be(body, addr, 8);
        put_be(body, 0x10000000, 8);
    }
    std::vector<uint8_t> recs;
    put_be(recs, 0x100000000ull, 8);
    put_be(recs, 0x10000000, 8);
    put_be(recs, 0, 4);            /* result 0 */
    put_be(recs, 2, 4);            /* configured */
    put_be(recs, 0, 8);
    put_be(recs, 0x110000000ull, 8);
    put_be(recs, 0x10000000, 8);
    put_be(recs, 4, 4);            /* an unexpected result */
    put_be(recs, 0, 4);
    put_be(recs, 80, 4);           /* string_off: just after the records */
    put_be(recs, 0, 4);
    for (char c : std::string("no room"))
        recs.push_back((uint8_t)c);
    recs.push_back(0);

    for (uint32_t msg_arg : { 0u, 1u, 2u, 3u, 0x08000000u, 0xffffffffu })
        for (size_t cut = 0; cut <= recs.size(); cut++) {
            SCOPED_TRACE(testing::Message() << "msg_arg " << msg_arg << " records cut to " << cut);
            std::vector<uint8_t> part(recs.begin(), recs.begin() + (long)cut);
            std::thread peer_side([&] {
                uint64_t num = request_number(16 + 16 + 32);
                send_frame(peer, reply(num, msg_arg, part));
            });
            uint64_t results[3] = { 9, 9, 9 };
            dr_mblk_t mblks[2] = { { 0x100000000ull, 0x10000000 }, { 0x110000000ull, 0x10000000 } };
            int rc = configure(guest, 2, mblks, results);
            peer_side.join();
            bool first = msg_arg >= 1 && cut >= 32;
            EXPECT_EQ(rc, first ? (msg_arg == 1 ? 0 : -204) : -206);
            EXPECT_EQ(results[0], first ? 0u : 9u);
            EXPECT_EQ(results[1], 9u);
            EXPECT_EQ(results[2], 9u);
            /* The unexpected result is printed when its record is whole. */
            char *line;
            while ((line = dshost_log_take(0)) != NULL)
                free(line);
        }
}

} // namespace
