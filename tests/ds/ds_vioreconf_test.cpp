/* vioreconf inside the host, through its exported entry points, where a
 * script cannot reach: overlapping requests and the data handler alone. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dshost.h"
#include "test_peer.h"

using namespace dstest;

namespace {

typedef int (*vio_fn_t)(tarn_t *, uint64_t, char *, int, response_t *);

class Vioreconf : public ::testing::Test {
protected:
    /* 100 ms per product second: the plug-in's 60 s wait for an answer
     * that comes is 6 s, room for a busy machine's peer thread. */
    explicit Vioreconf(unsigned ms_per_second = 100) : host(ms_per_second) {}

    host_guard host;
    dshost_plugin_t *plugin = NULL;
    tarn_t *guest = NULL;
    vio_fn_t configure = NULL;

    void SetUp() override
    {
        ASSERT_TRUE(host.ok);
        char err[512] = "";
        plugin = dshost_load_plugin(VIORECONF_SO, err, sizeof(err));
        ASSERT_NE(plugin, nullptr) << err;
        configure = (vio_fn_t)dlsym(dshost_plugin_handle(plugin), "dr_vio_configure");
        ASSERT_NE(configure, nullptr);
        guest = dshost_add_tarn("ldg1", 1, TARN_STATE_ACTIVE);
        ASSERT_NE(guest, nullptr);
        ASSERT_EQ(dshost_register(guest->ds_chan, "dr-vio", 0x10, 1, 0), 0);
    }

    std::vector<uint8_t> reply(uint64_t num, uint32_t result)
    {
        std::vector<uint8_t> p;
        put_be(p, num, 8);
        put_be(p, result, 4);
        put_be(p, 0, 4);
        put_be(p, 0, 8);
        return frame(0x10, p);
    }
};

TEST_F(Vioreconf, OverlappingRequestsNeverShareANumber)
{
    const int n = 8;
    int peer = dshost_peer_fd(guest->ds_chan);
    std::set<uint64_t> nums;
    std::thread peer_side([&] {
        nums = answer_all(peer, n, 47, [&](uint64_t num) { return reply(num, 0); });
    });
    std::vector<std::thread> callers;
    std::vector<int> rc(n, 99);
    for (int i = 0; i < n; i++)
        callers.emplace_back([&, i] {
            response_t *r = dshost_response_new();
            char name[] = "vdisk0";
            rc[i] = configure(guest, (uint64_t)i, name, 0, r);
            dshost_response_free(r);
        });
    for (auto &t : callers)
        t.join();
    peer_side.join();
    EXPECT_EQ(nums.size(), (size_t)n);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(rc[i], 0) << i;
}

TEST_F(Vioreconf, DataHandlerFreesEveryMessageItDoesNotHandOver)
{
    /* Each message is heap memory handed over as the daemon does; the
     * sanitizers report one that is leaked or freed twice. */
    svc_ops_t *ops = dshost_plugin_ops(plugin, 0);
    ASSERT_NE(ops, nullptr);
    ds_svc_t *svc = ds_lookup_svc(guest->ds_chan, "dr-vio");
    ASSERT_NE(svc, nullptr);
    struct { uint32_t len; uint32_t result; } cases[] = {
        { 0, 0 }, { 8, 0 }, { 31, 0 },     /* too short */
        { 32, 4 }, { 40, 0xffffffff },      /* unknown result */
        { 32, 0 }, { 64, 3 },               /* valid but nobody waits */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        uint8_t *m = (uint8_t *)malloc(c.len > 0 ? c.len : 1);
        memset(m, 0, c.len > 0 ? c.len : 1);
        if (c.len >= 20) {
            std::vector<uint8_t> r;
            put_be(r, c.result, 4);
            memcpy(m + 16, r.data(), 4);
        }
        ops->data_handler(svc, m, c.len);
    }
    dshost_stats_t st;
    dshost_get_stats(&st);
    EXPECT_EQ(st.unmatched, 2u);       /* only the valid ones were offered */
    EXPECT_EQ(st.matched, 0u);
}

