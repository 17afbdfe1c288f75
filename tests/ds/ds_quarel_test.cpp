/* The partner platform's agents inside the host, where a script cannot
 * reach: card events racing the end of their domain's worker, and the
 * error-log sequencer step called without a record it can relay. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "cardagent.h"
#include "dshost.h"
#include "test_peer.h"

using namespace dstest;

namespace {

const uint64_t HDL = 0x10;

/* A card message to the plug-in: the agent header and a zero ap_id. */
std::vector<uint8_t> card_msg(uint64_t num, uint32_t type)
{
    std::vector<uint8_t> p;
    put_be(p, num, 8);
    put_be(p, type, 4);
    put_be(p, 1024, 4);
    p.resize(p.size() + 1024, 0);
    return frame(HDL, p);
}

/* One plug-in in the host with ldg1, whose service svc_id is registered. */
struct one_guest {
    host_guard host;
    dshost_plugin_t *plugin = NULL;
    tarn_t *guest = NULL;
    int peer = -1;

    one_guest(const char *so, const char *svc_id, unsigned ms_per_second) : host(ms_per_second)
    {
        char err[512] = "";
        if (host.ok)
            plugin = dshost_load_plugin(so, err, sizeof(err));
        EXPECT_NE(plugin, nullptr) << err;
        if (plugin != NULL)
            guest = dshost_add_tarn("ldg1", 1, TARN_STATE_ACTIVE);
        if (guest != NULL && dshost_register(guest->ds_chan, svc_id, HDL, 1, 0) == 0)
            peer = dshost_peer_fd(guest->ds_chan);
    }
    bool ok() const { return peer >= 0; }
};

void drop_log()
{
    while (char *line = dshost_log_take(0))
        free(line);
}

/* Each event comes just as the worker that handled the one before may be
 * finishing: it is either taken by that worker or starts a new one, never
 * lost to a record on its way out, and no record is left once the domain
 * is quiet. */
TEST(Cardagent, EventsRacingTheWorkersEndAreNeverLost)
{
    /* Real time: the worker's 30 s wait for the sequencer never runs out. */
    one_guest g(CARDAGENT_SO, "agent-card", 1000);
    ASSERT_TRUE(g.ok());
    auto *chain = (ds_card_chain_t *)dlsym(dshost_plugin_handle(g.plugin), "ds_card_chain");
    ASSERT_NE(chain, nullptr);

    std::mt19937 rng(27);
    for (int i = 0; i < 300; i++) {
        ASSERT_TRUE(send_frame(g.peer, card_msg(0, 1)));
        std::vector<uint8_t> m = recv_frame(g.peer, 5000);
        ASSERT_EQ(m.size(), 1056u) << "no request for event " << i;
        /* The answer ends the round; the next event lands somewhere in the
         * worker's last steps. */
        ASSERT_TRUE(send_frame(g.peer, card_msg(get_be(m.data() + 16, 8), 0x8000)));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
    }
    bool empty = false;
    for (int i = 0; i < 500 && !empty; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mutex_lock(&chain->all_lock);
        empty = chain->params == NULL;
        mutex_unlock(&chain->all_lock);
    }
    EXPECT_TRUE(empty);
    EXPECT_TRUE(recv_frame(g.peer, 100).empty());
    drop_log();
}

/* The error-log sequencer step relays only a record it was given; called
 * without one it only lets the domain's next record in. */
TEST(Errlogagent, SequencerStepWithoutARecordOnlyClearsBusy)
{
    one_guest g(ERRLOGAGENT_SO, "agent-errlog", 5);
    ASSERT_TRUE(g.ok());
    int peer = g.peer;
    ds_svc_t *svc = ds_lookup_svc(g.guest->ds_chan, "agent-errlog");
    svc_ops_t *ops = dshost_plugin_ops(g.plugin, 0);
    ASSERT_NE(svc, nullptr);
    ASSERT_NE(ops, nullptr);

    auto record = [&](uint64_t num) {
        std::vector<uint8_t> p;
        put_be(p, num, 8);
        put_be(p, 0x8000, 4);
        put_be(p, 0, 4);
        return frame(HDL, p);
    };
    /* Busy: the first record waits on the held sequencer. */
    dshost_seq_hold(1);
    ASSERT_TRUE(send_frame(peer, record(1)));
    for (int i = 0; i < 200 && dshost_seq_pending() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(dshost_seq_pending(), 1);

    uint8_t short_msg[10] = {};
    ops->seq_handler(svc, NULL, 0);
    ops->seq_handler(svc, short_msg, sizeof(short_msg));
    /* No relay was looked for, so none was missed. */
    char *line = dshost_log_take(0);
    EXPECT_EQ(line, nullptr) << line;
    free(line);

    /* Not busy any more: the next record is accepted, not refused. */
    ASSERT_TRUE(send_frame(peer, record(2)));
    for (int i = 0; i < 200 && dshost_seq_pending() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(dshost_seq_pending(), 2);
    dshost_seq_hold(0);
    EXPECT_EQ(dshost_seq_drain(), 0);
    drop_log();
}

/* The error-log agent and relay, like the card plug-ins, serve no NULL id. */
TEST(Quarel, OpsOfNoIdIsNull)
{
    host_guard host;
    ASSERT_TRUE(host.ok);
    for (const char *so : { CARDAGENT_SO, CARDRELAY_SO, ERRLOGAGENT_SO, ERRLOGRELAY_SO }) {
        char err[512] = "";
        dshost_plugin_t *p = dshost_load_plugin(so, err, sizeof(err));
        ASSERT_NE(p, nullptr) << err;
        auto ops_fn = (ds_ops_fn_t)dlsym(dshost_plugin_handle(p), "ops");
        ASSERT_NE(ops_fn, nullptr) << so;
        EXPECT_EQ(ops_fn(NULL), nullptr) << so;
    }
}

} // namespace
