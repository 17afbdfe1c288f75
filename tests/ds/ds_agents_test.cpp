/* The system-administration and device agents inside the host, where a
 * script cannot reach: overlapping requests and the longest text. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dshost.h"
#include "test_peer.h"

using namespace dstest;

namespace {

// dlsym returns untyped addresses, so the compiler cannot check these signatures against the
// agents' functions; a change there must be repeated here by hand.
typedef int (*shutdown_fn_t)(tarn_t *, int, const char *);
typedef int (*status_fn_t)(tarn_t *, const char *, int *);

class Agents : public ::testing::Test {
protected:
    host_guard host{5};
    tarn_t *guest = NULL;
    void *sysad = NULL, *dev = NULL;

    void SetUp() override
    {
        ASSERT_TRUE(host.ok);
        char err[512] = "";
        dshost_plugin_t *a = dshost_load_plugin(SYSADAGENT_SO, err, sizeof(err));
        ASSERT_NE(a, nullptr) << err;
        dshost_plugin_t *b = dshost_load_plugin(DEVAGENT_SO, err, sizeof(err));
        ASSERT_NE(b, nullptr) << err;
        sysad = dshost_plugin_handle(a);
        dev = dshost_plugin_handle(b);
        guest = dshost_add_tarn("ldg1", 1, TARN_STATE_ACTIVE);
        ASSERT_NE(guest, nullptr);
        // The handles given here, 0x10 and 0x11, are what the peer's frames must carry to reach
        // each agent.
        ASSERT_EQ(dshost_register(guest->ds_chan, "agent-sysadmin", 0x10, 1, 0), 0);
        ASSERT_EQ(dshost_register(guest->ds_chan, "agent-device", 0x11, 1, 0), 0);
    }
};

TEST_F(Agents, OverlappingRequestsNeverShareANumber)
{
    auto nic = (status_fn_t)dlsym(dev, "dsadev_get_nic_status");
    ASSERT_NE(nic, nullptr);
    const int n = 8;
    int peer = dshost_peer_fd(guest->ds_chan);
    std::set<uint64_t> nums;
    // The peer runs in its own thread because each nic call blocks until its request is answered.
    std::thread peer_side([&] {
        /* 33 + "net0"; each answered with bit 0 of msg_info set */
        nums = answer_all(peer, n, 37, [](uint64_t num) {
            std::vector<uint8_t> p;
            put_be(p, num, 8);
            put_be(p, 0x8000, 4);
            put_be(p, 1, 4);
            return frame(0x11, p);
        });
    });
    std::vector<std::thread> callers;
    // 99 is neither expected value, so a call that leaves its result unset fails the checks below.
    std::vector<int> rc(n, 99), st(n, 99);
    for (int i = 0; i < n; i++)
        callers.emplace_back([&, i] { rc[i] = nic(guest, "net0", &st[i]); });
    for (auto &t : callers)
        t.join();
    // nums is written by the peer thread, so it may be read only after this join.
    peer_side.join();
    // A set drops duplicates: if two callers had both sent number 3, at most 7 members would be
    // left.
    EXPECT_EQ(nums.size(), (size_t)n);
    // Eight different unsigned numbers whose largest is 7 can only be 0 to 7, so this also rules
    // out gaps.
    EXPECT_EQ(*nums.rbegin(), (uint64_t)n - 1);   /* 0 .. n-1, from 0 */
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(rc[i], 0) << i;
        EXPECT_EQ(st[i], 1) << i;
    }
}

TEST_F(Agents, ATextBeyondTheLargestRequestIsRefused)
{
    auto shutdown = (shutdown_fn_t)dlsym(sysad, "dsasysad_send_shutdown");
    ASSERT_NE(shutdown, nullptr);
    /* 67108823 characters make a request of 67108864 bytes, the most. */
    std::string text(67108824, 'x');
    // The text is one character over the limit, so the request would need 67108865 bytes; 22 is
    // EINVAL.
    EXPECT_EQ(shutdown(guest, 1, text.c_str()), 22);
    // The refusal has to come before anything is sent, so the peer must find no frame, not even a
    // partial one.
    EXPECT_TRUE(recv_frame(dshost_peer_fd(guest->ds_chan), 50).empty());
}

} // namespace
