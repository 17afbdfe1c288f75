/*
 * The "dr-cpu" plug-in: adding and removing a guest's virtual CPUs, and
 * the per-CPU results and texts of its answers.
 */
#include "cpureconf.h"

#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "drcpu_msg.h"
#include "ds_desc.h"
#include "ds_msg.h"
#include "util.h"
#include "wire.h"

// Asks a guest to add or remove virtual CPUs and turns the per-CPU records of its answer into
// result codes and user-visible text. Both exported functions choose a message type and call
// dr_cpu_reconfigure, which sends the request, waits, and then walks the records. The replies come
// in through dr_cpu_data_handler, which passes them to the shared drcpu code. The reply buffer
// stays allocated until the last record is handled, because record reads and error texts both
// point into it.
#define DR_CPU_SVC "dr-cpu"

/* A status record: cpuid, result, status, string_off. */
#define STAT_LEN      16
/* Guest texts appended to a response are cut to this. */
#define MAX_TEXT_LEN  256

static uint64_t dr_cpu_seq;

/* Both directions' replies are read alike. */
static void dr_cpu_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    drcpu_handle_data(svc, msg, len);
}

static svc_ops_t dr_cpu_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = dr_cpu_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const dr_cpu_chans[] = { "ds", "libds" };
static const ds_service_t dr_cpu_services[] = {
    { .id = DR_CPU_SVC, .props = 0, .ops = &dr_cpu_ops },
};
static const prot_version_t dr_cpu_versions[] = { { 1, 1 }, { 1, 0 } };
static ds_ver_t dr_cpu_lib_versions[] = { { 1, 1 }, { 1, 0 } };
static ds_lib_template_t dr_cpu_info[] = {
    { DR_CPU_SVC, dr_cpu_lib_versions },
};

static const ds_plugin_desc_t dr_cpu_desc = {
    .chans = dr_cpu_chans,
    .services = dr_cpu_services,
    .versions = dr_cpu_versions,
    .lib_templates = dr_cpu_info,
};

DS_PLUGIN_ENTRY_POINTS(dr_cpu_desc)

typedef struct dr_cpu_stat {
    uint32_t cpuid;
    uint32_t result;
    uint32_t status;
    // Offset of the error text, counted from the start of the payload and not of the buffer; 0
    // means that the guest gave no text.
    uint32_t string_off;
} dr_cpu_stat_t;

/* The texts that differ between the two directions. */
typedef struct dr_cpu_op {
    const char *noresp;
    const char *failed;
} dr_cpu_op_t;

static const dr_cpu_op_t dr_cpu_add = {
    .noresp = "Request to add cpu(s) sent, but no valid response received\n",
    .failed = "Addition of cpu %d failed, error: ",
};
static const dr_cpu_op_t dr_cpu_remove = {
    .noresp = "Request to remove cpu(s) sent, but no valid response received\n",
    .failed = "Removal of cpu %d failed, error: ",
};

/* The payload starts after the handle. */
static int payload_seek(const drcpu_reply_t *reply, wire_reader_t *r, size_t off)
{
    if (ds_payload_reader(r, reply->buf, reply->len) != 0)
        return -1;
    // Seeks count from the start of the buffer, so the handle's length is added: offset 0 lands on
    // the first payload byte.
    return wire_seek(r, DS_HANDLE_LEN + off);
}

/* The guest's text for the record at position pos, NUL-terminated inside
 * the reply; NULL for none. */
static const char *dr_cpu_err_string(const drcpu_reply_t *reply, const dr_cpu_stat_t *st,
                                     uint32_t pos)
{
    if (st->string_off == 0)
        return NULL;
    uint64_t payload_len = reply->len - DS_HANDLE_LEN;
    /* 64 bits: a peer's record count must not wrap the bound to a small
     * value. */
    uint64_t first = DRCPU_HDR_LEN + (uint64_t)STAT_LEN * reply->num_records;
    if (st->string_off >= payload_len || st->string_off < first) {
        warning("Invalid string_off in dr cpu response message for the cpu in position %d\n",
                (int)pos);
        return NULL;
    }
    wire_reader_t r;
    uint8_t last;
    wire_reader_init(&r, reply->buf, reply->len);
    // A NUL in the reply's very last byte guarantees that a text starting at any accepted offset
    // ends inside the buffer.
    if (wire_seek(&r, reply->len - 1) != 0 || wire_get_u8(&r, &last) != 0 || last != '\0') {
        warning("CPU error string not NULL terminated");
        return NULL;
    }
    const char *s;
    size_t slen;
    if (payload_seek(reply, &r, st->string_off) != 0 || wire_get_cstr(&r, &s, &slen) != 0 ||
        slen == 0)
        return NULL;
    // The pointer refers to the reply buffer and is valid only until the caller frees it.
    return s;
}

