/* The plug-in kit: the registration built from a description, the ops
 * lookup, and the agent request rule against a peer. */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <thread>
#include <vector>

#include "ds_agent.h"
#include "ds_desc.h"
#include "ds_errno.h"
#include "dshost.h"
#include "test_peer.h"

using namespace dstest;

namespace {

void drop(ds_svc_t *, void *msg, uint32_t) { free(msg); }
svc_ops_t shared_ops = { .reg_handler = NULL, .unreg_handler = NULL, .data_handler = drop,
                         .seq_handler = NULL, .data = NULL };
svc_ops_t own_ops = { .reg_handler = NULL, .unreg_handler = NULL, .data_handler = drop,
                      .seq_handler = NULL, .data = NULL };

const char *const chans[] = { "ds", "libds" };
/* Three services, the first two sharing one table. */
const ds_service_t services[] = {
    { .id = "a-svc", .props = 1, .ops = &shared_ops },
    { .id = "b-svc", .props = 0, .ops = &shared_ops },
    { .id = "c-svc", .props = 0, .ops = &own_ops },
};
const prot_version_t versions[] = { { 2, 1 }, { 1, 0 } };
ds_ver_t v11[] = { { 1, 1 }, { 1, 0 } }, v10[] = { { 1, 0 } };
/* The templates in another order than the services: template i still
 * serves service i. */
ds_lib_template_t templates[] = {
    { "b-svc", v11 },
    { "a-svc", v10 },
    { "c-svc", v10 },
};

TEST(Kit, RegistrationIsBuiltFromTheDescription)
{
    host_guard host;
    ASSERT_TRUE(host.ok);
    const ds_plugin_desc_t desc = {
        .chans = chans, .services = services, .versions = versions, .lib_templates = templates,
    };
    svc_info_t *si = ds_build_svc_info(&desc);
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->num_chans, 2);
    EXPECT_STREQ(si->chan_names[1], "libds");
    ASSERT_EQ(si->num_svcs, 3);
    EXPECT_EQ(si->num_vers, 2);
    EXPECT_EQ(si->versions[0].minor_number, 1);
    EXPECT_EQ(si->props[0], 1);
    EXPECT_NE((const void *)si->svcs[1], (const void *)services[1].id);   /* copies */
    ASSERT_NE(si->libds_svcs, nullptr);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const libds_info_t *l = si->libds_svcs[i];
        EXPECT_EQ(l->ds_type, DS_CLIENT);
        /* The daemon's copy describes service i, with template i's versions. */
        EXPECT_STREQ(l->cap->svc_id, services[i].id);
        EXPECT_STREQ((const char *)l->ds_ops->cb_arg, services[i].id);
        EXPECT_NE(l->cap, &templates[i].cap);
        EXPECT_EQ(l->cap->nvers, templates[i].cap.nvers);
        EXPECT_EQ(l->ds_ops->ds_data_cb, dslib_data_handler);
    }
    EXPECT_EQ(si->libds_svcs[0]->cap->vers[0].minor, 1);
    dshost_free_info(si);

    const ds_plugin_desc_t no_lib = { .chans = chans, .services = services,
                                      .versions = versions, .lib_templates = {} };
    si = ds_build_svc_info(&no_lib);
    EXPECT_EQ(si->libds_svcs, nullptr);
    dshost_free_info(si);

    EXPECT_EQ(ds_find_ops(&desc, "a-svc"), &shared_ops);
    EXPECT_EQ(ds_find_ops(&desc, "b-svc"), &shared_ops);
    EXPECT_EQ(ds_find_ops(&desc, "c-svc"), &own_ops);
    EXPECT_EQ(ds_find_ops(&desc, "d-svc"), nullptr);
    EXPECT_EQ(ds_find_ops(&desc, NULL), nullptr);
}

/* ---- the agent request rule ---- */

uint64_t agent_seq;
/* The matcher pairs replies by number, so a reply with another msg_num
 * reaches a requester only through a handler that offers it under the
 * requester's number: this one does so while misdeliver is set. */
bool misdeliver;

void agent_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    if (misdeliver)
        ds_offer_reply(svc, msg, len, agent_seq - 1);
    else
        ds_agent_offer(svc, msg, len);
}
svc_ops_t agent_ops = { .reg_handler = NULL, .unreg_handler = NULL,
                        .data_handler = agent_handler, .seq_handler = NULL, .data = NULL };

struct agent_outcome {
    int rc;
    std::vector<uint8_t> request;
    uint32_t msg_info = 0;
    uint32_t first_word = 0;
};

