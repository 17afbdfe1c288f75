/*
 * Carries a message from allocation to release and pairs replies with their senders.
 * ds_out_msg_init frames a buffer, the caller fills the payload through w, and one of the send
 * functions consumes it. Incoming messages go either to the sequencer through ds_enqueue_msg or to
 * a waiting sender through ds_offer_reply, matched by channel, handle and sequence number.
 */
#include "ds_msg.h"

#include <stdlib.h>

#include "util.h"

void ds_out_msg_init(ds_out_msg_t *m, ds_handle_t hdl, size_t payload_len)
{
    m->len = (uint32_t)(payload_len + DS_DATA_HDR_LEN);
    m->buf = (uint8_t *)xcalloc(1, (int)m->len, __LINE__, __FILE__);
    ds_fill_data_header(m->buf, hdl, (uint32_t)payload_len);
    /* The header is the daemon's to write; the cursor covers the payload. */
    wire_writer_init(&m->w, m->buf + DS_DATA_HDR_LEN, payload_len);
}

void ds_out_msg_free(ds_out_msg_t *m)
{
    free(m->buf);
    m->buf = NULL;
}

uint64_t ds_next_seq(uint64_t *counter)
{
    // Yields the value before the addition, so a counter starting at 0 numbers its first request
    // 0.
    return __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
}

ds_svc_t *ds_registered_svc(ds_channel_t *chan, const char *svc_id)
{
    ds_svc_t *svc = ds_lookup_svc(chan, svc_id);
    return (svc != NULL && svc->hdl != 0) ? svc : NULL;
}

int ds_exchange(ds_channel_t *chan, ds_out_msg_t *m, uint64_t seq, int timeout, ds_msg_t *reply)
{
    ds_msg_t req;
    req.buf = m->buf;
    req.len = m->len;
    req.seq = seq;
    // Cleared before the send, so callers can test buf for a reply whatever the result is.
    reply->buf = NULL;
    reply->len = 0;
    reply->seq = seq;
    int rc = ds_send_data_msg(chan, &req, timeout, reply);
    ds_out_msg_free(m);
    return rc;
}

int ds_send_one_way(ds_channel_t *chan, ds_out_msg_t *m, uint64_t seq)
{
    ds_msg_t req;
    req.buf = m->buf;
    req.len = m->len;
    req.seq = seq;
    int rc = ds_send_data_msg(chan, &req, 0, NULL);
    // Freed on failure too, so a caller that wants to retry must build the message again.
    ds_out_msg_free(m);
    return rc;
}

int ds_chan_send_one_way(ds_channel_t *chan, ds_out_msg_t *m)
{
    int rc = ds_chan_send_msg(chan, m->buf, m->len);
    ds_out_msg_free(m);
    return rc;
}

void ds_enqueue_msg(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_seq_req_t *req = (ds_seq_req_t *)xmalloc(sizeof(*req), __LINE__, __FILE__);
    req->svc = svc;
    req->msg = msg;
    req->len = len;
    seq_enqueue_ds_req(req);
}

int ds_check_reply(ds_svc_t *svc, void *msg, uint32_t len, uint64_t seq)
{
    ds_msg_tgt_t tgt;
    tgt.chan = svc->chan;
    tgt.ds_hdl = svc->hdl;
    ds_msg_t m;
    m.buf = msg;
    m.len = len;
    m.seq = seq;
    // Any result but 1 counts as not taken, which leaves msg with the caller.
    return ds_check_resp(&tgt, &m) == 1 ? 1 : 0;
}

int ds_offer_reply(ds_svc_t *svc, void *msg, uint32_t len, uint64_t seq)
{
    // Once taken, msg belongs to the waiting sender and must not be touched here.
    if (ds_check_reply(svc, msg, len, seq) == 1)
        return 1;
    free(msg);
    return 0;
}

int ds_payload_reader(wire_reader_t *r, const void *msg, uint32_t len)
{
    wire_reader_init(r, msg, len);
    return wire_skip(r, DS_HANDLE_LEN);
}
