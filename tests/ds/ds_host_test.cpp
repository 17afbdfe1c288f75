/* The host stand-in: plug-in loading, request/reply matching, one-way
 * sends, the sequencer and service-routine lookup. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ds_errno.h"
#include "ds_registry.h"
#include "dshost.h"
#include "test_peer.h"

using namespace dstest;

namespace {

/* A data handler that matches replies as every requesting plug-in does
 * (request number in the first 8 payload bytes) and counts what it had
 * to free itself. */
std::atomic<int> handler_freed;
// The handler owns msg until ds_check_resp returns 1; from then on the buffer belongs to the
// waiting sender, and exchange() frees it. On the other paths the handler must free it, and
// handler_freed counts those cases so that tests can tell who ended up with a message.
void matching_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    // The message starts with 8 bytes of handle and 8 of request number. With fewer than 16 bytes
    // the read at offset 8 would run past the end.
    if (len < 16) {
        free(msg);
        handler_freed++;
        return;
    }
    // The target is built from the service the frame came in on, so a reply is matched by channel
    // and handle as well as by number.
    ds_msg_tgt_t tgt = { svc->chan, svc->hdl };
    ds_msg_t m = { msg, len, get_be((const uint8_t *)msg + 8, 8) };
    if (ds_check_resp(&tgt, &m) == 1)
        return;
    free(msg);
    handler_freed++;
}
// The slots are register, unregister, data, sequencer and private data; only the data slot is
// filled, so frames go straight to matching_handler.
svc_ops_t matching_ops = { NULL, NULL, matching_handler, NULL, NULL };

/* The host's reader thread hands frames over in its own time: the count
 * of messages the handler freed once it reaches n, or after 10 s. */
