/*
 * Packs a list of ids into one request and leaves a reader at the status records of its reply.
 * drcpu_send_request waits in ds_exchange while drcpu_handle_data, the receiving side, offers
 * replies by req_num. Both run drcpu_read_reply, so a reply passes the same length and type test
 * on arrival and before the caller reads it.
 */
#include "drcpu_msg.h"

#include <stdlib.h>

#include "ds_msg.h"

/* The handle and the header. */
#define REPLY_MIN_LEN  (DS_HANDLE_LEN + DRCPU_HDR_LEN)

/* 0 when msg is a reply of at least the minimum length and of a type the
 * services answer with. */
static int drcpu_read_reply(void *msg, uint32_t len, drcpu_reply_t *reply)
{
    reply->buf = msg;
    reply->len = len;
    if (len < REPLY_MIN_LEN || ds_payload_reader(&reply->records, msg, len) != 0 ||
        wire_get_u64(&reply->records, &reply->req_num) != 0 ||
        wire_get_u32(&reply->records, &reply->msg_type) != 0 ||
        wire_get_u32(&reply->records, &reply->num_records) != 0)
        return -1;
    return (reply->msg_type == DRCPU_REPLY_OK || reply->msg_type == DRCPU_REPLY_ERR) ? 0 : -1;
}

int drcpu_send_request(tarn_t *tarnp, const char *svc_id, uint64_t *counter, uint32_t type,
                       const uint32_t *ids, uint32_t n, drcpu_reply_t *reply)
{
    reply->buf = NULL;
    ds_svc_t *svc = ds_registered_svc(tarnp->ds_chan, svc_id);
    if (svc == NULL)
        return DRCPU_NOSVC;

    uint64_t num = ds_next_seq(counter);
    ds_out_msg_t m;
    // Three ids make a payload of 16 + 4 * 3 = 28 bytes.
    ds_out_msg_init(&m, svc->hdl, DRCPU_HDR_LEN + 4 * (size_t)n);
    wire_put_u64(&m.w, num);
    wire_put_u32(&m.w, type);
    wire_put_u32(&m.w, n);
    for (uint32_t i = 0; i < n; i++)
        wire_put_u32(&m.w, ids[i]);

    ds_msg_t got;
    (void)ds_exchange(tarnp->ds_chan, &m, num, DRCPU_TIMEOUT, &got);
    // The buffer, not the send's result, tells whether a reply came.
    if (got.buf == NULL || drcpu_read_reply(got.buf, got.len, reply) != 0) {
        free(got.buf);
        reply->buf = NULL;
        return DRCPU_NORESP;
    }
    return 0;
}

uint32_t drcpu_record_count(const drcpu_reply_t *reply, size_t rec_len, uint32_t limit)
{
    // Counts whole records only: with 40 bytes left, rec_len 16 and a header claiming 10, held is
    // 2, and a limit of 4 keeps it at 2. rec_len must not be 0.
    size_t held = wire_left(&reply->records) / rec_len;
    size_t count = reply->num_records;
    if (count > held)
        count = held;
    if (count > limit)
        count = limit;
    return (uint32_t)count;
}

void drcpu_handle_data(ds_svc_t *svc, void *msg, uint32_t len)
{
    drcpu_reply_t reply;
    if (drcpu_read_reply(msg, len, &reply) != 0) {
        free(msg);
        return;
    }
    ds_offer_reply(svc, msg, len, reply.req_num);
}
