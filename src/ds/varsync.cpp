/*
 * The "var-config" plug-in: a domain's sets and deletes of its boot
 * variables, recorded in the daemon and its configuration database; the
 * control domain's changes are forwarded to the service processor so
 * that they persist over power cycles.
 */
#include <libintl.h>
#include <string.h>

#include "ds_desc.h"
#include "ds_msg.h"
#include "tgrd_vars.h"
#include "util.h"
#include "varmsg.h"
#include "wire.h"

#define VAR_CONFIG_SVC         "var-config"
#define VAR_CONFIG_BACKUP_SVC  "var-config-backup"

#define VAR_CONFIG_SET_REQ     0
#define VAR_CONFIG_DELETE_REQ  1
#define VAR_CONFIG_SET_RESP    2
#define VAR_CONFIG_DELETE_RESP 3

/* The one variable whose change leaves the saved configuration current. */
#define REBOOT_COMMAND "reboot-command"

static void varconfig_data_handler(ds_svc_t *svc, void *msg, uint32_t len);
static void varconfig_seq_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t varconfig_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = varconfig_data_handler,
    .seq_handler = varconfig_seq_handler,
    .data = NULL,
};

static const char *const varconfig_chans[] = { "ds", "libds" };
static const ds_service_t varconfig_services[] = {
    { .id = VAR_CONFIG_SVC, .props = 0, .ops = &varconfig_ops },
};
static const prot_version_t varconfig_versions[] = { { 1, 0 } };
static ds_ver_t varconfig_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t varconfig_info[] = {
    { VAR_CONFIG_SVC, varconfig_lib_versions },
};

static const ds_plugin_desc_t varconfig_desc = {
    .chans = varconfig_chans,
    .services = varconfig_services,
    .versions = varconfig_versions,
    .lib_templates = varconfig_info,
};

DS_PLUGIN_ENTRY_POINTS(varconfig_desc)

static const var_limits_t var_limits = {
    .max_set_plen = 2053,
    .max_del_plen = 1029,
    .max_name = 1024,
    .max_value = 0,
    .value_required = false,
};

/* What the service processor was last said to do with forwarded changes;
 * each text is printed once per change of it. Sequencer thread only. */
enum { VCB_NOTHING_SAID = 0, VCB_PERSIST_SAID = 1, VCB_NO_PERSIST_SAID = 2 };
static int vcb_state = VCB_NOTHING_SAID;

/* A change to mark: whether it was made, and seq_update_vars's flag. */
typedef struct var_change {
    bool changed;
    int flag;
} var_change_t;

/* A change of a domain that runs makes the saved configuration stale,
 * unless it is the reboot command. */
static void mark_change(tarn_t *d, const var_req_t *req, var_change_t *ch)
{
    ch->changed = true;
    if (d->state == TARN_STATE_INACTIVE)
        return;
    if (strcmp(req->name, REBOOT_COMMAND) == 0) {
        ch->flag = 0;
        return;
    }
    brix.spconfig_current = 0;
    ch->flag = 1;
}

static uint32_t var_config_set_var(tarn_t *d, const var_req_t *req, var_change_t *ch)
{
    uint32_t st = var_req_check(req, true, &var_limits);
    if (st != VAR_STATUS_SUCCESS || add_tarn_variable(d, req->name, req->value) == 0)
        return st;
    database_tarn_add_variable(d, req->name, req->value);
    database_save();
    event_send_res_event("set-variable", d, NULL, NULL, 0);
    mark_change(d, req, ch);
    return VAR_STATUS_SUCCESS;
}

static uint32_t var_config_del_var(tarn_t *d, const var_req_t *req, var_change_t *ch)
{
    uint32_t st = var_req_check(req, false, &var_limits);
    if (st != VAR_STATUS_SUCCESS)
        return st;
    if (get_tarn_variable(d, req->name) == NULL)
        return VAR_STATUS_NOT_PRESENT;
    del_tarn_variable(d, req->name);
    database_tarn_del_variable(d, req->name);
    database_save();
    event_send_res_event("remove-variable", d, NULL, NULL, 0);
    mark_change(d, req, ch);
    return VAR_STATUS_SUCCESS;
}

static void say_no_persist(const char *text)
{
    if (vcb_state == VCB_NO_PERSIST_SAID)
        return;
    warning("%s", text);
    vcb_state = VCB_NO_PERSIST_SAID;
}

/* Sends the request's payload, unchanged, to the service processor's
 * backup service. */
static void var_config_backup_forward(const void *msg, uint32_t len)
{
    ds_channel_t *sp = ds_sp_channel();
    ds_svc_t *bk = ds_lookup_svc(sp, VAR_CONFIG_BACKUP_SVC);
    if (bk == NULL) {
        say_no_persist(gettext("Corvane eeprom command variable updates will not persist\n"
                               "over powercycles due to unavailable service"));
        return;
    }
    if (bk->state != SVC_ACTIVE || bk->hdl == 0) {
        say_no_persist(bk->ver_nacked
                           ? gettext("Corvane eeprom command variable updates will not persist\n"
                                     "over powercycles due to downrev firmware")
                           : gettext("Corvane eeprom command variable updates will not persist\n"
                                     "over powercycles due to unavailable service"));
        return;
    }
    if (vcb_state != VCB_PERSIST_SAID) {
        zprintf(gettext("Corvane eeprom command variable updates should persist\n"
                        "over powercycles\n"));
        vcb_state = VCB_PERSIST_SAID;
    }
    wire_reader_t r;
    const uint8_t *payload;
    if (ds_payload_reader(&r, msg, len) != 0 || wire_get_bytes(&r, &payload, wire_left(&r)) != 0)
        return;
    ds_out_msg_t m;
    ds_out_msg_init(&m, bk->hdl, len - DS_HANDLE_LEN);
    wire_put_bytes(&m.w, payload, len - DS_HANDLE_LEN);
    (void)ds_send_one_way(sp, &m, 0);
}

static void varconfig_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_seq_enqueue(svc, msg, len);
}

static void varconfig_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    tarn_t *d = svc->chan->tarnp;
    var_req_t req;
    var_change_t ch = { false, 0 };
    uint32_t status = VAR_STATUS_INVALID_NAME, resp_cmd = 0;
    bool is_change = false;

    if (var_req_read(msg, len, &req) == 0 && d != NULL) {
        switch (req.cmd) {
        case VAR_CONFIG_SET_REQ:
            status = var_config_set_var(d, &req, &ch);
            resp_cmd = VAR_CONFIG_SET_RESP;
            is_change = true;
            break;
        case VAR_CONFIG_DELETE_REQ:
            status = var_config_del_var(d, &req, &ch);
            resp_cmd = VAR_CONFIG_DELETE_RESP;
            is_change = true;
            break;
        case VAR_CONFIG_SET_RESP:
        case VAR_CONFIG_DELETE_RESP:
            warning("Unsupported var_config command: %d", (int)req.cmd);
            break;
        default:
            warning("Unknown var_config command: %d", (int)req.cmd);
            break;
        }
    }
    /* The requester hears first: a forwarding failure is not its. */
    var_send_response(svc, resp_cmd, status);
    if (is_change && d == brix.control_tarn && status == VAR_STATUS_SUCCESS)
        var_config_backup_forward(msg, len);
    if (ch.changed && d->state != TARN_STATE_INACTIVE)
        seq_update_vars(d, ch.flag, 1);
}