int handler_freed_by_then(int n)
{
    // The wait is a poll of 2000 rounds of 5 ms. It stops as soon as the count is reached, so a
    // passing test does not spend the whole time.
    for (int i = 0; i < 2000 && handler_freed < n; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return handler_freed;
}

// Builds a complete frame: 16 bytes of header and handle, 8 of number and 1 of tag, 25 in all. The
// tag lets a test see which request a reply belongs to.
std::vector<uint8_t> request(uint64_t hdl, uint64_t seq, uint8_t tag)
{
    std::vector<uint8_t> p;
    put_be(p, seq, 8);
    p.push_back(tag);
    return frame(hdl, p);
}

// The reply is a copy, so tests need not free anything; it is empty when no reply buffer was
// handed over.
struct exchange_result {
    int rc;
    std::vector<uint8_t> reply;
};

/* The time-out, in product seconds (5 ms each here), of an exchange that
 * gets its reply: it ends when the reply comes, and 10 s leave a busy
 * machine's peer thread room to send it. */
const int ANSWERED = 2000;

// Sends one request and blocks until its reply or the time-out. seq must equal the number inside
// req, because the reply is matched against seq while the peer answers with what it reads from the
// frame.
exchange_result exchange(ds_channel_t *chan, std::vector<uint8_t> req, uint64_t seq, int timeout)
{
    ds_msg_t r = { req.data(), (uint32_t)req.size(), seq };
    // The reply starts with an invalid pointer on purpose: ds_send_data_msg has to set buf to NULL
    // when it fails, or the copy below would read from address 1.
    ds_msg_t reply = { (void *)1, 99, 0 };
    exchange_result out;
    out.rc = ds_send_data_msg(chan, &r, timeout, &reply);
    if (reply.buf != NULL) {
        const uint8_t *b = (const uint8_t *)reply.buf;
        out.reply.assign(b, b + reply.len);
        // A delivered reply is the very buffer the reader thread allocated, and the sender has to
        // free it.
        free(reply.buf);
    }
    return out;
}

// Each test gets its own host with one guest, "ldg1", whose channel has "test-svc" registered on
// handle 0x42. The test plays the guest's side through peer, the other end of that channel.
class HostTest : public ::testing::Test {
protected:
    host_guard host{5};
    tarn_t *guest = NULL;
    ds_channel_t *chan = NULL;
    int peer = -1;

    void SetUp() override
    {
        ASSERT_TRUE(host.ok);
        // The counter is global and outlives a test, so it is cleared before a service exists that
        // could raise it.
        handler_freed = 0;
        guest = dshost_add_tarn("ldg1", 1, TARN_STATE_ACTIVE);
        ASSERT_NE(guest, nullptr);
        chan = guest->ds_chan;
        peer = dshost_peer_fd(chan);
        // The service has to be on the channel before it can be registered under its handle.
        ASSERT_NE(dshost_add_service(chan, "test-svc", &matching_ops), nullptr);
        ASSERT_EQ(dshost_register(chan, "test-svc", 0x42, 1, 0), 0);
    }
};

TEST_F(HostTest, ReplyWithTheRequestNumberIsHandedToTheSender)
{
    std::thread peer_side([&] {
        std::vector<uint8_t> got = recv_frame(peer, 2000);
        // An ASSERT in this lambda only leaves the lambda: on a mismatch no reply is sent, and the
        // exchange in the main thread ends by its time-out.
        ASSERT_EQ(got, request(0x42, 7, 0xab));
        std::vector<uint8_t> p;
        put_be(p, 7, 8);
        p.push_back(0xcd);
        send_frame(peer, frame(0x42, p));
    });
    exchange_result r = exchange(chan, request(0x42, 7, 0xab), 7, ANSWERED);
    peer_side.join();
    EXPECT_EQ(r.rc, 0);
    /* From the handle on: handle, number, body. */
    std::vector<uint8_t> want;
    put_be(want, 0x42, 8);
    put_be(want, 7, 8);
    want.push_back(0xcd);
    EXPECT_EQ(r.reply, want);
    // Zero shows that the buffer went to the sender; otherwise the handler would have freed it and
    // counted it.
    EXPECT_EQ(handler_freed, 0);
}

TEST_F(HostTest, OtherNumberIsNotMatchedAndTheWaitTimesOut)
{
    std::thread peer_side([&] {
        // The request is taken first, so the wrong reply arrives while the sender is already under
        // way and not before it.
        recv_frame(peer, 2000);
        std::vector<uint8_t> p;
        put_be(p, 8, 8);               /* answers request 8, not 7 */
        send_frame(peer, frame(0x42, p));
    });
    auto t0 = std::chrono::steady_clock::now();
    exchange_result r = exchange(chan, request(0x42, 7, 0), 7, 60);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0).count();
    peer_side.join();
    EXPECT_EQ(r.rc, DS_ETIME);
    EXPECT_EQ(r.rc, 62);
    // Also shows that buf was reset to NULL, as exchange() would otherwise have tried to copy from
    // it.
    EXPECT_TRUE(r.reply.empty());
    EXPECT_GE(ms, 60 * 5);             /* 60 product seconds at 5 ms each */
    EXPECT_EQ(handler_freed_by_then(1), 1); /* the handler kept and freed it */
    dshost_stats_t st;
    dshost_get_stats(&st);
    EXPECT_EQ(st.matched, 0u);
    EXPECT_EQ(st.timeouts, 1u);
}

TEST_F(HostTest, LateReplyStaysWithTheHandler)
{
    // Nobody answers here, so the exchange gives up after 10 product seconds, about 50 ms.
    exchange_result r = exchange(chan, request(0x42, 3, 0), 3, 10);
    EXPECT_EQ(r.rc, DS_ETIME);
    // The request is still queued at the peer; it is taken off before the late answer goes out. By
    // then no sender waits for number 3, so the handler has to free the message.
    recv_frame(peer, 2000);
    std::vector<uint8_t> p;
    put_be(p, 3, 8);
    send_frame(peer, frame(0x42, p));
    EXPECT_EQ(handler_freed_by_then(1), 1);
}

