/*
 * The platform notification requests: one request to the guest's service
 * and its reply per routine, and the texts that explain a failed suspend.
 * Every request opens with seq_no, the service's own request number.
 */
#include <libintl.h>
#include <stdlib.h>

#include "ds_msg.h"
#include "platnotify_internal.h"
#include "util.h"

/* Payload sizes of the requests. */
#define MD_UPDATE_REQ_LEN 8
#define SHUTDOWN_REQ_LEN  16     /* seq_no, ms_delay 0, 4 reserved */
#define PANIC_REQ_LEN     8
#define SUSPEND_REQ_LEN   16     /* seq_no, type */
/* The reason of a shutdown or panic reply: the rest of its 16 bytes. */
#define STATUS_REASON_LEN 4

#define SUSPEND_TYPE_SUSPEND 0
#define SUSPEND_TYPE_CAPS    1

static uint64_t md_update_seq;
static uint64_t domain_shutdown_seq;
static uint64_t domain_panic_seq;
static uint64_t domain_suspend_seq;

/* The capability query came with this version. */
static const prot_version_t suspend_caps_version = { 1, 1 };

/* One request being built: its service and number, the payload writer
 * past seq_no. */
typedef struct platsvc_req {
    ds_svc_t *svc;
    uint64_t seq;
    ds_out_msg_t m;
} platsvc_req_t;

/* -1 (nothing allocated) when the domain's service is absent. */
static int platsvc_begin(platsvc_req_t *req, tarn_t *tarnp, const char *svc_id,
                         uint64_t *counter, size_t payload_len)
{
    req->svc = ds_registered_svc(tarnp->ds_chan, svc_id);
    if (req->svc == NULL)
        return -1;
    req->seq = ds_next_seq(counter);
    ds_out_msg_init(&req->m, req->svc->hdl, payload_len);
    wire_put_u64(&req->m.w, req->seq);
    return 0;
}

/* Sends the request and waits; 0 with *reply (the caller frees its buf)
 * and r past its seq_no, or the send's error number. */
static int platsvc_finish(tarn_t *tarnp, platsvc_req_t *req, int timeout, ds_msg_t *reply,
                          wire_reader_t *r)
{
    int rc = ds_exchange(tarnp->ds_chan, &req->m, req->seq, timeout, reply);
    if (rc != 0)
        return rc;
    if (reply->buf == NULL)
        return -1;
    if (ds_payload_reader(r, reply->buf, reply->len) != 0 || wire_skip(r, 8) != 0) {
        free(reply->buf);
        return -1;
    }
    return 0;
}

/* Shutdown and panic: the guest's status, a failure warned with its
 * reason (what of it lies inside the reply). */
static int platsvc_status_request(tarn_t *tarnp, const char *svc_id, uint64_t *counter,
                                  size_t payload_len, int timeout, const char *what)
{
    platsvc_req_t req;
    if (platsvc_begin(&req, tarnp, svc_id, counter, payload_len) != 0)
        return -1;
    ds_msg_t reply;
    wire_reader_t r;
    int rc = platsvc_finish(tarnp, &req, timeout, &reply, &r);
    if (rc != 0)
        return rc;
    uint32_t status = 0;
    const char *reason = "";
    size_t reason_len = 0;
    if (wire_get_u32(&r, &status) != 0 ||
        wire_get_text(&r, STATUS_REASON_LEN, &reason, &reason_len) != 0)
        status = (uint32_t)-1;
    else if (status != 0)
        warning("%s of guest \"%s\" failed: %d with reason %.*s", what, tarnp->namep, (int)status,
                (int)reason_len, reason);
    free(reply.buf);
    return (int)status;
}

/* The text of a suspend result other than 0; one %s, or %d and %s for
 * an unknown one. */
typedef struct suspend_text {
    uint32_t result;
    const char *fmt;
} suspend_text_t;

static const suspend_text_t suspend_texts[] = {
    { .result = 1, .fmt = "Failure occurred while preparing domain %s for suspend operation\n" },
    { .result = 2, .fmt = "Domain %s reported receiving an invalid suspend request\n" },
    { .result = 3, .fmt = "Suspend operation already in progress for domain %s\n" },
};