class AgentRule : public ::testing::Test {
protected:
    host_guard host{1};
    tarn_t *guest = NULL;

    void SetUp() override
    {
        ASSERT_TRUE(host.ok);
        guest = dshost_add_tarn("ldg1", 1, TARN_STATE_ACTIVE);
        ASSERT_NE(dshost_add_service(guest->ds_chan, "agent-x", &agent_ops), nullptr);
    }

    /* One request with a 3-byte body; answer() builds the reply from the
     * request's msg_num (an empty reply: the guest stays silent). The
     * time-out is in product seconds of 1 ms: a generous bound for a
     * reply, short for a silence. */
    agent_outcome run(const std::function<std::vector<uint8_t>(uint64_t)> &answer,
                      int timeout = 10000)
    {
        agent_outcome o;
        ds_agent_req_t req;
        o.rc = ds_agent_begin(&req, guest, "agent-x", &agent_seq, 7, 3, 3);
        if (o.rc != 0)
            return o;
        int peer = dshost_peer_fd(guest->ds_chan);
        std::thread peer_side([&] {
            o.request = recv_frame(peer, 5000);
            if (o.request.size() < 24)
                return;
            std::vector<uint8_t> r = answer(get_be(o.request.data() + 16, 8));
            if (!r.empty())
                send_frame(peer, r);
        });
        wire_put_bytes(&req.msg.w, "abc", 3);
        ds_agent_reply_t reply;
        o.rc = ds_agent_finish(&req, timeout, &reply);
        if (o.rc == 0) {
            o.msg_info = reply.msg_info;
            wire_get_u32(&reply.data, &o.first_word);
            ds_agent_reply_free(&reply);
        }
        peer_side.join();
        return o;
    }
};

std::vector<uint8_t> agent_reply(uint64_t num, uint32_t type, uint32_t info,
                                 std::vector<uint8_t> data = {})
{
    std::vector<uint8_t> p;
    put_be(p, num, 8);
    put_be(p, type, 4);
    put_be(p, info, 4);
    p.insert(p.end(), data.begin(), data.end());
    return frame(0x33, p);
}

TEST_F(AgentRule, ResultsFollowTheReply)
{
    ASSERT_EQ(dshost_register(guest->ds_chan, "agent-x", 0x33, 1, 0), 0);
    agent_seq = 0;
    /* The request: header, agent header, the body, nothing else. */
    agent_outcome ok = run([](uint64_t n) { return agent_reply(n, 0x8000, 4, {0, 0, 0, 9}); });
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.msg_info, 4u);
    EXPECT_EQ(ok.first_word, 9u);
    std::vector<uint8_t> want = frame(0x33, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 3,
                                             'a', 'b', 'c'});
    EXPECT_EQ(ok.request, want);

    struct {
        const char *what;
        std::function<std::vector<uint8_t>(uint64_t)> answer;
        int timeout;
        int rc;
    } cases[] = {
        /* never matched: the wait runs out */
        { "other msg_num", [](uint64_t n) { return agent_reply(n + 1, 0x8000, 0); }, 200, DS_EIO },
        { "other msg_type", [](uint64_t n) { return agent_reply(n, 0x8001, 0); }, 10000, DS_EBADMSG },
        { "silent", [](uint64_t) { return std::vector<uint8_t>(); }, 200, DS_EIO },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.answer, c.timeout).rc, c.rc);
    }
    misdeliver = true;
    EXPECT_EQ(run([](uint64_t n) { return agent_reply(n + 7, 0x8000, 0); }).rc, DS_EBADMSG);
    misdeliver = false;
    /* Every request took the next number. */
    EXPECT_EQ(agent_seq, 5u);
}

TEST_F(AgentRule, AbsentOrUnregisteredServiceSendsNothing)
{
    agent_seq = 0;
    EXPECT_EQ(run([](uint64_t) { return std::vector<uint8_t>(); }, 200).rc, DS_EIO);
    ASSERT_EQ(dshost_register(guest->ds_chan, "agent-x", 0x33, 1, 0), 0);
    ASSERT_EQ(dshost_unregister(guest->ds_chan, "agent-x"), 0);
    EXPECT_EQ(run([](uint64_t) { return std::vector<uint8_t>(); }, 200).rc, DS_EIO);
    tarn_t *other = dshost_add_tarn("ldg2", 2, TARN_STATE_ACTIVE);
    ds_agent_req_t req;
    EXPECT_EQ(ds_agent_begin(&req, other, "agent-x", &agent_seq, 1, 0, 0), DS_EIO);
    EXPECT_EQ(agent_seq, 0u);
}

} // namespace