TEST_F(HostTest, MatchingIsByNumberChannelAndHandle)
{
    /* The same number on another channel, and on another handle of the
     * same channel, belongs to nobody waiting here. */
    tarn_t *g2 = dshost_add_tarn("ldg2", 2, TARN_STATE_ACTIVE);
    ASSERT_NE(g2, nullptr);
    // The second guest uses the same service name and the same handle 0x42, so its channel is all
    // that tells its frame from the awaited one.
    ASSERT_NE(dshost_add_service(g2->ds_chan, "test-svc", &matching_ops), nullptr);
    ASSERT_EQ(dshost_register(g2->ds_chan, "test-svc", 0x42, 1, 0), 0);
    ASSERT_NE(dshost_add_service(chan, "other-svc", &matching_ops), nullptr);
    ASSERT_EQ(dshost_register(chan, "other-svc", 0x43, 1, 0), 0);

    std::thread peer_side([&] {
        recv_frame(peer, 2000);
        std::vector<uint8_t> p;
        put_be(p, 5, 8);
        // Both strays go out before the true reply, while the sender waits; sent afterwards they
        // would prove nothing about the match.
        send_frame(dshost_peer_fd(g2->ds_chan), frame(0x42, p));   /* other channel */
        send_frame(peer, frame(0x43, p));                          /* other handle */
        send_frame(peer, frame(0x42, p));                          /* the reply */
    });
    exchange_result r = exchange(chan, request(0x42, 5, 0), 5, ANSWERED);
    peer_side.join();
    EXPECT_EQ(r.rc, 0);
    ASSERT_GE(r.reply.size(), 8u);
    // The first 8 bytes are the handle, so a reply wrongly taken from 0x43 would show here.
    EXPECT_EQ(get_be(r.reply.data(), 8), 0x42u);
    EXPECT_EQ(handler_freed_by_then(2), 2);
}

TEST_F(HostTest, OverlappingSendersEachGetTheirOwnReply)
{
    const int n = 8;
    std::thread peer_side([&] {
        // All eight requests are collected before the first answer, which forces all eight senders
        // to be waiting at the same time.
        std::vector<std::vector<uint8_t>> reqs;
        for (int i = 0; i < n; i++)
            reqs.push_back(recv_frame(peer, 2000));
        /* Answer in reverse order, echoing each request's tag. */
        for (int i = n - 1; i >= 0; i--) {
            ASSERT_EQ(reqs[i].size(), 25u);
            // Skipping 16 bytes drops the old header and handle and keeps number and tag, 9 bytes,
            // which frame() wraps again.
            std::vector<uint8_t> p(reqs[i].begin() + 16, reqs[i].end());
            send_frame(peer, frame(0x42, p));
        }
    });
    std::vector<std::thread> senders;
    std::vector<exchange_result> results(n);
    for (int i = 0; i < n; i++)
        senders.emplace_back([&, i] {
            // Sender i uses number 100 + i and tag i and writes only its own slot of results, so
            // no lock is needed.
            results[i] = exchange(chan, request(0x42, 100 + i, (uint8_t)i), 100 + i, ANSWERED);
        });
    for (auto &t : senders)
        t.join();
    peer_side.join();
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].rc, 0);
        // A reply runs from the handle on: 8 bytes of handle, 8 of number and 1 of tag make 17,
        // with the tag at index 16.
        ASSERT_EQ(results[i].reply.size(), 17u);
        EXPECT_EQ(get_be(results[i].reply.data() + 8, 8), (uint64_t)(100 + i));
        EXPECT_EQ(results[i].reply[16], i);
    }
}

TEST_F(HostTest, OneWaySendsAndSendArguments)
{
    std::vector<uint8_t> m = request(0x42, 1, 2);
    ds_msg_t r = { m.data(), (uint32_t)m.size(), 1 };
    // With no reply structure the call does not wait; it returns once the frame is sent, and the
    // peer must receive it unchanged.
    EXPECT_EQ(ds_send_data_msg(chan, &r, 0, NULL), 0);
    EXPECT_EQ(recv_frame(peer, 2000), m);
    EXPECT_EQ(ds_chan_send_msg(chan, m.data(), (uint32_t)m.size()), 0);
    EXPECT_EQ(recv_frame(peer, 2000), m);

    ds_msg_t reply = { (void *)1, 1, 0 };
    // 15 bytes is one short of the header and handle that a frame needs at the least.
    ds_msg_t shortreq = { m.data(), 15, 1 };
    EXPECT_EQ(ds_send_data_msg(chan, &shortreq, 1, &reply), DS_EINVAL);
    // Even a request refused for its arguments must clear the reply, so a caller can test buf
    // without looking at the return code.
    EXPECT_EQ(reply.buf, nullptr);
    EXPECT_EQ(ds_send_data_msg(NULL, &r, 1, &reply), DS_EINVAL);
}

