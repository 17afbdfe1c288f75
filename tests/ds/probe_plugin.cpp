/*
 * A plug-in that exercises the host for its own scripts: routines with
 * every kind of argument the plug-ins' routines take, requests with a
 * chosen time-out, the daemon's log, stand-ins and sequencer. Its service
 * "probe" answers waiting requests and echoes anything else back.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ds_desc.h"
#include "ds_msg.h"
#include "tgrd.h"
#include "util.h"

#define PROBE_SVC "probe"

static uint64_t probe_seq;

/* Replies (the first 8 payload bytes the number of a waiting request) go
 * to their sender; every other message comes back as it was. */
static void probe_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    uint64_t num = 0;
    if (ds_payload_reader(&r, msg, len) == 0 && wire_get_u64(&r, &num) == 0) {
        ds_msg_tgt_t tgt = { svc->chan, svc->hdl };
        ds_msg_t m = { msg, len, num };
        if (ds_check_resp(&tgt, &m) == 1)
            return;
    }
    ds_out_msg_t echo;
    ds_out_msg_init(&echo, svc->hdl, len >= DS_HANDLE_LEN ? len - DS_HANDLE_LEN : 0);
    wire_reader_t all;
    const uint8_t *payload;
    if (ds_payload_reader(&all, msg, len) == 0 &&
        wire_get_bytes(&all, &payload, wire_left(&all)) == 0)
        wire_put_bytes(&echo.w, payload, len - DS_HANDLE_LEN);
    ds_chan_send_msg(svc->chan, echo.buf, echo.len);
    ds_out_msg_free(&echo);
    free(msg);
}

static svc_ops_t probe_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = probe_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};
static const char *const probe_chans[] = { "ds" };
static const ds_service_t probe_services[] = {
    { .id = PROBE_SVC, .props = 0, .ops = &probe_ops },
};
static const prot_version_t probe_versions[] = { { 1, 0 } };
static const ds_plugin_desc_t probe_desc = {
    .chans = probe_chans,
    .services = probe_services,
    .versions = probe_versions,
    .lib_templates = {},
};

DS_PLUGIN_ENTRY_POINTS(probe_desc)

static int probe_work(void *arg)
{
    zprintf("work %d\n", (int)(intptr_t)arg);
    return 0;
}

extern "C" {

/* Every scalar kind in, written to the response; returns i. */
DS_EXPORT int probe_scalars(tarn_t *t, int i, uint16_t h, uint32_t w, uint64_t u, const char *s,
                            response_t *resp)
{
    rprintf(resp, "%s %d %u %u %llu %s", t != NULL ? t->namep : "NULL", i, h, w,
            (unsigned long long)u, s != NULL ? s : "NULL");
    return i;
}

/* Every kind of out-value: fixed values, a text and a buffer to free. */
DS_EXPORT int probe_outs(int *i, uint16_t *h, uint32_t *w, uint64_t *u, char **text, void **buf,
                         int *len)
{
    *i = -7;
    *h = 0xfffe;
    *w = 0x80000000u;
    *u = 0x1122334455667788ull;
    *text = xstrdup("made", __LINE__, __FILE__);
    uint8_t *b = (uint8_t *)xmalloc(3, __LINE__, __FILE__);
    b[0] = 1;
    b[1] = 2;
    b[2] = 3;
    *buf = b;
    *len = 3;
    return 0;
}

/* An array in, an array filled (twice each value) and a heap array (each
 * value + 2^32); returns n. */
DS_EXPORT int probe_arrays(int n, const uint32_t *in, int *out, uint64_t **heap, int *count)
{
    uint64_t *h = (uint64_t *)xcalloc(n > 0 ? n : 1, sizeof(uint64_t), __LINE__, __FILE__);
    for (int k = 0; k < n; k++) {
        out[k] = (int)in[k] * 2;
        h[k] = in[k] + 0x100000000ull;
    }
    *heap = h;
    *count = n;
    return n;
}

/* A byte buffer and its length, written to the response in hex. */
DS_EXPORT int probe_bytes(const uint8_t *b, uint32_t len, response_t *resp)
{
    if (b == NULL)
        rprintf(resp, "NULL");
    for (uint32_t k = 0; b != NULL && k < len; k++)
        rprintf(resp, "%02x", b[k]);
    return (int)len;
}

/* The nodes of an MD. */
DS_EXPORT int probe_md(md_t *md)
{
    return md_node_count(md);
}

/* One request (its number, then "req") with the time-out given; the
 * send's result, and the reply's length in *len. */
DS_EXPORT int probe_request(tarn_t *t, int timeout, int *len)
{
    ds_svc_t *svc = ds_registered_svc(t->ds_chan, PROBE_SVC);
    if (svc == NULL)
        return -1;
    uint64_t num = ds_next_seq(&probe_seq);
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, 11);
    wire_put_u64(&m.w, num);
    wire_put_bytes(&m.w, "req", 3);
    ds_msg_t reply;
    int rc = ds_exchange(t->ds_chan, &m, num, timeout, &reply);
    *len = (int)reply.len;
    free(reply.buf);
    return rc;
}

/* A one-way message ("one"); the send's result. */
DS_EXPORT int probe_send(tarn_t *t)
{
    ds_svc_t *svc = ds_registered_svc(t->ds_chan, PROBE_SVC);
    if (svc == NULL)
        return -1;
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, 3);
    wire_put_bytes(&m.w, "one", 3);
    int rc = ds_chan_send_msg(t->ds_chan, m.buf, m.len);
    ds_out_msg_free(&m);
    return rc;
}

/* The registration the plug-in sees: state and ver_nacked; the handle. */
DS_EXPORT int probe_svc_state(tarn_t *t, int *state, int *nacked)
{
    ds_svc_t *svc = ds_lookup_svc(t->ds_chan, PROBE_SVC);
    if (svc == NULL)
        return -1;
    *state = svc->state;
    *nacked = svc->ver_nacked;
    return (int)svc->hdl;
}

/* A report: 0 warning, 1 ewarning, 2 zprintf, 3 fatal, 4 efatal; the
 * errno forms with ENOENT. */
DS_EXPORT int probe_log(int kind, const char *text)
{
    errno = ENOENT;
    switch (kind) {
    case 0: warning("%s", text); break;
    case 1: ewarning("%s", text); break;
    case 2: zprintf("%s\n", text); break;
    case 3: fatal("%s", text); break;
    case 4: efatal("%s", text); break;
    default: return -1;
    }
    return 0;
}

/* Two of the daemon's functions: seq_update_vars(t, 1, 1), then the
 * result of pid_deactivated(t, cpu). */
DS_EXPORT int probe_daemon(tarn_t *t, int cpu)
{
    seq_update_vars(t, 1, 1);
    return pid_deactivated(t, cpu);
}

/* Queues work that prints "work V" on the sequencer. */
DS_EXPORT int probe_queue(int v)
{
    seq_enqueue_work(probe_work, (void *)(intptr_t)v, 0);
    return 0;
}

/* A private response: "text", ret, and what get_response_text gives. */
DS_EXPORT int probe_private_response(const char *text, int ret, char **out)
{
    response_t *r;
    init_response(&r);
    rputs_safe(r, text, 8);
    r->ret = ret;
    *out = get_response_text(r);
    int failed = r->ret == 1;
    fini_response(r);
    return failed;
}

} /* extern "C" */
