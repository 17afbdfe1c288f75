/*
 * The "dr-vio" plug-in: configure and unconfigure requests to a guest's
 * operating system, and the mapping of its answers to results and texts.
 */
#include "vioreconf.h"

#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "ds_desc.h"
#include "ds_msg.h"
#include "util.h"
#include "wire.h"

#define DR_VIO_SVC "dr-vio"

/* The request's payload beside the name: req_num, dev_id and msg_type (20
 * bytes) before it, 4 reserved bytes and a NUL after it; with the 16 bytes
 * of the frame a request is the name's length + 41. */
#define REQ_FIXED_PAYLOAD  25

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
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = dr_vio_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const dr_vio_chans[] = { "ds", "libds" };
static const ds_service_t dr_vio_services[] = {
    { .id = DR_VIO_SVC, .props = 0, .ops = &dr_vio_ops },
};
static const prot_version_t dr_vio_versions[] = { { 1, 0 } };
static ds_ver_t dr_vio_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t dr_vio_info[] = {
    { DR_VIO_SVC, dr_vio_lib_versions },
};

static const ds_plugin_desc_t dr_vio_desc = {
    .chans = dr_vio_chans,
    .services = dr_vio_services,
    .versions = dr_vio_versions,
    .lib_templates = dr_vio_info,
};

DS_PLUGIN_ENTRY_POINTS(dr_vio_desc)

/* 0 with *res for a reply of at least RES_MIN_LEN bytes whose result is
 * one the service defines; -1 for anything else. */
static int dr_vio_read_res(const void *msg, uint32_t len, dr_vio_res_t *res)
{
    wire_reader_t r;
    if (len < RES_MIN_LEN || ds_payload_reader(&r, msg, len) != 0 ||
        wire_get_u64(&r, &res->req_num) != 0 || wire_get_u32(&r, &res->result) != 0 ||
        wire_get_u32(&r, &res->status) != 0 || res->result > RES_MAX_RESULT)
        return -1;
    return wire_get_text(&r, wire_left(&r), &res->reason, &res->reason_len);
}

/* Short replies and those with an unknown result never reach a requester;
 * replies that no requester takes are freed. */
static void dr_vio_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    dr_vio_res_t res;
    if (dr_vio_read_res(msg, len, &res) != 0) {
        free(msg);
        return;
    }
    ds_offer_reply(svc, msg, len, res.req_num);
}

/* Builds and sends one request; 0 with the reply (*replyp, the caller
 * frees it) and what it says in *res, NOSVC, NONAME, or NORESP when
 * nothing valid came back. */
static int dr_vio_send_request(tarn_t *tarnp, uint32_t type, uint64_t dev_id,
                               const char *name, void **replyp, dr_vio_res_t *res)
{
    *replyp = NULL;

    ds_svc_t *svc = ds_registered_svc(tarnp->ds_chan, DR_VIO_SVC);
    if (svc == NULL)
        return DR_VIO_NOSVC;
    if (name == NULL)
        return DR_VIO_NONAME;

    /* The frame is sized by the name's full length, while at most
     * DR_VIO_MAXNAMELEN - 1 characters of it are copied; the rest is 0. */
    size_t namelen = strlen(name);
    size_t ncopy = namelen < DR_VIO_MAXNAMELEN - 1 ? namelen : DR_VIO_MAXNAMELEN - 1;
    uint64_t num = ds_next_seq(&dr_vio_seq);
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, namelen + REQ_FIXED_PAYLOAD);
    wire_put_u64(&m.w, num);
    wire_put_u64(&m.w, dev_id);
    wire_put_u32(&m.w, type);
    wire_put_bytes(&m.w, name, ncopy);

    ds_msg_t reply;
    (void)ds_exchange(tarnp->ds_chan, &m, num, DR_VIO_TIMEOUT, &reply);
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