TEST_F(HostTest, FrameHeaderIsTypeNineAndPayloadPlusEight)
{
    uint8_t b[16 + 3];
    memset(b, 0xee, sizeof(b));
    // The length field counts the 8-byte handle and the payload but not the type and length
    // themselves: 3 + 8 = 11. All fields are big-endian.
    ds_fill_data_header(b, 0x0102030405060708ull, 3);
    const uint8_t want[16] = { 0, 0, 0, 9, 0, 0, 0, 11, 1, 2, 3, 4, 5, 6, 7, 8 };
    EXPECT_EQ(memcmp(b, want, 16), 0);
    EXPECT_EQ(b[16], 0xee);            /* the payload is the caller's */
}

TEST_F(HostTest, FramesForNoServiceAndHostileFramesAreDropped)
{
    /* Unknown handle, wrong type, short frame: dropped, channel lives. */
    std::vector<uint8_t> unknown = frame(0x99, {1, 2, 3});
    std::vector<uint8_t> wrongtype = frame(0x42, {1});
    // Byte 3 is the low byte of the big-endian type, so the frame now says type 5 instead of 9,
    // while its handle still names a live service.
    wrongtype[3] = 5;
    // A declared length of 2 cannot hold the 8-byte handle.
    std::vector<uint8_t> tiny = { 0, 0, 0, 9, 0, 0, 0, 2, 0, 0 };
    send_frame(peer, unknown);
    send_frame(peer, wrongtype);
    send_frame(peer, tiny);
    std::thread peer_side([&] {
        recv_frame(peer, 2000);
        std::vector<uint8_t> p;
        put_be(p, 9, 8);
        send_frame(peer, frame(0x42, p));
    });
    // The bad frames are ahead of the reply on the same channel, so a completed exchange proves
    // that the reader got past them.
    exchange_result r = exchange(chan, request(0x42, 9, 0), 9, ANSWERED);
    peer_side.join();
    EXPECT_EQ(r.rc, 0);
    // The frame of the wrong type was addressed to 0x42; zero shows that it did not reach the
    // handler.
    EXPECT_EQ(handler_freed, 0);
}

