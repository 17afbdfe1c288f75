/*
 * The "keystore" plug-in: a domain's sets and deletes of its keystore
 * entries, kept by the daemon. Unlike variables, keys are neither written
 * to the configuration database nor announced to clients.
 */
#include "ds_desc.h"
#include "ds_msg.h"
#include "tgrd_vars.h"
#include "util.h"
#include "varmsg.h"

// A request is handled in two halves: the data handler only queues it, and the sequencer handler
// reads it, applies it to the domain of the channel and sends the response. Sets and deletes both
// pass var_req_check against key_limits before they touch a key, and both report a change through
// key_changed.
#define KEYSTORE_SVC "keystore"

#define KEYSTORE_SET_REQ     0
#define KEYSTORE_DELETE_REQ  1
#define KEYSTORE_SET_RESP    2
#define KEYSTORE_DELETE_RESP 3
#define KEYSTORE_NULL        6

static void keystore_data_handler(ds_svc_t *svc, void *msg, uint32_t len);
static void keystore_seq_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t keystore_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = keystore_data_handler,
    .seq_handler = keystore_seq_handler,
    .data = NULL,
};

static const char *const keystore_chans[] = { "ds", "libds" };
static const ds_service_t keystore_services[] = {
    { .id = KEYSTORE_SVC, .props = 0, .ops = &keystore_ops },
};
static const prot_version_t keystore_versions[] = { { 1, 0 } };
static ds_ver_t keystore_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t keystore_info[] = {
    { KEYSTORE_SVC, keystore_lib_versions },
};

static const ds_plugin_desc_t keystore_desc = {
    .chans = keystore_chans,
    .services = keystore_services,
    .versions = keystore_versions,
    .lib_templates = keystore_info,
};

DS_PLUGIN_ENTRY_POINTS(keystore_desc)

static const var_limits_t key_limits = {
    .max_set_plen = 103,
    .max_del_plen = 38,
    .max_name = 32,
    .max_value = 64,
    .value_required = true,
};

/* A changed key of a running domain makes the saved configuration stale. */
static void key_changed(tarn_t *d)
{
    // The keys of an inactive domain are still changed, but brix.spconfig_current keeps its value.
    if (d->state == TARN_STATE_INACTIVE)
        return;
    brix.spconfig_current = 0;
    seq_update_vars(d, 1, 1);
}

static uint32_t keystore_set_key(tarn_t *d, const var_req_t *req)
{
    uint32_t st = var_req_check(req, true, &key_limits);
    // When add_tarn_key returns 0 the configuration is not marked stale, and the requester still
    // gets the success status of the check.
    if (st == VAR_STATUS_SUCCESS && add_tarn_key(d, req->name, req->value) != 0)
        key_changed(d);
    return st;
}

static uint32_t keystore_del_key(tarn_t *d, const var_req_t *req)
{
    uint32_t st = var_req_check(req, false, &key_limits);
    if (st != VAR_STATUS_SUCCESS)
        return st;
    // Deleting an absent key must end here, before key_changed would mark the configuration stale
    // for nothing.
    if (get_tarn_key(d, req->name) == NULL)
        return VAR_STATUS_NOT_PRESENT;
    del_tarn_key(d, req->name);
    key_changed(d);
    return VAR_STATUS_SUCCESS;
}

static void keystore_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_seq_enqueue(svc, msg, len);
}

static void keystore_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    tarn_t *d = svc->chan->tarnp;
    var_req_t req;
    // These defaults are the answer to whatever is not carried out: an unreadable message, a
    // channel without a domain, or a command other than set and delete.
    uint32_t status = VAR_STATUS_INVALID_NAME, resp_cmd = 0;

    if (var_req_read(msg, len, &req) == 0 && d != NULL) {
        // Command 7 is logged as unknown, while 2 to 6 fall through to the last branch as
        // unsupported; neither changes status or resp_cmd.
        if (req.cmd > KEYSTORE_NULL) {
            zprintf("Unknown keystore command: %d\n", (int)req.cmd);
        } else if (req.cmd == KEYSTORE_SET_REQ) {
            status = keystore_set_key(d, &req);
            resp_cmd = KEYSTORE_SET_RESP;
        } else if (req.cmd == KEYSTORE_DELETE_REQ) {
            status = keystore_del_key(d, &req);
            resp_cmd = KEYSTORE_DELETE_RESP;
        } else {
            zprintf("Unsupported keystore command: %d\n", (int)req.cmd);
        }
    }
    // Every path ends here, so a failed request is answered too.
    var_send_response(svc, resp_cmd, status);
}
