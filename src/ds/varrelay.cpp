/*
 * The "var-config-backup" plug-in on the service processor's channel: the
 * service processor's answers to the variable changes forwarded to it. A
 * bad answer is warned about once for the daemon's life.
 */
#include <libintl.h>
#include <stdlib.h>

#include <atomic>

#include "ds_desc.h"
#include "ds_msg.h"
#include "util.h"
#include "wire.h"

// Takes in the service processor's answers and sends nothing back. The descriptor tables tie the
// service name and version 2.0 to a single data handler, which decodes a cmd and a status,
// releases the message and only then decides whether to warn. A message too short to decode is
// dropped silently and does not use up the one warning. The atomic flag is all that is kept from
// one message to the next.
#define VAR_CONFIG_BACKUP_SVC "var-config-backup"

/* The handle, cmd and status. */
#define ANSWER_MIN_LEN 16

#define VAR_CONFIG_SET_RESP    2
#define VAR_CONFIG_DELETE_RESP 3

static void var_config_backup_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t var_config_backup_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = var_config_backup_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const var_config_backup_chans[] = { "spds" };
static const ds_service_t var_config_backup_services[] = {
    { .id = VAR_CONFIG_BACKUP_SVC, .props = 1, .ops = &var_config_backup_ops },
};
static const prot_version_t var_config_backup_versions[] = { { 2, 0 } };
static ds_ver_t var_config_backup_lib_versions[] = { { 2, 0 } };
static ds_lib_template_t var_config_backup_info[] = {
    { VAR_CONFIG_BACKUP_SVC, var_config_backup_lib_versions },
};

static const ds_plugin_desc_t var_config_backup_desc = {
    .chans = var_config_backup_chans,
    .services = var_config_backup_services,
    .versions = var_config_backup_versions,
    .lib_templates = var_config_backup_info,
};

DS_PLUGIN_ENTRY_POINTS(var_config_backup_desc)

static const char *const vcb_cmds[] = { "Set_Req", "Delete_Req", "Set_Resp", "Delete_Resp" };
static const char *const vcb_stats[] = {
    "Success", "No_Space", "Invalid_Var", "Invalid_Val", "Var_Not_Present",
};

/* 1 once the protocol-error warning was given. */
static std::atomic<int> vcb_warning{0};

// v is unsigned, so one bound check suffices: status 1 gives "No_Space", while 5 is past the table
// and gives other.
static const char *name_of(const char *const *names, size_t n, uint32_t v, const char *other)
{
    return v < n ? names[v] : other;
}

static void var_config_backup_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    (void)svc;
    wire_reader_t r;
    uint32_t cmd, status;
    // The length is tested before anything is read; 16 bytes leave exactly 8 for the two 32-bit
    // words behind the handle.
    if (len < ANSWER_MIN_LEN || ds_payload_reader(&r, msg, len) != 0 ||
        wire_get_u32(&r, &cmd) != 0 || wire_get_u32(&r, &status) != 0) {
        free(msg);
        return;
    }
    // Both words are already copied to locals, so the message can go here; the handler frees it on
    // every path.
    free(msg);
    // A zero status is not enough: cmd 0 with status 0 is still bad and is reported as
    // "Set_Req/Success".
    bool good = (cmd == VAR_CONFIG_SET_RESP || cmd == VAR_CONFIG_DELETE_RESP) && status == 0;
    // The order matters: a good answer must not reach the exchange, or it would set the flag and
    // silence the first real warning. The exchange lets just one of several concurrent callers see
    // 0.
    if (good || vcb_warning.exchange(1) != 0)
        return;
    warning(gettext("Corvane eeprom command variable updates may not persist\n"
                    "over powercycles due to protocol error %s/%s"),
            name_of(vcb_cmds, sizeof(vcb_cmds) / sizeof(vcb_cmds[0]), cmd, "Invalid_Cmd"),
            name_of(vcb_stats, sizeof(vcb_stats) / sizeof(vcb_stats[0]), status,
                    "Invalid_Status"));
}
