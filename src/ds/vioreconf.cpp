/*
 * The "dr-vio" plug-in: configure and unconfigure requests to a guest's
 * operating system, and the mapping of its answers to results and texts.
 */
#include "vioreconf.h"

#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "ds_entry.h"
#include "ds_info_build.h"
#include "util.h"
#include "wire.h"

#define DR_VIO_SVC "dr-vio"

/* The frame and the request's fixed fields: req_num, dev_id, msg_type
 * (20 bytes), then the name, and 4 reserved bytes and a NUL after it
 * (41 = 16 + 20 + 4 + 1). */
#define REQ_FIXED_LEN  41

/* Replies, counted from the service handle: the handle, req_num, result,
 * status, then the reason. */
#define RES_MIN_LEN     32
#define RES_MAX_RESULT  3
#define MAX_REASON_LEN  2048

/* What a reply says; reason points into the reply and holds reason_len
 * bytes, terminated or not. */
typedef struct {
    uint64_t req_num;
    uint32_t result;
    uint32_t status;
    const char *reason;
    size_t reason_len;
} dr_vio_res_t;

static uint64_t dr_vio_seq;

static void dr_vio_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t dr_vio_ops = {
    NULL,                 /* reg_handler */
    NULL,                 /* unreg_handler */
    dr_vio_data_handler,  /* data_handler */
    NULL,                 /* seq_handler */
    NULL                  /* data */
};

static const char *const dr_vio_chans[] = { "ds", "libds" };
static const char *const dr_vio_svcs[] = { DR_VIO_SVC };
static const int dr_vio_props[] = { 0 };
static const prot_version_t dr_vio_versions[] = { { 1, 0 } };
static ds_ver_t dr_vio_cap_vers[] = { { 1, 0 } };
static ds_capability_t dr_vio_cap = { DR_VIO_SVC, dr_vio_cap_vers, 1 };
static ds_capability_t *const dr_vio_caps[] = { &dr_vio_cap };

static const ds_plugin_desc_t dr_vio_desc = {
    2, dr_vio_chans,
    1, dr_vio_svcs, dr_vio_props,
    1, dr_vio_versions,
    dr_vio_caps
};

extern "C" {

const uint32_t _lib_version = DS_LIB_VERSION;

DS_EXPORT svc_info_t *info(void)
{
    return ds_build_svc_info(&dr_vio_desc);
}

DS_EXPORT svc_ops_t *ops(const char *svc_id)
{
    if (svc_id != NULL && strcmp(svc_id, DR_VIO_SVC) == 0)
        return &dr_vio_ops;
    return NULL;
}

} /* extern "C" */

/* Replies that no requester takes are freed here; short ones and those
 * with an unknown result never reach a requester. */
/* 0 with *res for a reply of at least RES_MIN_LEN bytes whose result is
 * one the service defines; -1 for anything else. */
static int dr_vio_read_res(const void *msg, uint32_t len, dr_vio_res_t *res)
{
    wire_reader_t r;
    wire_reader_init(&r, msg, len);
    if (len < RES_MIN_LEN || wire_skip(&r, DS_HANDLE_LEN) != 0 ||
        wire_get_u64(&r, &res->req_num) != 0 || wire_get_u32(&r, &res->result) != 0 ||
        wire_get_u32(&r, &res->status) != 0 || res->result > RES_MAX_RESULT)
        return -1;
    return wire_get_text(&r, wire_left(&r), &res->reason, &res->reason_len);
}

static void dr_vio_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    dr_vio_res_t res;
    if (dr_vio_read_res(msg, len, &res) != 0) {
        free(msg);
        return;
    }

    ds_msg_tgt_t tgt;
    tgt.chan = svc->chan;
    tgt.ds_hdl = svc->hdl;
    ds_msg_t m;
    m.buf = msg;
    m.len = len;
    m.seq = res.req_num;
    if (ds_check_resp(&tgt, &m) == 1)
        return;
    free(msg);
}

/* Builds and sends one request; 0 with the reply (*replyp, the caller
 * frees it) and what it says in *res, NOSVC, NONAME, or NORESP when
 * nothing valid came back. */
