/*
 * Converts the fault-management records between structs and their wire form, and runs the exchange
 * with a guest's agent. On the guest side fma_guest_begin frames and numbers a request, the caller
 * appends the other fields, and fma_guest_finish sends it and waits. The reply arrives separately
 * at fma_guest_offer, which offers it to that waiting call by its number.
 */
#include "fma_msg.h"

#include <stdlib.h>

#include "util.h"
#include "wire.h"

/* A reader over a message of exactly the handle and payload_len bytes. */
static int exact_reader(wire_reader_t *r, const void *msg, uint32_t len, size_t payload_len)
{
    // len counts the 8-byte handle too, so a memory record must come as 40 bytes and a CPU record
    // as 24.
    if (len != DS_HANDLE_LEN + payload_len)
        return -1;
    return ds_payload_reader(r, msg, len);
}

int fma_mem_req_read(const void *msg, uint32_t len, fma_mem_service_req_t *req)
{
    wire_reader_t r;
    // The fields are read in wire order, so _resvd has to be read to move on to addr. A wrong
    // length leaves req untouched, but its contents count only after a result of 0.
    if (exact_reader(&r, msg, len, FMA_MEM_REQ_LEN) != 0 || wire_get_u64(&r, &req->req_num) != 0 ||
        wire_get_u32(&r, &req->msg_type) != 0 || wire_get_u32(&r, &req->_resvd) != 0 ||
        wire_get_u64(&r, &req->addr) != 0 || wire_get_u64(&r, &req->length) != 0)
        return -1;
    return 0;
}

int fma_mem_resp_read(const void *msg, uint32_t len, fma_mem_resp_t *resp)
{
    wire_reader_t r;
    if (exact_reader(&r, msg, len, FMA_MEM_RESP_LEN) != 0 ||
        wire_get_u64(&r, &resp->req_num) != 0 || wire_get_u32(&r, &resp->result) != 0 ||
        wire_get_u32(&r, &resp->status) != 0 || wire_get_u64(&r, &resp->res_addr) != 0 ||
        wire_get_u64(&r, &resp->res_length) != 0)
        return -1;
    return 0;
}

int fma_cpu_req_read(const void *msg, uint32_t len, fma_cpu_service_req_t *req)
{
    wire_reader_t r;
    if (exact_reader(&r, msg, len, FMA_CPU_REQ_LEN) != 0 || wire_get_u64(&r, &req->req_num) != 0 ||
        wire_get_u32(&r, &req->msg_type) != 0 || wire_get_u32(&r, &req->cpu_id) != 0)
        return -1;
    return 0;
}

int fma_cpu_resp_read(const void *msg, uint32_t len, fma_cpu_resp_t *resp)
{
    wire_reader_t r;
    if (exact_reader(&r, msg, len, FMA_CPU_RESP_LEN) != 0 ||
        wire_get_u64(&r, &resp->req_num) != 0 || wire_get_u32(&r, &resp->result) != 0 ||
        wire_get_u32(&r, &resp->status) != 0)
        return -1;
    return 0;
}

int fma_mem_answer(ds_svc_t *svc, const fma_mem_resp_t *resp)
{
    ds_out_msg_t m;
    // The puts below must add up to the length given here: 8 + 4 + 4 + 8 + 8 = 32.
    ds_out_msg_init(&m, svc->hdl, FMA_MEM_RESP_LEN);
    wire_put_u64(&m.w, resp->req_num);
    wire_put_u32(&m.w, resp->result);
    wire_put_u32(&m.w, resp->status);
    wire_put_u64(&m.w, resp->res_addr);
    wire_put_u64(&m.w, resp->res_length);
    return ds_send_answer(svc->chan, &m);
}

int fma_cpu_answer(ds_svc_t *svc, const fma_cpu_resp_t *resp)
{
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, FMA_CPU_RESP_LEN);
    wire_put_u64(&m.w, resp->req_num);
    wire_put_u32(&m.w, resp->result);
    wire_put_u32(&m.w, resp->status);
    return ds_send_answer(svc->chan, &m);
}

int fma_guest_begin(fma_guest_req_t *req, tarn_t *tarnp, const char *svc_id, uint32_t *seqno,
                    size_t payload_len)
{
    ds_svc_t *svc = tarnp != NULL ? ds_registered_svc(tarnp->ds_chan, svc_id) : NULL;
    if (svc == NULL)
        return -1;
    req->chan = tarnp->ds_chan;
    // The addition returns the old value: with *seqno at 5 this request is number 5 and the next
    // one 6. It is atomic so that concurrent requests draw different numbers; a failed lookup
    // above uses none up.
    req->num = __atomic_fetch_add(seqno, 1u, __ATOMIC_SEQ_CST);
    ds_out_msg_init(&req->msg, svc->hdl, payload_len);
    wire_put_u64(&req->msg.w, req->num);
    return 0;
}

int fma_guest_finish(fma_guest_req_t *req, ds_msg_t *reply)
{
    int rc = ds_exchange(req->chan, &req->msg, req->num, FMA_GUEST_TIMEOUT, reply);
    // Success without a reply body also counts as failure and gives -1. Clearing buf keeps the
    // caller from freeing it again.
    if (rc != 0 || reply->buf == NULL) {
        free(reply->buf);
        reply->buf = NULL;
        return rc != 0 ? rc : -1;
    }
    return 0;
}

void fma_guest_offer(ds_svc_t *svc, void *msg, uint32_t len, uint32_t expect_len, const char *what,
                     const char *unhandled)
{
    wire_reader_t r;
    uint64_t num;
    if (len != expect_len || ds_payload_reader(&r, msg, len) != 0 || wire_get_u64(&r, &num) != 0) {
        zprintf("Invalid length %s response message, %d bytes, expected %lu\n", what, (int)len,
                (unsigned long)expect_len);
        free(msg);
        return;
    }
    // After 1 the message belongs to the waiting sender, which may already have freed it, so it
    // must not be touched or freed here.
    if (ds_check_reply(svc, msg, len, num) == 1)
        return;
    if (unhandled != NULL)
        zprintf("%s", unhandled);
    free(msg);
}
