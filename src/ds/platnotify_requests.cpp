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

/* The reason of a shutdown or panic reply: the rest of its 16 bytes. */
#define STATUS_REASON_LEN 4

#define SUSPEND_TYPE_SUSPEND 0
#define SUSPEND_TYPE_CAPS    1

static uint64_t md_update_seq;
static uint64_t domain_shutdown_seq;
static uint64_t domain_panic_seq;
static uint64_t domain_suspend_seq;

/* One service's requests: its counter, their payload size and time-out. */
typedef struct platsvc_kind {
    const char *svc_id;
    uint64_t *counter;
    size_t req_len;
    int timeout;
} platsvc_kind_t;

static const platsvc_kind_t md_update_kind = {
    .svc_id = MD_UPDATE_SVC, .counter = &md_update_seq,
    .req_len = 8, .timeout = PLATSVC_MD_UPDATE_TIMEOUT };
/* seq_no, ms_delay (always 0), 4 reserved bytes */
static const platsvc_kind_t domain_shutdown_kind = {
    .svc_id = DOMAIN_SHUTDOWN_SVC, .counter = &domain_shutdown_seq,
    .req_len = 16, .timeout = PLATSVC_SHUTDOWN_TIMEOUT };
static const platsvc_kind_t domain_panic_kind = {
    .svc_id = DOMAIN_PANIC_SVC, .counter = &domain_panic_seq,
    .req_len = 8, .timeout = PLATSVC_PANIC_TIMEOUT };
/* seq_no, type */
static const platsvc_kind_t domain_suspend_kind = {
    .svc_id = DOMAIN_SUSPEND_SVC, .counter = &domain_suspend_seq,
    .req_len = 16, .timeout = PLATSVC_SUSPEND_TIMEOUT };

/* The capability query came with this version. */
static const prot_version_t suspend_caps_version = { 1, 1 };

/*
 * Sends one request of kind (seq_no, then word where the request has room
 * for it) and waits. 0 with *reply (the caller frees its buf) and r past
 * its seq_no; -1 without sending when the domain's service is absent;
 * else the send's error number.
 */
static int platsvc_request(tarn_t *tarnp, const platsvc_kind_t *kind, uint64_t word,
                           ds_msg_t *reply, wire_reader_t *r)
{
    ds_svc_t *svc = ds_registered_svc(tarnp->ds_chan, kind->svc_id);
    if (svc == NULL)
        return -1;
    uint64_t seq = ds_next_seq(kind->counter);
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, kind->req_len);
    wire_put_u64(&m.w, seq);
    if (kind->req_len >= 16)
        wire_put_u64(&m.w, word);
    int rc = ds_exchange(tarnp->ds_chan, &m, seq, kind->timeout, reply);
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
static int platsvc_status_request(tarn_t *tarnp, const platsvc_kind_t *kind, const char *what)
{
    ds_msg_t reply;
    wire_reader_t r;
    int rc = platsvc_request(tarnp, kind, 0, &reply, &r);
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
    ds_msg_t reply;
    wire_reader_t r;
    int rc = platsvc_request(tarnp, &md_update_kind, 0, &reply, &r);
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
    return platsvc_status_request(tarnp, &domain_shutdown_kind, "Shutdown");
}

int platsvc_send_panic(tarn_t *tarnp)
{
    return platsvc_status_request(tarnp, &domain_panic_kind, "Panic");
}

int platsvc_send_suspend(tarn_t *tarnp, response_t *resp)
{
    ds_msg_t reply;
    wire_reader_t r;
    int rc = platsvc_request(tarnp, &domain_suspend_kind, SUSPEND_TYPE_SUSPEND, &reply, &r);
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
    ds_msg_t reply;
    wire_reader_t r;
    int rc = platsvc_request(tarnp, &domain_suspend_kind, SUSPEND_TYPE_CAPS, &reply, &r);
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