TEST_F(Vioreconf, ControlDomainIsServedOverItsLibraryChannel)
{
    tarn_t *primary = brix.control_tarn;
    ASSERT_EQ(dshost_register(primary->ds_chan, "dr-vio", 0x77, 1, 0), 0);
    int peer = dshost_peer_fd(primary->ds_chan);
    std::thread peer_side([&] {
        std::vector<uint8_t> m = recv_frame(peer, 5000);
        ASSERT_EQ(m.size(), 47u);
        EXPECT_EQ(get_be(m.data() + 8, 8), 0x77u);
        std::vector<uint8_t> p;
        put_be(p, get_be(m.data() + 16, 8), 8);
        put_be(p, 2, 4);
        put_be(p, 0, 4);
        p.insert(p.end(), {'b', 'u', 's', 'y', 0, 0, 0, 0});
        send_frame(peer, frame(0x77, p));
    });
    response_t *r = dshost_response_new();
    char name[] = "vdisk9";
    EXPECT_EQ(configure(primary, 1, name, 0, r), -121);
    peer_side.join();
    ASSERT_NE(r->text, nullptr);
    EXPECT_STREQ(r->text, "Guest Tarn returned the following reason for failing the operation:\nbusy\n");
    dshost_response_free(r);
}

/* One configure whose answer is built from the request's number. */
struct outcome {
    int rc;
    std::string text;
};

class VioreconfReplies : public Vioreconf {
protected:
    /* A dropped answer waits the full time-out: keep it short (1 ms per
     * product second) for those, and long for an answer that is read, so
     * that a slow peer thread never turns it into a time-out. */
    outcome answer_with(bool read, const std::function<std::vector<uint8_t>(uint64_t)> &build)
    {
        dshost_set_ms_per_second(read ? 100 : 1);
        int peer = dshost_peer_fd(guest->ds_chan);
        std::thread peer_side([&] {
            std::vector<uint8_t> m = recv_frame(peer, 5000);
            ASSERT_EQ(m.size(), 47u);
            send_frame(peer, build(get_be(m.data() + 16, 8)));
        });
        response_t *r = dshost_response_new();
        char name[] = "vdisk0";
        outcome o;
        o.rc = configure(guest, 7, name, 0, r);
        peer_side.join();
        o.text = r->text != NULL ? r->text : "";
        dshost_response_free(r);
        return o;
    }
};

const char *const REASON_HDR =
    "Guest Tarn returned the following reason for failing the operation:\n";
const char *const NO_REPLY = "VIO configure request sent, but no valid response received\n";

TEST_F(VioreconfReplies, EveryTruncationOfAReplyIsReadWithinItsLength)
{
    /* result 2, reason "device busy" without a NUL, cut at every length;
     * the frame always says how long it is. */
    const std::string reason = "device busy";
    for (size_t cut = 0; cut <= 24 + reason.size(); cut++) {
        SCOPED_TRACE(cut);
        outcome o = answer_with(cut >= 32, [&](uint64_t num) {
            std::vector<uint8_t> p;
            put_be(p, num, 8);
            put_be(p, 2, 4);
            put_be(p, 0, 4);
            p.insert(p.end(), reason.begin(), reason.end());
            std::vector<uint8_t> f = frame(0x10, p);
            size_t len = cut;                      /* counted from the handle */
            f.resize(8 + len);
            std::vector<uint8_t> hdr;
            put_be(hdr, len, 4);
            std::copy(hdr.begin(), hdr.end(), f.begin() + 4);
            return f;
        });
        if (cut < 32) {
            EXPECT_EQ(o.rc, -123);
            EXPECT_EQ(o.text, NO_REPLY);
        } else {
            EXPECT_EQ(o.rc, -121);
            EXPECT_EQ(o.text, REASON_HDR + reason.substr(0, cut - 24) + "\n");
        }
    }
}

TEST_F(VioreconfReplies, BitFlipsInResultAndStatus)
{
    /* A configure answered result 1 / status 1 (-125), with one bit of
     * result or status flipped. */
    for (int bit = 0; bit < 64; bit++) {
        SCOPED_TRACE(bit);
        uint32_t result = 1, status = 1;
        if (bit < 32)
            result ^= 1u << bit;
        else
            status ^= 1u << (bit - 32);
        int want = result == 0 ? 0 : result == 2 ? -121 : result == 3 ? -127
                 : result == 1 ? (status == 1 ? -125 : -122) : -123;
        outcome o = answer_with(want != -123, [&](uint64_t num) {
            std::vector<uint8_t> p;
            put_be(p, num, 8);
            put_be(p, result, 4);
            put_be(p, status, 4);
            put_be(p, 0, 8);
            return frame(0x10, p);
        });
        EXPECT_EQ(o.rc, want);
        if (want == -123) {
            EXPECT_EQ(o.text, NO_REPLY);
        } else if (want != 0) {
            EXPECT_NE(o.text.find("failed with error code (" + std::to_string(want) + ")"),
                      std::string::npos) << o.text;
        }
    }
}

} // namespace
