/*
 * The port 5311 layouts on the checked cursor, and the one version
 * negotiation every client of the channel runs.
 */
#include "tgr_proto.h"

#include <errno.h>

/* Most layouts are two 32-bit words. */
static int get_pair(wire_reader_t *r, uint32_t *a, uint32_t *b)
{
    // The offset is taken before the first word so that a failure on the second undoes both. With
    // 6 bytes left, the first read takes 4, the second finds only 2, and the cursor moves back by
    // 4. The caller's *a may already be overwritten by then, so the outputs count only when 0 is
    // returned.
    size_t off = r->off;
    if (wire_get_u32(r, a) || wire_get_u32(r, b))
        return wire_rewind_reader(r, off);
    return 0;
}

static int put_pair(wire_writer_t *w, uint32_t a, uint32_t b)
{
    size_t off = w->off;
    if (wire_put_u32(w, a) || wire_put_u32(w, b))
        return wire_rewind_writer(w, off);
    return 0;
}

int tgr_get_hdr(wire_reader_t *r, tgr_hdr_t *h)
{
    return get_pair(r, &h->msg_type, &h->payload_len);
}

int tgr_put_hdr(wire_writer_t *w, const tgr_hdr_t *h)
{
    return put_pair(w, h->msg_type, h->payload_len);
}

int tgr_put_init_req(wire_writer_t *w, const tgr_init_req_t *q)
{
    size_t off = w->off;
    if (wire_put_u32(w, q->client_class) || wire_put_u16(w, q->major_vers) ||
        wire_put_u16(w, q->minor_vers))
        return wire_rewind_writer(w, off);
    return 0;
}

int tgr_get_op_reply(wire_reader_t *r, tgr_op_reply_t *o)
{
    return get_pair(r, &o->rp_len, &o->rp_reqid);
}

int tgr_put_op_req(wire_writer_t *w, const tgr_op_req_t *o)
{
    return put_pair(w, o->rq_len, o->rq_id);
}

int tgr_put_cmd_msg(wire_writer_t *w, const tgr_cmd_msg_t *c)
{
    return put_pair(w, c->len, c->argc);
}

int tgr_put_arg_hdr(wire_writer_t *w, const tgr_arg_hdr_t *a)
{
    return put_pair(w, a->arg_type, a->arg_len);
}

int tgr_get_cli_reply_data(wire_reader_t *r, tgr_cli_reply_data_t *d)
{
    size_t off = r->off;
    if (wire_get_u32(r, &d->length) || wire_get_u32(r, &d->condition_code) ||
        wire_get_u32(r, &d->text_length))
        return wire_rewind_reader(r, off);
    return 0;
}

int tgr_get_cli_reply(wire_reader_t *r, tgr_cli_reply_t *rep)
{
    // The inner getters rewind only to their own start, so this offset covers the whole reply.
    // When text_length exceeds what is left after the 8 + 12 fixed bytes, the cursor goes back
    // over all 20.
    size_t off = r->off;
    // The order matters: text_length must be decoded before wire_get_text uses it as its bound,
    // and || stops at the first failure.
    if (tgr_get_op_reply(r, &rep->op) || tgr_get_cli_reply_data(r, &rep->data) ||
        wire_get_text(r, rep->data.text_length, &rep->text, &rep->text_len))
        return wire_rewind_reader(r, off);
    return 0;
}

/* Records a failed send or receive; errno is taken before anything else
 * can change it. */
static int io_failed(tgr_nego_t *res, tgr_nego_step_t step, ssize_t got)
{
    res->err = errno;
    res->outcome = TGR_NEGO_IO_FAILED;
    res->step = step;
    // After a short count errno need not belong to this call, since the callbacks set it only with
    // -1; got lets the caller tell the two cases apart.
    res->got = got;
    return -1;
}

/* Fixed body size of each answer the protocol defines; 0 for any other. */
static size_t answer_body_size(uint32_t msg_type)
{
    // 0 can stand for an unknown type because no defined answer has an empty body.
    switch (msg_type) {
    case TGR_INIT_ACK:
        return TGR_INIT_ACK_SIZE;
    case TGR_INIT_NACK:
        return TGR_INIT_NACK_SIZE;
    case TGR_ERROR:
        return TGR_ERROR_SIZE;
    default:
        return 0;
    }
}

int tgr_negotiate_io(tgr_send_fn send_fn, tgr_recv_fn recv_fn, void *ctx, uint32_t client_class,
                     uint16_t major, uint16_t minor, tgr_nego_t *res)
{
    *res = tgr_nego_t{};

    uint8_t req[TGR_HDR_SIZE + TGR_INIT_REQ_SIZE];
    wire_writer_t w;
    wire_writer_init(&w, req, sizeof(req));
    tgr_hdr_t h = {TGR_INIT_REQ, TGR_INIT_REQ_SIZE};
    tgr_init_req_t q = {client_class, major, minor};
    // The results need no check: req holds exactly the 8 header bytes and 8 body bytes written
    // here.
    tgr_put_hdr(&w, &h);
    tgr_put_init_req(&w, &q);
    ssize_t n = send_fn(ctx, req, sizeof(req));
    if (n != static_cast<ssize_t>(sizeof(req)))
        return io_failed(res, TGR_NEGO_STEP_SEND, n);

    uint8_t hb[TGR_HDR_SIZE];
    n = recv_fn(ctx, hb, sizeof(hb));
    if (n != static_cast<ssize_t>(sizeof(hb)))
        return io_failed(res, TGR_NEGO_STEP_RECV_HDR, n);
    wire_reader_t r;
    wire_reader_init(&r, hb, sizeof(hb));
    tgr_get_hdr(&r, &h);
    // Stored before the body is read, so that a failure in that step can still name the answer.
    res->msg_type = h.msg_type;

    size_t body_len = answer_body_size(h.msg_type);
    if (body_len == 0) {
        res->outcome = TGR_NEGO_UNKNOWN;
        return -1;
    }
    // Sized for the largest answer body, 4 bytes against 2 for ACK and NACK; a longer answer added
    // to answer_body_size needs a larger buffer here.
    uint8_t body[TGR_ERROR_SIZE];
    n = recv_fn(ctx, body, body_len);
    if (n != static_cast<ssize_t>(body_len))
        return io_failed(res, TGR_NEGO_STEP_RECV_BODY, n);
    wire_reader_init(&r, body, body_len);
    switch (h.msg_type) {
    case TGR_INIT_ACK:
        wire_get_u16(&r, &res->vers);
        res->outcome = TGR_NEGO_ACK;
        return 0;
    case TGR_INIT_NACK:
        wire_get_u16(&r, &res->vers);
        res->outcome = TGR_NEGO_NACK;
        return -1;
    // Only TGR_ERROR gets here, as unknown types returned above; a type newly added to
    // answer_body_size would also land here unless given its own case.
    default:
        wire_get_u32(&r, &res->error_code);
        res->outcome = TGR_NEGO_ERROR;
        return -1;
    }
}
