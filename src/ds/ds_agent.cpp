/*
 * Frames a request with the agent header and matches the reply to it. A caller runs
 * ds_agent_begin, writes its body through req->msg.w, then calls ds_agent_finish, which sends and
 * waits. Meanwhile ds_agent_offer, on the receiving side, hands over replies by msg_num.
 */
#include "ds_agent.h"

#include <stdlib.h>

#include "ds_errno.h"

int ds_agent_begin(ds_agent_req_t *req, tarn_t *tarnp, const char *svc_id, uint64_t *counter,
                   uint32_t msg_type, uint32_t msg_info, size_t body_len)
{
    ds_svc_t *svc = ds_registered_svc(tarnp->ds_chan, svc_id);
    if (svc == NULL)
        return DS_EIO;
    req->chan = tarnp->ds_chan;
    req->msg_num = ds_next_seq(counter);
    // From here on the request owns a buffer that ds_agent_finish releases, so a successful begin
    // must be followed by finish.
    ds_out_msg_init(&req->msg, svc->hdl, TGRA_HDR_LEN + body_len);
    wire_put_u64(&req->msg.w, req->msg_num);
    wire_put_u32(&req->msg.w, msg_type);
    wire_put_u32(&req->msg.w, msg_info);
    return 0;
}

int ds_agent_header(wire_reader_t *r, const void *msg, uint32_t len, tgra_message_header_t *h)
{
    if (ds_payload_reader(r, msg, len) != 0 || wire_get_u64(r, &h->msg_num) != 0 ||
        wire_get_u32(r, &h->msg_type) != 0 || wire_get_u32(r, &h->msg_info) != 0)
        return -1;
    return 0;
}

int ds_agent_finish(ds_agent_req_t *req, int timeout, ds_agent_reply_t *reply)
{
    ds_msg_t m;
    // Kept even when no reply came: DS_EIO alone would hide a time-out, which
    // dsdio_send_request_data reports from send_rc.
    reply->send_rc = ds_exchange(req->chan, &req->msg, req->msg_num, timeout, &m);
    reply->buf = NULL;
    reply->len = 0;
    if (m.buf == NULL)
        return DS_EIO;

    tgra_message_header_t h;
    /* The data handler passes on only messages that hold the header, so a
     * reply without one does not answer the request either. */
    if (ds_agent_header(&reply->data, m.buf, m.len, &h) != 0 || h.msg_num != req->msg_num ||
        h.msg_type != TGRA_MSG_REPLY) {
        free(m.buf);
        return DS_EBADMSG;
    }
    reply->buf = m.buf;
    reply->len = m.len;
    // This is the guest's own number, not compared with the length here; whoever uses it as a size
    // must bound it by reply->data.
    reply->msg_info = h.msg_info;
    return 0;
}

void ds_agent_reply_free(ds_agent_reply_t *reply)
{
    free(reply->buf);
    reply->buf = NULL;
}

void ds_agent_offer(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    tgra_message_header_t h;
    if (ds_agent_header(&r, msg, len, &h) != 0) {
        free(msg);
        return;
    }
    ds_offer_reply(svc, msg, len, h.msg_num);
}