TEST_F(HostTest, LookupAndRegistrationState)
{
    ds_svc_t *s = ds_lookup_svc(chan, "test-svc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hdl, 0x42u);
    EXPECT_EQ(s->state, SVC_ACTIVE);
    EXPECT_EQ(s->chan, chan);
    EXPECT_EQ(s->chan->tarnp, guest);
    EXPECT_STREQ(s->chan->name, "ldg1");
    // Unregistering clears the handle and the state but keeps the service record, so s may still
    // be read below.
    EXPECT_EQ(dshost_unregister(chan, "test-svc"), 0);
    EXPECT_EQ(s->hdl, 0u);
    EXPECT_EQ(s->state, SVC_INACTIVE);
    EXPECT_EQ(ds_lookup_svc(chan, "no-such"), nullptr);
    EXPECT_EQ(ds_lookup_svc(NULL, "test-svc"), nullptr);
    ASSERT_NE(ds_sp_channel(), nullptr);
    EXPECT_STREQ(ds_sp_channel()->name, "spds");
    EXPECT_EQ(dshost_channel("fmactl") != NULL, true);
    ASSERT_NE(brix.control_tarn, nullptr);
    EXPECT_STREQ(brix.control_tarn->namep, "primary");
    // The control domain heads the list, and guests are linked behind it.
    EXPECT_EQ(brix.tarn_list, brix.control_tarn);
    EXPECT_EQ(brix.tarn_list->link, guest);
    EXPECT_EQ(guest->idp->id, 1u);

    /* Bound resources keep their order; the host frees them at the end. */
    dshost_bind_mblock(guest, 0x1000, 0x8000, 0x100);
    dshost_bind_mblock(guest, 0x2000, 0x9000, 0x200);
    dshost_bind_iodevice(guest, "/pci@400");
    dshost_add_pri_iodevice("/pci@400");
    ASSERT_NE(guest->bound.memory, nullptr);
    ASSERT_NE(guest->bound.memory->next, nullptr);
    // The block bound second is found second, so binding appends; its paddr is the third argument
    // of the call.
    EXPECT_EQ(guest->bound.memory->next->paddr, 0x9000u);
    EXPECT_STREQ(guest->bound.iodevices->path, "/pci@400");
    EXPECT_STREQ(pri.iodevices->path, "/pci@400");
}

/* ---- sequencer ---- */

std::mutex order_lock;
// Filled under order_lock while work runs; the tests read it without the lock, which is sound only
// after dshost_seq_drain.
std::vector<int> order;
std::atomic<int> running, overlap;

// Serves as a work item and as the body of record_seq. arg is the item's number itself, cast to a
// pointer, and must not be dereferenced.
int record_work(void *arg)
{
    // fetch_add returns the value before the addition, so anything but 0 means another item is
    // still inside this function.
    if (running.fetch_add(1) != 0)
        overlap++;
    {
        std::lock_guard<std::mutex> g(order_lock);
        order.push_back((int)(intptr_t)arg);
    }
    running--;
    return 0;
}

void record_seq(ds_svc_t *, void *msg, uint32_t len)
{
    /* The message stays the daemon's: read it, never free it. */
    ASSERT_EQ(len, 4u);
    record_work((void *)(intptr_t)get_be((const uint8_t *)msg, 4));
}
// Only the sequencer slot is set, so the requests queued for this service end in record_seq.
svc_ops_t seq_ops = { NULL, NULL, NULL, record_seq, NULL };

TEST_F(HostTest, SequencerRunsQueuedWorkOneAtATimeInOrder)
{
    order.clear();
    running = 0;
    overlap = 0;
    ds_svc_t *svc = dshost_add_service(chan, "seq-svc", &seq_ops);
    ASSERT_NE(svc, nullptr);
    const int n = 300;
    for (int i = 0; i < n; i++) {
        // Items 0, 3, 6 and so on go in as requests, 100 of the 300, and the rest as plain work.
        // One shared count shows whether the two kinds overtake each other.
        if (i % 3 == 0) {
            /* Requests and work items share one queue. */
            ds_seq_req_t *r = (ds_seq_req_t *)malloc(sizeof(*r));
            // Request and message are separate heap blocks because they must outlive this loop
            // pass; the test gives them up when it enqueues them.
            uint8_t *m = (uint8_t *)malloc(4);
            std::vector<uint8_t> be;
            put_be(be, (uint64_t)i, 4);
            memcpy(m, be.data(), 4);
            r->svc = svc;
            r->msg = m;
            r->len = 4;
            seq_enqueue_ds_req(r);
        } else {
            seq_enqueue_work(record_work, (void *)(intptr_t)i, 0);
        }
    }
    // Waits for the queued work to finish; without it the checks would race with the sequencer.
    dshost_seq_drain();
    // This has to be an ASSERT, since the loop below indexes order up to n.
    ASSERT_EQ(order.size(), (size_t)n);
    for (int i = 0; i < n; i++)
        ASSERT_EQ(order[i], i) << "at position " << i;
    EXPECT_EQ(overlap, 0);
}

// Items of different producers may interleave in any way; only the order within one producer is
// fixed.
TEST_F(HostTest, SequencerKeepsEachProducersOrder)
{
    order.clear();
    running = 0;
    overlap = 0;
    const int producers = 4, per = 100;
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; p++)
        ts.emplace_back([p] {
            // Each value carries its producer and its position: 2037 is item 37 of producer 2.
            // This holds while per stays at 1000 or below.
            for (int i = 0; i < per; i++)
                seq_enqueue_work(record_work, (void *)(intptr_t)(p * 1000 + i), 0);
        });
    for (auto &t : ts)
        t.join();
    dshost_seq_drain();
    ASSERT_EQ(order.size(), (size_t)(producers * per));
    // Starting at -1 makes 0 the first position expected. Each later one must be one higher, so a
    // lost, repeated or swapped item fails.
    std::vector<int> last(producers, -1);
    for (int v : order) {
        int p = v / 1000, i = v % 1000;
        EXPECT_EQ(i, last[p] + 1);
        last[p] = i;
    }
    EXPECT_EQ(overlap, 0);
}

// The second rprintf appends to the first: "a b " is 4 characters and "-123\n" is 5, so len is 9
// without the terminating NUL. A NULL response is accepted both for printing and for freeing.
TEST_F(HostTest, ResponsesAccumulateText)
{
    response_t *r = dshost_response_new();
    rprintf(r, "a %s ", "b");
    rprintf(r, "%d\n", -123);
    rprintf(NULL, "ignored");
    EXPECT_STREQ(r->text, "a b -123\n");
    EXPECT_EQ(r->len, 9u);
    dshost_response_free(r);
    dshost_response_free(NULL);
}