static void suspend_failure_text(tarn_t *tarnp, const platsvc_suspend_resp_t *out,
                                 response_t *resp)
{
    const char *fmt = NULL;
    for (const suspend_text_t &t : suspend_texts)
        if (t.result == out->result)
            fmt = t.fmt;
    if (fmt != NULL)
        rprintf(resp, gettext(fmt), tarnp->namep);
    else
        rprintf(resp, gettext("Unknown suspend failure (%d) for domain %s\n"), (int)out->result,
                tarnp->namep);
    if (out->reason_len > 0)
        rprintf(resp, "%.*s\n", (int)out->reason_len, out->reason);
    if (out->rec_result == 1)
        rprintf(resp, platsvc_recovery_fmt(), tarnp->namep);
}

extern "C" {

int platsvc_update_md(tarn_t *tarnp)
{
    platsvc_req_t req;
    if (platsvc_begin(&req, tarnp, MD_UPDATE_SVC, &md_update_seq, MD_UPDATE_REQ_LEN) != 0)
        return -1;
    ds_msg_t reply;
    wire_reader_t r;
    int rc = platsvc_finish(tarnp, &req, PLATSVC_MD_UPDATE_TIMEOUT, &reply, &r);
    if (rc != 0)
        return rc;
    uint32_t status;
    rc = (wire_get_u32(&r, &status) == 0 && status == 0) ? 0 : -1;
    free(reply.buf);
    return rc;
}

int platsvc_send_shutdown(tarn_t *tarnp, cli_stop_t mode)
{
    /* The guest is not told how the daemon stops it. */
    (void)mode;
    return platsvc_status_request(tarnp, DOMAIN_SHUTDOWN_SVC, &domain_shutdown_seq,
                                  SHUTDOWN_REQ_LEN, PLATSVC_SHUTDOWN_TIMEOUT, "Shutdown");
}

int platsvc_send_panic(tarn_t *tarnp)
{
    return platsvc_status_request(tarnp, DOMAIN_PANIC_SVC, &domain_panic_seq, PANIC_REQ_LEN,
                                  PLATSVC_PANIC_TIMEOUT, "Panic");
}

int platsvc_send_suspend(tarn_t *tarnp, response_t *resp)
{
    platsvc_req_t req;
    if (platsvc_begin(&req, tarnp, DOMAIN_SUSPEND_SVC, &domain_suspend_seq, SUSPEND_REQ_LEN) != 0)
        return -1;
    wire_put_u64(&req.m.w, SUSPEND_TYPE_SUSPEND);
    ds_msg_t reply;
    wire_reader_t r;
    int rc = platsvc_finish(tarnp, &req, PLATSVC_SUSPEND_TIMEOUT, &reply, &r);
    if (rc != 0)
        return rc;
    platsvc_suspend_resp_t out;
    if (platsvc_read_suspend(reply.buf, reply.len, &out) != 0)
        rc = -1;
    else if ((rc = (int)out.result) != 0)
        suspend_failure_text(tarnp, &out, resp);
    free(reply.buf);
    return rc;
}

int platsvc_suspend_caps_request(tarn_t *tarnp, uint16_t gen[2], uint64_t *caps)
{
    gen[0] = 0;
    gen[1] = 0;
    *caps = 0;
    ds_svc_t *svc = ds_registered_svc(tarnp->ds_chan, DOMAIN_SUSPEND_SVC);
    if (svc == NULL || !ds_version_at_least(svc->version, suspend_caps_version))
        return -1;
    platsvc_req_t req;
    if (platsvc_begin(&req, tarnp, DOMAIN_SUSPEND_SVC, &domain_suspend_seq, SUSPEND_REQ_LEN) != 0)
        return -1;
    wire_put_u64(&req.m.w, SUSPEND_TYPE_CAPS);
    ds_msg_t reply;
    wire_reader_t r;
    int rc = platsvc_finish(tarnp, &req, PLATSVC_SUSPEND_TIMEOUT, &reply, &r);
    if (rc != 0)
        return rc;
    uint32_t result;
    uint16_t major, minor;
    uint64_t bits;
    if (wire_get_u32(&r, &result) != 0 || wire_get_u16(&r, &major) != 0 ||
        wire_get_u16(&r, &minor) != 0 || wire_get_u64(&r, &bits) != 0 || result != 0) {
        rc = -1;
    } else {
        *caps = bits & 3;
        if ((bits & 1) != 0) {
            gen[0] = major;
            gen[1] = minor;
        }
    }
    free(reply.buf);
    return rc;
}

} /* extern "C" */
