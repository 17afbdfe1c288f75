#include "ds_registry.h"

#include <string.h>

#define DS_LIBDS 2, { "ds", "libds" }
#define SPDS 1, { "spds" }
#define FMACTL 1, { "fmactl" }
#define FMACTL_SPDS 2, { "fmactl", "spds" }
#define NONE { NULL }

const ds_reg_row_t ds_registration_table[] = {
    { "mdkeeper", 1, { "mdstore" }, SPDS, { 0 }, "3.0 2.1 2.0 1.0", NONE,
      { { "mdstore_reg_handler", NULL, "mdstore_data_handler", "mdstore_seq_handler" } } },
    { "memreconf", 1, { "dr-mem" }, DS_LIBDS, { 0 }, "1.0", { "1.1 1.0" },
      { { "dr_mem_reg_handler", NULL, "dr_mem_data_handler", NULL } } },
    { "cardagent", 1, { "agent-card" }, DS_LIBDS, { 0 }, "1.0", { "1.0" },
      { { "dscard_reg_handler", "dscard_unreg_handler", "dscard_data_handler",
          "dscard_seq_handler" } } },
    { "dioagent", 1, { "agent-dio" }, DS_LIBDS, { 0 }, "1.2 1.1 1.0", { "1.2 1.1 1.0" },
      { { "dsdio_reg_handler", "dsdio_unreg_handler", "dsdio_data_handler", NULL } } },
    { "platnotify", 4, { "md-update", "domain-shutdown", "domain-panic", "domain-suspend" },
      DS_LIBDS, { 0, 0, 0, 0 }, "1.0", { "1.0", "1.0", "1.0", "1.1 1.0" },
      { { "md_update_reg_handler", NULL, "md_update_data_handler", NULL },
        { NULL, NULL, "domain_shutdown_data_handler", NULL },
        { NULL, NULL, "domain_panic_data_handler", NULL },
        { NULL, NULL, "domain_suspend_data_handler", NULL } } },
    { "powerpolicy", 1, { "pm-rm" }, DS_LIBDS, { 0 }, "1.1 1.0", { "1.1 1.0" },
      { { "pm_rm_reg_handler", "pm_rm_unreg_handler", "pm_rm_data_handler",
          "pm_rm_seq_handler" } } },
    { "cpureconf", 1, { "dr-cpu" }, DS_LIBDS, { 0 }, "1.1 1.0", { "1.1 1.0" },
      { { NULL, NULL, "dr_cpu_data_handler", NULL } } },
    { "cryptoreconf", 2, { "dr-crypto-mau", "dr-crypto-cwq" }, DS_LIBDS, { 0, 0 }, "1.0",
      { "1.0", "1.0" },
      { { NULL, NULL, "dr_crypto_data_handler", NULL },
        { NULL, NULL, "dr_crypto_data_handler", NULL } } },
    { "pdomreconf", 1, { "dr-pdom" }, SPDS, { 0 }, "1.0", { "1.0" },
      { { "dr_pdom_reg_handler", NULL, "dr_pdom_data_handler", "dr_pdom_seq_handler" } } },
    { "inventory", 1, { "pri" }, 3, { "spds", "ds", "libds" }, { 1 }, "1.0", { "1.0" },
      { { "pri_reg_handler", NULL, "pri_data_handler", NULL } } },
    { "errlogagent", 1, { "agent-errlog" }, DS_LIBDS, { 0 }, "1.0", { "1.0" },
      { { "aerl_reg_handler", NULL, "aerl_data_handler", "aerl_seq_handler" } } },
    { "varsync", 1, { "var-config" }, DS_LIBDS, { 0 }, "1.0", { "1.0" },
      { { NULL, NULL, "varconfig_data_handler", "varconfig_seq_handler" } } },
    { "cardrelay", 1, { "agent-card-backup" }, SPDS, { 0 }, "1.0", NONE,
      { { "dscard_bk_reg_handler", NULL, "dscard_bk_data_handler", "dscard_bk_seq_handler" } } },
    { "vioreconf", 1, { "dr-vio" }, DS_LIBDS, { 0 }, "1.0", { "1.0" },
      { { NULL, NULL, "dr_vio_data_handler", NULL } } },
    { "keysync", 1, { "keystore" }, DS_LIBDS, { 0 }, "1.0", { "1.0" },
      { { NULL, NULL, "keystore_data_handler", "keystore_seq_handler" } } },
    { "memfaultsvc", 1, { "fma-phys-mem-service" }, FMACTL_SPDS, { 1 }, "1.0", NONE,
      { { NULL, NULL, "mem_data_handler", "mem_seq_handler" } } },
    { "iofaultsvc", 1, { "fma-io-domain-service" }, FMACTL, { 1 }, "1.0", NONE,
      { { NULL, NULL, "io_data_handler", NULL } } },
    { "sysadagent", 1, { "agent-sysadmin" }, DS_LIBDS, { 0 }, "1.0", { "1.0" },
      { { NULL, NULL, "dsasysad_data_handler", NULL } } },
    { "devagent", 1, { "agent-device" }, DS_LIBDS, { 0 }, "1.0", { "1.0" },
      { { NULL, NULL, "dsadev_data_handler", NULL } } },
    { "cpufaultagent", 1, { "fma-cpu-service" }, DS_LIBDS, { 0 }, "1.0", { "1.0" },
      { { NULL, NULL, "fma_cpu_data_handler", NULL } } },
    { "memfaultagent", 1, { "fma-mem-service" }, DS_LIBDS, { 0 }, "1.0", { "1.0" },
      { { NULL, NULL, "fma_mem_data_handler", NULL } } },
    { "varrelay", 1, { "var-config-backup" }, SPDS, { 1 }, "2.0", { "2.0" },
      { { NULL, NULL, "var_config_backup_data_handler", NULL } } },
    { "cpufaultsvc", 1, { "fma-phys-cpu-service" }, FMACTL_SPDS, { 1 }, "1.0", NONE,
      { { NULL, NULL, "cpu_data_handler", "cpu_seq_handler" } } },
    { "errlogrelay", 1, { "agent-errlog-backup" }, SPDS, { 0 }, "1.0", NONE,
      { { NULL, NULL, "aerl_bk_data_handler", "aerl_bk_seq_handler" } } },
    { "prifaultsvc", 1, { "fma-pri-service" }, FMACTL, { 1 }, "1.0", NONE,
      { { NULL, NULL, "pri_data_handler", NULL } } },
};

const int ds_registration_count =
    (int)(sizeof(ds_registration_table) / sizeof(ds_registration_table[0]));

const ds_reg_row_t *ds_registration_find(const char *plugin)
{
    for (int i = 0; i < ds_registration_count; i++)
        if (strcmp(ds_registration_table[i].plugin, plugin) == 0)
            return &ds_registration_table[i];
    return NULL;
}