static int dr_vio_send_request(tarn_t *tarnp, uint32_t type, uint64_t dev_id,
                               const char *name, void **replyp, dr_vio_res_t *res)
{
    *replyp = NULL;

    ds_svc_t *svc = ds_lookup_svc(tarnp->ds_chan, DR_VIO_SVC);
    if (svc == NULL || svc->hdl == 0)
        return DR_VIO_NOSVC;
    if (name == NULL)
        return DR_VIO_NONAME;

    /* The frame is sized by the name's full length, while at most
     * DR_VIO_MAXNAMELEN - 1 characters of it are copied; the rest is 0. */
    size_t namelen = strlen(name);
    uint32_t msglen = (uint32_t)(namelen + REQ_FIXED_LEN);
    uint8_t *buf = (uint8_t *)xcalloc(1, (int)msglen, __LINE__, __FILE__);
    ds_fill_data_header(buf, svc->hdl, msglen - DS_DATA_HDR_LEN);

    uint64_t num = __atomic_fetch_add(&dr_vio_seq, 1, __ATOMIC_SEQ_CST);
    size_t ncopy = namelen < DR_VIO_MAXNAMELEN - 1 ? namelen : DR_VIO_MAXNAMELEN - 1;
    wire_writer_t w;
    wire_writer_init(&w, buf + DS_DATA_HDR_LEN, msglen - DS_DATA_HDR_LEN);
    wire_put_u64(&w, num);
    wire_put_u64(&w, dev_id);
    wire_put_u32(&w, type);
    wire_put_bytes(&w, name, ncopy);

    ds_msg_t req;
    req.buf = buf;
    req.len = msglen;
    req.seq = num;
    ds_msg_t reply;
    reply.buf = NULL;
    reply.len = 0;
    reply.seq = num;
    (void)ds_send_data_msg(tarnp->ds_chan, &req, DR_VIO_TIMEOUT, &reply);
    free(buf);

    if (reply.buf == NULL || dr_vio_read_res(reply.buf, reply.len, res) != 0 ||
        res->req_num != num) {
        free(reply.buf);
        return DR_VIO_NORESP;
    }
    *replyp = reply.buf;
    return 0;
}

static void dr_vio_failure_text(tarn_t *tarnp, const dr_vio_res_t *res, int rv,
                                response_t *resp)
{
    if (res->reason_len > 0) {
        rprintf(resp, gettext("Guest Tarn returned the following reason for "
                              "failing the operation:\n"));
        rprintf(resp, "%.*s\n",
                (int)(res->reason_len < MAX_REASON_LEN ? res->reason_len : MAX_REASON_LEN),
                res->reason);
        return;
    }
    rprintf(resp, gettext("Dynamic reconfiguration of the virtual device on "
                          "domain %s\nfailed with error code (%d).\n"),
            tarnp->namep, rv);
    rprintf(resp, gettext("The OS on domain %s did not report a reason for "
                          "the failure.\nCheck the logs on that OS instance "
                          "for any further information.\n"),
            tarnp->namep);
}

static int dr_vio_do_reconfigure(tarn_t *tarnp, uint32_t type, uint64_t dev_id,
                                 const char *name, response_t *resp)
{
    void *reply;
    dr_vio_res_t res;
    int rv = dr_vio_send_request(tarnp, type, dev_id, name, &reply, &res);
    if (rv == DR_VIO_NORESP) {
        rprintf(resp, gettext("VIO %s request sent, but no valid response "
                              "received\n"),
                type == DR_VIO_CONFIGURE ? "configure" : "unconfigure");
        return rv;
    }
    if (rv != 0)
        return rv;

    switch (res.result) {
    case 0:
        rv = DR_VIO_OK;
        break;
    case 1:
        rv = (type == DR_VIO_CONFIGURE && res.status == 1) ? DR_VIO_RESULT1_STATUS1
                                                           : DR_VIO_RESULT1;
        break;
    case 2:
        rv = DR_VIO_RESULT2;
        break;
    default:
        rv = DR_VIO_RESULT3;
        break;
    }
    if (rv != DR_VIO_OK)
        dr_vio_failure_text(tarnp, &res, rv, resp);
    free(reply);
    return rv;
}

extern "C" {

DS_EXPORT int dr_vio_configure(tarn_t *tarnp, uint64_t dev_id, char *name,
                               int unused, response_t *resp)
{
    (void)unused;
    return dr_vio_do_reconfigure(tarnp, DR_VIO_CONFIGURE, dev_id, name, resp);
}

DS_EXPORT int dr_vio_unconfigure(tarn_t *tarnp, uint64_t dev_id, char *name,
                                 int force, response_t *resp)
{
    return dr_vio_do_reconfigure(tarnp,
                                 force ? DR_VIO_FORCE_UNCONFIGURE : DR_VIO_UNCONFIGURE,
                                 dev_id, name, resp);
}

} /* extern "C" */
