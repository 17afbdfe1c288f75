/*
 * The platform notification plug-in: the registration of its four
 * services, the data handlers that match replies, and the suspend outcome
 * a guest reports on its own, which is left in the domain's record for
 * the daemon waiting on it.
 */
#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "ds_desc.h"
#include "ds_msg.h"
#include "platnotify_internal.h"
#include "strl.h"
#include "util.h"

/* The outcome the guest reports for a suspend that succeeded. */
#define SUSPEND_OUTCOME_OK 5

static void md_update_reg_handler(ds_svc_t *svc);
static void md_update_data_handler(ds_svc_t *svc, void *msg, uint32_t len);
static void domain_shutdown_data_handler(ds_svc_t *svc, void *msg, uint32_t len);
static void domain_panic_data_handler(ds_svc_t *svc, void *msg, uint32_t len);
static void domain_suspend_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

// Of the four services, this one alone has a registration handler, because a notification may
// already be waiting when the guest registers. The other three act only when a message arrives.
static svc_ops_t md_update_ops = {
    .reg_handler = md_update_reg_handler,
    .unreg_handler = NULL,
    .data_handler = md_update_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};
static svc_ops_t domain_shutdown_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = domain_shutdown_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};
static svc_ops_t domain_panic_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = domain_panic_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};
static svc_ops_t domain_suspend_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = domain_suspend_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const platsvc_chans[] = { "ds", "libds" };
static const ds_service_t platsvc_services[] = {
    { .id = MD_UPDATE_SVC, .props = 0, .ops = &md_update_ops },
    { .id = DOMAIN_SHUTDOWN_SVC, .props = 0, .ops = &domain_shutdown_ops },
    { .id = DOMAIN_PANIC_SVC, .props = 0, .ops = &domain_panic_ops },
    { .id = DOMAIN_SUSPEND_SVC, .props = 0, .ops = &domain_suspend_ops },
};
static const prot_version_t platsvc_versions[] = { { 1, 0 } };
static ds_ver_t md_update_lib_versions[] = { { 1, 0 } };
static ds_ver_t domain_shutdown_lib_versions[] = { { 1, 0 } };
static ds_ver_t domain_panic_lib_versions[] = { { 1, 0 } };
// The suspend service is the only one here that lists two versions, with 1.1 ahead of 1.0.
static ds_ver_t domain_suspend_lib_versions[] = { { 1, 1 }, { 1, 0 } };
static ds_lib_template_t platsvc_info[] = {
    { MD_UPDATE_SVC, md_update_lib_versions },
    { DOMAIN_SHUTDOWN_SVC, domain_shutdown_lib_versions },
    { DOMAIN_PANIC_SVC, domain_panic_lib_versions },
    { DOMAIN_SUSPEND_SVC, domain_suspend_lib_versions },
};

static const ds_plugin_desc_t platsvc_desc = {
    .chans = platsvc_chans,
    .services = platsvc_services,
    .versions = platsvc_versions,
    .lib_templates = platsvc_info,
};

DS_PLUGIN_ENTRY_POINTS(platsvc_desc)

const char *platsvc_recovery_fmt(void)
{
    // The text holds exactly one %s, the domain's name, so every user must format it with one
    // string argument, and a translation has to keep that conversion.
    return gettext("Attempt to recover from failure was not successful. Examine\n"
                   "domain %s to determine if manual recovery is possible.\n");
}

// Returns 0 with resp filled in, or non-zero for a message that is too short or cannot be read.
// The fields are read in wire order, so after a failure resp may be partly set and must not be
// used.
int platsvc_read_suspend(const void *msg, uint32_t len, platsvc_suspend_resp_t *resp)
{
    wire_reader_t r;
    if (len < PLATSVC_SUSPEND_MIN_REPLY || ds_payload_reader(&r, msg, len) != 0 ||
        wire_get_u64(&r, &resp->seq_no) != 0 || wire_get_u32(&r, &resp->result) != 0 ||
        wire_get_u32(&r, &resp->rec_result) != 0)
        return -1;
    // The reason is whatever follows the fixed fields. It comes with a length, and users go by
    // reason_len rather than expect a terminator.
    return wire_get_text(&r, wire_left(&r), &resp->reason, &resp->reason_len);
}

