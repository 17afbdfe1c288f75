/*
 * The "agent-errlog" plug-in: error-log records from the domains, one per
 * domain at a time, relayed through the sequencer to "agent-errlog-backup";
 * status queries are answered with the domain's counters.
 */
#include <stdlib.h>
#include <string.h>

#include "ds_desc.h"
#include "ds_msg.h"
#include "errlogrelay.h"
#include "tgrd.h"
#include "thr.h"
#include "util.h"

#define AERL_SVC        "agent-errlog"
#define AERL_BK_SVC     "agent-errlog-backup"
#define AERL_BK_RELAY   "relay_send_aerl_bk"

#define AERL_MSG_RECORD  0x8000     /* an error-log record */
#define AERL_MSG_QUERY   1          /* a status query */
#define AERL_MSG_STATUS  2          /* the status, answering a query */

/* A message holds at least the handle and the agent header. */
#define AERL_MIN_LEN     (DS_HANDLE_LEN + TGRA_HDR_LEN)
/* A record the control domain does not relay is at least this long. */
#define AERL_UPS_MIN_LEN 30
#define AERL_UPS_DETECT  9
#define AERL_UPS_CODE_HI 0x10
/* The relayed message: at least this long, the domain id in its last 8. */
#define AERL_RELAY_MIN   40
#define AERL_STATUS_LEN  24         /* ds_errlog_num_resp_t */

typedef struct ds_errlog_param {
    uint64_t guest_id;
    uint8_t busy;                /* a record of this domain is being relayed */
    uint64_t oknum;              /* msg_num of the last accepted record */
    uint64_t ngnum;              /* msg_num of the last refused record */
    struct ds_errlog_param *link;
} ds_errlog_param_t;

/* Every access to the list or a record holds all_lock. */
typedef struct ds_errlog_chain {
    mutex_t all_lock;
    ds_errlog_param_t *params;   /* in creation order, never removed */
} ds_errlog_chain_t;

static ds_errlog_chain_t errlog_chain = { { PTHREAD_MUTEX_INITIALIZER }, NULL };

/* Under all_lock. */
static ds_errlog_param_t *aerl_find_param(uint64_t guest_id)
{
    for (ds_errlog_param_t *p = errlog_chain.params; p != NULL; p = p->link)
        if (p->guest_id == guest_id)
            return p;
    return NULL;
}

/* Under all_lock. */
static ds_errlog_param_t *aerl_add_param(uint64_t guest_id)
{
    ds_errlog_param_t *p = (ds_errlog_param_t *)xcalloc(1, sizeof(*p), __LINE__, __FILE__);
    p->guest_id = guest_id;
    ds_errlog_param_t **pp = &errlog_chain.params;
    while (*pp != NULL)
        pp = &(*pp)->link;
    *pp = p;
    return p;
}

/* The domain of a service's channel when it has an id, else NULL. */
static tarn_t *svc_tarn(ds_svc_t *svc)
{
    tarn_t *t = svc != NULL && svc->chan != NULL ? svc->chan->tarnp : NULL;
    return t != NULL && t->idp != NULL ? t : NULL;
}

static void aerl_reg_handler(ds_svc_t *svc)
{
    tarn_t *t = svc_tarn(svc);
    if (t == NULL)
        return;
    mutex_lock(&errlog_chain.all_lock);
    ds_errlog_param_t *p = aerl_find_param(t->idp->id);
    if (p != NULL) {
        p->busy = 0;
        p->oknum = 0;
        p->ngnum = 0;
    }
    mutex_unlock(&errlog_chain.all_lock);
}

/* A guest's record of the kind the control domain keeps to itself: at
 * least 30 bytes, detect 9 and 0x10 as the high byte of code. */
static bool is_guest_domains_ups(tarn_t *t, wire_reader_t *body, uint32_t len)
{
    uint8_t detect;
    uint16_t code;
    if (t == brix.control_tarn || len < AERL_UPS_MIN_LEN || wire_get_u8(body, &detect) != 0 ||
        wire_skip(body, 3) != 0 || wire_get_u16(body, &code) != 0)
        return false;
    return detect == AERL_UPS_DETECT && (code >> 8) == AERL_UPS_CODE_HI;
}

static void seq_enqueue_aerl(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_seq_enqueue(svc, msg, len);
}

/* Accepts, refuses or drops a record; msg is owned. */
static void aerl_record(ds_svc_t *svc, tarn_t *t, void *msg, uint32_t len, uint64_t msg_num,
                        wire_reader_t *body)
{
    mutex_lock(&errlog_chain.all_lock);
    ds_errlog_param_t *p = aerl_find_param(t->idp->id);
    if (p == NULL)
        p = aerl_add_param(t->idp->id);
    if (p->busy) {
        p->ngnum = msg_num;
        mutex_unlock(&errlog_chain.all_lock);
        free(msg);
        warning("%s The message was canceled.\n", AERL_SVC);
        return;
    }
    if (is_guest_domains_ups(t, body, len)) {
        p->ngnum = msg_num;
        mutex_unlock(&errlog_chain.all_lock);
        free(msg);
        return;
    }
    p->oknum = msg_num;
    p->busy = 1;
    mutex_unlock(&errlog_chain.all_lock);
    seq_enqueue_aerl(svc, msg, len);
}