/* The version 1.1 error reply carries a text after the header. */
static void dr_cpu_error_text(const drcpu_reply_t *reply, response_t *resp)
{
    wire_reader_t r;
    const char *s;
    size_t slen;
    if (payload_seek(reply, &r, DRCPU_HDR_LEN) != 0 ||
        wire_get_text(&r, wire_left(&r), &s, &slen) != 0)
        return;
    /* The text need not be terminated inside the reply. */
    char text[MAX_TEXT_LEN + 1];
    // A text of 300 bytes is cut to 256, which leaves the last byte of the array for the NUL.
    size_t n = slen < MAX_TEXT_LEN ? slen : MAX_TEXT_LEN;
    memcpy(text, s, n);
    text[n] = '\0';
    rputs_safe(resp, text, MAX_TEXT_LEN);
}

static bool version_at_least_1_1(const ds_svc_t *svc)
{
    return svc->version.major_number > 1 ||
           (svc->version.major_number == 1 && svc->version.minor_number >= 1);
}

// Returns a failed send's code unchanged, DR_CPU_ERROR for a reply that is not DRCPU_REPLY_OK, and
// otherwise DR_CPU_OK or DR_CPU_FAILED depending on the records. Once the send has succeeded,
// every path out must free reply.buf.
static int dr_cpu_reconfigure(tarn_t *tarnp, uint32_t type, int n, processorid_t *ids,
                              int *res, response_t *resp)
{
    const dr_cpu_op_t *op = type == DRCPU_CONFIGURE ? &dr_cpu_add : &dr_cpu_remove;
    // A negative n becomes 0 instead of wrapping to a huge unsigned count.
    uint32_t count = n > 0 ? (uint32_t)n : 0;
    drcpu_reply_t reply;
    int rv = drcpu_send_request(tarnp, DR_CPU_SVC, &dr_cpu_seq, type, (const uint32_t *)ids,
                                count, &reply);
    if (rv == DRCPU_NORESP)
        rprintf(resp, "%s", gettext(op->noresp));
    if (rv != 0)
        return rv;

    // Looked up after the wait because the negotiated version decides whether an error reply
    // carries text. If the service is no longer registered, even a good reply ends as
    // DR_CPU_ERROR.
    ds_svc_t *svc = ds_registered_svc(tarnp->ds_chan, DR_CPU_SVC);
    if (svc == NULL || reply.msg_type != DRCPU_REPLY_OK) {
        if (svc != NULL && reply.msg_type == DRCPU_REPLY_ERR && version_at_least_1_1(svc))
            dr_cpu_error_text(&reply, resp);
        free(reply.buf);
        return DR_CPU_ERROR;
    }

    rv = DR_CPU_OK;
    // The requested count is passed as the limit, since the loop below writes one entry of res per
    // record.
    uint32_t nrec = drcpu_record_count(&reply, STAT_LEN, count);
    for (uint32_t i = 0; i < nrec; i++) {
        dr_cpu_stat_t st;
        // Each read advances the reader, so these four must stay in wire order and all be done,
        // even for a CPU that succeeded.
        wire_get_u32(&reply.records, &st.cpuid);
        wire_get_u32(&reply.records, &st.result);
        wire_get_u32(&reply.records, &st.status);
        wire_get_u32(&reply.records, &st.string_off);

        int entry = (int)st.result;
        if (type == DRCPU_CONFIGURE) {
            // When adding, a CPU for which pid_deactivated holds counts as a success whatever
            // result the guest gave, so it adds no text and does not change rv.
            if (pid_deactivated(tarnp, (int)st.cpuid))
                entry = 0;
        } else if (vid_to_vcpu(tarnp, st.cpuid) == NULL) {
            warning("Couldn't determine vcpu for vid");
        }
        // Entries follow the position of the records in the reply; those beyond nrec are not
        // written.
        if (res != NULL)
            res[i] = entry;
        if (entry != 0) {
            rprintf(resp, op->failed, (int)st.cpuid);
            rputs_safe(resp, dr_cpu_err_string(&reply, &st, i), MAX_TEXT_LEN);
            // One failure marks the whole call but does not stop the loop, so later CPUs still get
            // their result and text.
            rv = DR_CPU_FAILED;
        }
    }
    free(reply.buf);
    return rv;
}

extern "C" {

DS_EXPORT int dr_cpu_configure(tarn_t *tarnp, int n, processorid_t *ids, int unused, int *res,
                               response_t *resp)
{
    (void)unused;
    return dr_cpu_reconfigure(tarnp, DRCPU_CONFIGURE, n, ids, res, resp);
}

DS_EXPORT int dr_cpu_unconfigure(tarn_t *tarnp, int n, processorid_t *ids, int force, int *res,
                                 response_t *resp)
{
    // Both removal types share the removal texts, because dr_cpu_reconfigure treats everything
    // other than DRCPU_CONFIGURE as a removal.
    return dr_cpu_reconfigure(tarnp, force ? DRCPU_FORCE_UNCONFIG : DRCPU_UNCONFIGURE, n, ids,
                              res, resp);
}

} /* extern "C" */
