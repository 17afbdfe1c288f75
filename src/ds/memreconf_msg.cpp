/*
 * The "dr-mem" exchange: building a request, judging its reply, and
 * reading the reply's records and error texts, all through the checked
 * cursor: record counts and text offsets are the domain's word, checked
 * against the bytes that arrived.
 */
#include <stdlib.h>

#include "ds_msg.h"
#include "memreconf_internal.h"
#include "util.h"

/* The daemon hands over and takes back arrays of these. */
static_assert(sizeof(dr_mblk_t) == 16, "dr_mblk_t is two 64-bit words");
static_assert(sizeof(dr_mem_query_t) == 48, "dr_mem_query_t is six 64-bit words");

static uint64_t dr_mem_seq;

/* The header of a received message; -1 when the message does not hold it. */
static int read_header(const void *msg, uint32_t len, uint32_t *type, uint32_t *msg_arg,
                       uint64_t *req_num)
{
    wire_reader_t r;
    if (ds_payload_reader(&r, msg, len) != 0 || wire_get_u32(&r, type) != 0 ||
        wire_get_u32(&r, msg_arg) != 0 || wire_get_u64(&r, req_num) != 0)
        return -1;
    return 0;
}

int get_resp_msg_type(const void *msg, uint32_t len, uint32_t *type, uint64_t *req_num)
{
    uint32_t msg_arg;
    return read_header(msg, len, type, &msg_arg, req_num);
}

int dr_mem_send_request(tarn_t *tarnp, uint32_t type, int count, const dr_mblk_t *mblks,
                        dr_mem_reply_t *reply)
{
    reply->buf = NULL;
    reply->msg_arg = 0;
    wire_reader_init(&reply->payload, NULL, 0);
    reply->payload_len = 0;
    /* The count is the daemon's; a message must still fit its 32-bit length. */
    if (count < 0 || (uint64_t)count > (UINT32_MAX - 64) / DR_MBLK_LEN)
        return DR_MEM_NORESP;
    ds_svc_t *svc = ds_registered_svc(tarnp->ds_chan, DR_MEM_SVC);
    if (svc == NULL)
        return DR_MEM_NORESP;

    uint64_t num = ds_next_seq(&dr_mem_seq);
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, DR_MEM_HDR_LEN + (size_t)count * DR_MBLK_LEN);
    wire_put_u32(&m.w, type);
    wire_put_u32(&m.w, (uint32_t)count);
    wire_put_u64(&m.w, num);
    for (int i = 0; i < count; i++) {
        wire_put_u64(&m.w, mblks[i].addr);
        wire_put_u64(&m.w, mblks[i].size);
    }
    /* Only a cancel and a query without ranges have a limit: the others
     * (the memory map's query of one range included) last as long as the
     * domain works on them. */
    int timeout = (type == MEMDR_CANCEL || (type == MEMDR_QUERY && count == 0))
                      ? DR_MEM_SHORT_TIMEOUT : DR_MEM_NO_TIMEOUT;

    ds_msg_t got;
    (void)ds_exchange(tarnp->ds_chan, &m, num, timeout, &got);
    uint32_t rtype;
    uint64_t rnum;
    if (got.buf == NULL)
        return DR_MEM_NORESP;
    if (read_header(got.buf, got.len, &rtype, &reply->msg_arg, &rnum) != 0 ||
        rtype != MEMDR_OK) {
        free(got.buf);
        reply->msg_arg = 0;
        return DR_MEM_NORESP;
    }
    reply->buf = got.buf;
    ds_payload_reader(&reply->payload, got.buf, got.len);
    reply->payload_len = wire_left(&reply->payload);
    return 0;
}

/* A reader at payload offset off of the reply; -1 past its end. */
static int payload_at(const dr_mem_reply_t *reply, uint64_t off, wire_reader_t *r)
{
    *r = reply->payload;
    if (off > reply->payload_len)
        return -1;
    return wire_skip(r, (size_t)off);
}

void dr_mem_reply_free(dr_mem_reply_t *reply)
{
    free(reply->buf);
    reply->buf = NULL;
}

int dr_mem_record(const dr_mem_reply_t *reply, uint32_t i, size_t recsize, wire_reader_t *rec)
{
    if (i >= reply->msg_arg)
        return -1;
    /* 64-bit: i and recsize are small enough that this cannot wrap. */
    if (payload_at(reply, DR_MEM_HDR_LEN + (uint64_t)i * recsize, rec) != 0 ||
        wire_left(rec) < recsize)
        return -1;
    return 0;
}

int dr_mem_stat(const dr_mem_reply_t *reply, uint32_t i, dr_mem_stat_t *st)
{
    wire_reader_t r;
    if (dr_mem_record(reply, i, DR_MEM_STAT_LEN, &r) != 0)
        return -1;
    wire_get_u64(&r, &st->addr);
    wire_get_u64(&r, &st->size);
    wire_get_u32(&r, &st->result);
    wire_get_u32(&r, &st->status);
    wire_get_u32(&r, &st->string_off);
    return 0;
}

int dr_mem_query_record(const dr_mem_reply_t *reply, uint32_t i, dr_mem_query_t *q)
{
    wire_reader_t r;
    if (dr_mem_record(reply, i, DR_MEM_QUERY_LEN, &r) != 0)
        return -1;
    q->managed = 0;
    uint64_t managed;
    wire_get_u64(&r, &q->addr);
    wire_get_u64(&r, &q->size);
    wire_get_u64(&r, &managed);
    wire_get_u64(&r, &q->perm_size);
    wire_get_u64(&r, &q->first_perm_addr);
    wire_get_u64(&r, &q->last_perm_addr);
    return 0;
}

const char *dr_mem_err_string(const dr_mem_reply_t *reply, uint32_t i)
{
    dr_mem_stat_t st;
    if (dr_mem_stat(reply, i, &st) != 0 || st.string_off == 0)
        return NULL;
    /* A text lies after all the records the reply announces. */
    uint64_t records_end = DR_MEM_HDR_LEN + (uint64_t)DR_MEM_STAT_LEN * reply->msg_arg;
    size_t len = reply->payload_len;
    if (st.string_off < records_end || st.string_off >= len) {
        warning("Invalid string_off in dr mem response message for the %d th mblk\n", (int)i);
        return NULL;
    }
    wire_reader_t r;
    uint8_t last = 1;
    if (payload_at(reply, len - 1, &r) != 0 || wire_get_u8(&r, &last) != 0 || last != 0) {
        warning("memory error string not NULL terminated");
        return NULL;
    }
    const char *text;
    size_t tlen;
    if (payload_at(reply, st.string_off, &r) != 0 || wire_get_cstr(&r, &text, &tlen) != 0 ||
        tlen == 0)
        return NULL;
    return text;
}

void dr_mem_keep_err_str(tarn_t *tarnp, const char *text)
{
    free(tarnp->mem_dr_state.dr_err_str);
    tarnp->mem_dr_state.dr_err_str = text != NULL ? xstrdup(text, __LINE__, __FILE__) : NULL;
}

int dr_mem_flag_is_set(tarn_t *tarnp, unsigned int bit)
{
    return (__atomic_load_n(&tarnp->mem_dr_state.flag, __ATOMIC_SEQ_CST) & bit) != 0;
}