/* Answers a status query with the domain's counters. */
static void aerl_status(tarn_t *t)
{
    ds_svc_t *peer = ds_registered_svc(t->ds_chan, AERL_SVC);
    if (peer == NULL)
        return;
    uint8_t busy = 0;
    uint64_t oknum = 0, ngnum = 0;
    mutex_lock(&errlog_chain.all_lock);
    ds_errlog_param_t *p = aerl_find_param(t->idp->id);
    if (p != NULL) {
        busy = p->busy;
        oknum = p->oknum;
        ngnum = p->ngnum;
    }
    mutex_unlock(&errlog_chain.all_lock);

    ds_out_msg_t m;
    ds_out_msg_init(&m, peer->hdl, TGRA_HDR_LEN + AERL_STATUS_LEN);
    wire_put_u64(&m.w, 0);
    wire_put_u32(&m.w, AERL_MSG_STATUS);
    wire_put_u32(&m.w, AERL_STATUS_LEN);
    wire_put_u8(&m.w, busy);
    wire_put_zeros(&m.w, 7);
    wire_put_u64(&m.w, oknum);
    wire_put_u64(&m.w, ngnum);
    ds_chan_send_msg(peer->chan, m.buf, m.len);
    ds_out_msg_free(&m);
}

static void aerl_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    uint64_t msg_num;
    uint32_t type, info;
    tarn_t *t = svc_tarn(svc);
    /* The type is read only from a message that holds the whole header. */
    if (len < AERL_MIN_LEN || ds_payload_reader(&r, msg, len) != 0 ||
        wire_get_u64(&r, &msg_num) != 0 || wire_get_u32(&r, &type) != 0 ||
        wire_get_u32(&r, &info) != 0 || t == NULL) {
        free(msg);
        return;
    }
    if (type == AERL_MSG_RECORD) {
        aerl_record(svc, t, msg, len, msg_num, &r);
        return;
    }
    if (type == AERL_MSG_QUERY)
        aerl_status(t);
    free(msg);
}

/* The record as the relay sends it: a data frame of the larger of 40 and
 * len + 8 bytes whose last 8 hold the domain id. */
static ds_out_msg_t aerl_relayed(const void *msg, uint32_t len, tarn_t *t)
{
    size_t total = (size_t)len + DS_HDR_LEN;
    if (total < AERL_RELAY_MIN)
        total = AERL_RELAY_MIN;
    ds_out_msg_t m;
    m.len = (uint32_t)total;
    m.buf = (uint8_t *)xcalloc(1, (int)total, __LINE__, __FILE__);
    wire_writer_init(&m.w, m.buf, total);
    wire_put_u32(&m.w, DS_DATA_MSG_TYPE);
    wire_put_u32(&m.w, (uint32_t)(total - DS_HDR_LEN));
    wire_put_bytes(&m.w, msg, len);
    if (t != NULL) {
        wire_writer_init(&m.w, m.buf + total - 8, 8);
        wire_put_u64(&m.w, t->idp->id);
    }
    return m;
}

static void aerl_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    tarn_t *t = svc_tarn(svc);
    if (msg != NULL && len >= AERL_MIN_LEN) {
        ds_out_msg_t m = aerl_relayed(msg, len, t);
        relay_send_aerl_bk_f *send = (relay_send_aerl_bk_f *)ds_channel_service_routine(
            ds_sp_channel(), AERL_BK_SVC, AERL_BK_RELAY);
        if (send == NULL)
            warning("%s Can't find relay_send_aerl_bk routine\n", AERL_SVC);
        else if (send(m.buf, m.len) != 0)
            warning("%s It failed to send message.\n", AERL_BK_SVC);
        ds_out_msg_free(&m);
    }
    if (t == NULL)
        return;
    mutex_lock(&errlog_chain.all_lock);
    ds_errlog_param_t *p = aerl_find_param(t->idp->id);
    if (p != NULL)
        p->busy = 0;
    mutex_unlock(&errlog_chain.all_lock);
}

static svc_ops_t aerl_ops = {
    .reg_handler = aerl_reg_handler,
    .unreg_handler = NULL,
    .data_handler = aerl_data_handler,
    .seq_handler = aerl_seq_handler,
    .data = NULL,
};

static const char *const aerl_chans[] = { "ds", "libds" };
static const ds_service_t aerl_services[] = {
    { .id = AERL_SVC, .props = 0, .ops = &aerl_ops },
};
static const prot_version_t aerl_versions[] = { { 1, 0 } };
static ds_ver_t aerl_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t aerl_info[] = {
    { AERL_SVC, aerl_lib_versions },
};

static const ds_plugin_desc_t aerl_desc = {
    .chans = aerl_chans,
    .services = aerl_services,
    .versions = aerl_versions,
    .lib_templates = aerl_info,
};

DS_PLUGIN_ENTRY_POINTS(aerl_desc)