/* ---- plug-in loading ---- */

TEST(PluginLoad, VioreconfRegistersWhatTheTableGives)
{
    host_guard host;
    ASSERT_TRUE(host.ok);
    char err[512] = "";
    dshost_plugin_t *p = dshost_load_plugin(VIORECONF_SO, err, sizeof(err));
    ASSERT_NE(p, nullptr) << err;
    const svc_info_t *si = dshost_plugin_info(p);
    const ds_reg_row_t *row = ds_registration_find("vioreconf");
    ASSERT_NE(si, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(si->svcs_ver.major_number, 1);
    EXPECT_EQ(si->svcs_ver.minor_number, 0);
    // The counts are asserted before the loops, which use one index for the plug-in's arrays and
    // the table's row.
    ASSERT_EQ(si->num_svcs, ds_reg_num_svcs(row));
    ASSERT_EQ(si->num_chans, ds_reg_num_chans(row));
    for (int i = 0; i < si->num_chans; i++)
        EXPECT_STREQ(si->chan_names[i], row->chans[i]);
    // The versions are joined as "major.minor" with single spaces, the form in which the table
    // keeps them, so one string comparison covers number, order and values.
    std::string vers;
    for (int i = 0; i < si->num_vers; i++)
        vers += (i ? " " : "") + std::to_string(si->versions[i].major_number) + "." +
                std::to_string(si->versions[i].minor_number);
    EXPECT_EQ(vers, row->versions);
    ASSERT_NE(si->libds_svcs, nullptr);
    for (int i = 0; i < si->num_svcs; i++) {
        const ds_reg_svc_t &rs = row->svcs[i];
        SCOPED_TRACE(rs.id);
        EXPECT_STREQ(si->svcs[i], rs.id);
        EXPECT_EQ(si->props[i], rs.props);
        const libds_info_t *l = si->libds_svcs[i];
        EXPECT_EQ(l->ds_type, DS_CLIENT);
        EXPECT_STREQ(l->cap->svc_id, rs.id);
        std::string lv;
        for (unsigned k = 0; k < l->cap->nvers; k++)
            lv += (k ? " " : "") + std::to_string(l->cap->vers[k].major) + "." +
                  std::to_string(l->cap->vers[k].minor);
        EXPECT_EQ(lv, rs.lib_versions);
        EXPECT_EQ(l->ds_ops->ds_reg_cb, dslib_register_handler);
        EXPECT_EQ(l->ds_ops->ds_unreg_cb, dslib_unregister_handler);
        EXPECT_EQ(l->ds_ops->ds_data_cb, dslib_data_handler);
        // The callback argument is the service's own id, which is how the shared dslib handlers
        // can tell the services apart.
        EXPECT_STREQ((const char *)l->ds_ops->cb_arg, rs.id);
        svc_ops_t *o = dshost_plugin_ops(p, i);
        ASSERT_NE(o, nullptr);
        // Only the presence of each handler is compared: the plug-in does not export them, so
        // there is no address to look up.
        EXPECT_EQ(o->reg_handler != NULL, rs.handlers.reg != NULL);
        EXPECT_EQ(o->unreg_handler != NULL, rs.handlers.unreg != NULL);
        EXPECT_EQ(o->data_handler != NULL, rs.handlers.data != NULL);
        EXPECT_EQ(o->seq_handler != NULL, rs.handlers.seq != NULL);
        EXPECT_EQ(o->data, nullptr);
    }

    /* The entry points themselves: a new record per call, NULL for an
     * unknown or absent id. */
    void *h = dshost_plugin_handle(p);
    auto info_fn = (ds_info_fn_t)dlsym(h, "info");
    auto ops_fn = (ds_ops_fn_t)dlsym(h, "ops");
    auto ver = (const uint32_t *)dlsym(h, "_lib_version");
    ASSERT_TRUE(info_fn && ops_fn && ver);
    EXPECT_EQ(*ver, 1u);
    // The comparisons go down to the nested strings and records, because two results that shared
    // any of them could not be freed separately.
    svc_info_t *a = info_fn(), *b = info_fn();
    EXPECT_NE(a, b);
    EXPECT_NE(a->svcs, b->svcs);
    EXPECT_NE(a->svcs[0], b->svcs[0]);
    EXPECT_NE(a->libds_svcs[0], b->libds_svcs[0]);
    dshost_free_info(a);
    dshost_free_info(b);
    // "dr-cpu" is not a service of this plug-in, so it counts as unknown here.
    EXPECT_EQ(ops_fn("dr-cpu"), nullptr);
    EXPECT_EQ(ops_fn(""), nullptr);
    EXPECT_EQ(ops_fn(NULL), nullptr);
    // Unlike info(), ops() gives the same table on repeated calls, the one the host already holds.
    EXPECT_EQ(ops_fn("dr-vio"), dshost_plugin_ops(p, 0));

    /* Its services are on every guest channel and on "libds", not on the
     * service processor's; the exported routines are found by name. */
    tarn_t *g = dshost_add_tarn("late", 5, TARN_STATE_ACTIVE);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(ds_lookup_svc(g->ds_chan, "dr-vio"), nullptr);
    EXPECT_NE(ds_lookup_svc(brix.control_tarn->ds_chan, "dr-vio"), nullptr);
    EXPECT_EQ(ds_lookup_svc(ds_sp_channel(), "dr-vio"), nullptr);
    // The lookup must give the exported function itself, hence the comparison with the address
    // from dlsym.
    EXPECT_EQ(ds_service_routine(g->ds_chan, "dr-vio", "dr_vio_configure"),
              dlsym(h, "dr_vio_configure"));
    EXPECT_NE(ds_channel_service_routine(g->ds_chan, "dr-vio", "dr_vio_unconfigure"), nullptr);
    EXPECT_EQ(ds_service_routine(g->ds_chan, "dr-vio", "no_such_routine"), nullptr);
    EXPECT_EQ(ds_service_routine(ds_sp_channel(), "dr-vio", "dr_vio_configure"), nullptr);
    /* Handlers stay hidden. */
    EXPECT_EQ(dlsym(h, "dr_vio_data_handler"), nullptr);
}

TEST(PluginLoad, FaultyPluginsAreRefusedWithAReason)
{
    struct { const char *file; const char *reason; } cases[] = {
        { "fake_badversion.so", "has interface version 2, expected 1" },
        { "fake_opsrefuses.so", "ops(\"dr-vio\") gives no handler table" },
        { "fake_sameinfo.so", "info() does not return a new record on each call" },
        { "no-such-file.so", "cannot load plug-in" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // A new host for each case keeps one refused plug-in from affecting the next.
        host_guard host;
        ASSERT_TRUE(host.ok);
        char err[512] = "";
        std::string path = std::string(DS_FAKE_DIR) + "/" + c.file;
        EXPECT_EQ(dshost_load_plugin(path.c_str(), err, sizeof(err)), nullptr);
        // The message has to contain both the reason and the path. Passing err as the failure text
        // shows what was actually reported.
        EXPECT_NE(strstr(err, c.reason), nullptr) << err;
        EXPECT_NE(strstr(err, path.c_str()), nullptr) << err;
    }
}

TEST(Registry, EveryRowIsComplete)
{
    // The count is fixed here, so adding or removing a row means changing this number as well.
    EXPECT_EQ(ds_registration_count, 25);
    for (int i = 0; i < ds_registration_count; i++) {
        const ds_reg_row_t &r = ds_registration_table[i];
        SCOPED_TRACE(r.plugin);
        EXPECT_GE(ds_reg_num_svcs(&r), 1);
        EXPECT_GE(ds_reg_num_chans(&r), 1);
        for (int s = 0; s < ds_reg_num_svcs(&r); s++) {
            EXPECT_NE(r.svcs[s].handlers.data, nullptr);   /* every service has one */
            EXPECT_TRUE(r.svcs[s].props == 0 || r.svcs[s].props == 1);
            // Within a row, either all services have library versions or none has; the first
            // service sets the pattern for the others.
            EXPECT_EQ(r.svcs[s].lib_versions == NULL, r.svcs[0].lib_versions == NULL);
        }
        // Comparing addresses also catches two rows with the same plug-in name, since a lookup by
        // name can return only one of them.
        EXPECT_EQ(ds_registration_find(r.plugin), &r);
    }
    EXPECT_EQ(ds_registration_find("nothing"), nullptr);
}

} // namespace
