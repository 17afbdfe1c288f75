/* The direct-I/O agent inside the host, where a script cannot reach: the
 * daemon's own fetches overlapping a poll thread's on one counter. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <thread>
#include <vector>

#include "dshost.h"
#include "host_internal.h"
#include "test_peer.h"

using namespace dstest;

namespace {

typedef int (*get_info_fn_t)(tarn_t *, void **, uint32_t *, int);

TEST(Dioagent, DaemonFetchesAndAStateChangeNeverShareANumber)
{
    host_guard host{5};
    ASSERT_TRUE(host.ok);
    char err[512] = "";
    dshost_plugin_t *p = dshost_load_plugin(DIOAGENT_SO, err, sizeof(err));
    ASSERT_NE(p, nullptr) << err;
    auto get_info = (get_info_fn_t)dlsym(dshost_plugin_handle(p), "dsdio_get_info");
    ASSERT_NE(get_info, nullptr);
    tarn_t *guest = dshost_add_tarn("ldg1", 1, TARN_STATE_ACTIVE);
    ASSERT_NE(guest, nullptr);
    ASSERT_EQ(dshost_register(guest->ds_chan, "agent-dio", 0x10, 1, 2), 0);
    host_dio_set_root_domain(guest, true);
    brix.pcie_agentmd_enabled = 1;

    const int calls = 7;
    int peer = dshost_peer_fd(guest->ds_chan);
    std::set<uint64_t> nums;
    std::thread peer_side([&] {
        /* the poll thread's fetch and the daemon's: 32-byte queries, each
         * answered with 4 bytes of data (no MD: the poll drops it) */
        nums = answer_all(peer, calls + 1, 32, [](uint64_t num) {
            std::vector<uint8_t> pl;
            put_be(pl, num, 8);
            put_be(pl, 0x8000, 4);
            put_be(pl, 4, 4);
            put_be(pl, 0x01020304, 4);
            return frame(0x10, pl);
        });
    });
    std::vector<uint8_t> change;
    put_be(change, UINT64_MAX, 8);
    put_be(change, 4, 4);
    put_be(change, 0, 4);
    ASSERT_TRUE(send_frame(peer, frame(0x10, change)));

    std::vector<std::thread> callers;
    std::vector<int> rc(calls, 99);
    std::vector<void *> bufs(calls, nullptr);
    std::vector<uint32_t> lens(calls, 0);
    for (int i = 0; i < calls; i++)
        callers.emplace_back([&, i] { rc[i] = get_info(guest, &bufs[i], &lens[i], 1); });
    for (auto &t : callers)
        t.join();
    peer_side.join();
    EXPECT_EQ(nums.size(), (size_t)calls + 1);
    EXPECT_EQ(*nums.rbegin(), (uint64_t)calls);   /* 0 .. calls, from 0 */
    for (int i = 0; i < calls; i++) {
        EXPECT_EQ(rc[i], 0) << i;
        EXPECT_EQ(lens[i], 4u) << i;
        free(bufs[i]);
    }
}

} // namespace