/* A pending MD-update notification goes out once the guest listens. */
static void md_update_reg_handler(ds_svc_t *svc)
{
    tarn_t *tarnp = svc->chan != NULL ? svc->chan->tarnp : NULL;
    // The flag is only tested here, not cleared, so a service that registers again while it is
    // still set queues the notification again.
    if (tarnp != NULL && tarnp->flag.md_notify)
        seq_enqueue_md_notify(svc);
}

/* Replies of md-update, shutdown and panic have one size; any other
 * message is dropped. */
static void platsvc_offer_fixed(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    uint64_t seq_no;
    // The length must match exactly: a longer message is dropped just like a shorter one. The
    // handler owns msg, so a dropped message is freed here, while an accepted one is left to
    // ds_offer_reply and not touched again.
    if (len != PLATSVC_REPLY_LEN || ds_payload_reader(&r, msg, len) != 0 ||
        wire_get_u64(&r, &seq_no) != 0) {
        free(msg);
        return;
    }
    ds_offer_reply(svc, msg, len, seq_no);
}

static void md_update_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    platsvc_offer_fixed(svc, msg, len);
}

static void domain_shutdown_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    platsvc_offer_fixed(svc, msg, len);
}

static void domain_panic_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    platsvc_offer_fixed(svc, msg, len);
}

/* Appends a heap text to *strp (heap or NULL), taking it over. */
static void append_text(char **strp, char *text)
{
    if (*strp == NULL) {
        *strp = text;
        return;
    }
    // The size is taken before the realloc and counts both texts and one terminator: lengths 5 and
    // 70 give 76. strlcat needs this full buffer size, not the room left.
    size_t size = strlen(*strp) + strlen(text) + 1;
    *strp = (char *)xrealloc(*strp, (int)size, __LINE__, __FILE__);
    strlcat(*strp, text, size);
    free(text);
}

/* With status_lock held. A failure's text replaces the one an earlier
 * outcome left. */
static void record_outcome(tarn_t *tarnp, const platsvc_suspend_resp_t *out)
{
    suspend_async_t *sa = &tarnp->suspend_async;
    // Success changes only the code. Text from an earlier failure stays in status_str, so
    // status_code is what tells the outcomes apart.
    if (out->result == SUSPEND_OUTCOME_OK) {
        sa->status_code = 0;
        return;
    }
    sa->status_code = 1;
    free(sa->status_str);
    // Without this reset, a failure that carries no reason would leave a dangling pointer for
    // append_text to read. With neither a reason nor a rec_result, the text stays NULL beside
    // status_code 1.
    sa->status_str = NULL;
    // The precision stops the copy at reason_len. The added newline puts the recovery advice on
    // its own line: reason "busy" with rec_result 1 gives "busy", then "Attempt to recover...".
    if (out->reason_len > 0)
        sa->status_str = zsprintf("%.*s\n", (int)out->reason_len, out->reason);
    if (out->rec_result != 0)
        append_text(&sa->status_str, zsprintf(platsvc_recovery_fmt(), tarnp->namep));
}

static void domain_suspend_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    platsvc_suspend_resp_t out;
    if (platsvc_read_suspend(msg, len, &out) != 0) {
        free(msg);
        return;
    }
    // A waiting request gets the first chance at the message. On a non-zero return msg is no
    // longer this handler's to free, and the domain's record stays as it was.
    if (ds_check_reply(svc, msg, len, out.seq_no))
        return;
    tarn_t *tarnp = svc->chan != NULL ? svc->chan->tarnp : NULL;
    if (tarnp != NULL) {
        suspend_async_t *sa = &tarnp->suspend_async;
        // The code and the text change under one hold of the lock, and the signal follows inside
        // it, so a waiter holding status_lock cannot see one without the other.
        mutex_lock(&sa->status_lock);
        record_outcome(tarnp, &out);
        cond_signal(&sa->status_cv);
        mutex_unlock(&sa->status_lock);
    }
    // The reason has been formatted into a separate heap string by now, so the record does not
    // depend on msg. An outcome with no domain to record it in is simply dropped here.
    free(msg);
}
