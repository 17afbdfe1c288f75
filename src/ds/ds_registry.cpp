/*
 * Holds one constant table that says, for each plug-in, which channels, versions, services and
 * handlers it registers. A caller finds a row by plug-in name, then walks its channel and service
 * lists up to the numbers given by the two counting functions. The lists store no length: they end
 * at the first NULL entry or at their fixed limit. The table is constant and rows are handed out
 * as pointers into it, so readers need no lock and free nothing.
 */
#include "ds_registry.h"

#include <string.h>

// Macros rather than named arrays, because a braced list can initialise the chans member while an
// array cannot be copied into it. These lists fill one or two of its four slots; the others become
// NULL and end the list.
#define DS_LIBDS { "ds", "libds" }
#define SPDS { "spds" }
#define FMACTL { "fmactl" }
#define FMACTL_SPDS { "fmactl", "spds" }

// Members that a row leaves out are zeroed, which supplies the NULL that ends a list: cryptoreconf
// names two services, so svcs[2].id is NULL. platnotify fills all four service places and
// inventory all three channel places, so a longer list needs the limits in ds_registry.h raised
// first. lib_versions belongs to the service and may differ from the row's versions: memreconf has
// 1.0, but dr-mem lists 1.1 and 1.0. Handlers are names, not addresses, and may recur in another
// plug-in, as pri_data_handler does in inventory and prifaultsvc. The initialisers must keep the
// member order of the structs.
const ds_reg_row_t ds_registration_table[] = {
    { .plugin = "mdkeeper", .chans = SPDS, .versions = "3.0 2.1 2.0 1.0",
      .svcs = {
          { .id = "mdstore", .props = 0, .lib_versions = NULL,
            .handlers = { .reg = "mdstore_reg_handler", .unreg = NULL,
                          .data = "mdstore_data_handler", .seq = "mdstore_seq_handler" } },
      } },
    { .plugin = "memreconf", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "dr-mem", .props = 0, .lib_versions = "1.1 1.0",
            .handlers = { .reg = "dr_mem_reg_handler", .unreg = NULL,
                          .data = "dr_mem_data_handler", .seq = NULL } },
      } },
    { .plugin = "cardagent", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "agent-card", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = "dscard_reg_handler", .unreg = "dscard_unreg_handler",
                          .data = "dscard_data_handler", .seq = "dscard_seq_handler" } },
      } },
    { .plugin = "dioagent", .chans = DS_LIBDS, .versions = "1.2 1.1 1.0",
      .svcs = {
          { .id = "agent-dio", .props = 0, .lib_versions = "1.2 1.1 1.0",
            .handlers = { .reg = "dsdio_reg_handler", .unreg = "dsdio_unreg_handler",
                          .data = "dsdio_data_handler", .seq = NULL } },
      } },
    { .plugin = "platnotify", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "md-update", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = "md_update_reg_handler", .unreg = NULL,
                          .data = "md_update_data_handler", .seq = NULL } },
          { .id = "domain-shutdown", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "domain_shutdown_data_handler", .seq = NULL } },
          { .id = "domain-panic", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "domain_panic_data_handler", .seq = NULL } },
          { .id = "domain-suspend", .props = 0, .lib_versions = "1.1 1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "domain_suspend_data_handler", .seq = NULL } },
      } },
    { .plugin = "powerpolicy", .chans = DS_LIBDS, .versions = "1.1 1.0",
      .svcs = {
          { .id = "pm-rm", .props = 0, .lib_versions = "1.1 1.0",
            .handlers = { .reg = "pm_rm_reg_handler", .unreg = "pm_rm_unreg_handler",
                          .data = "pm_rm_data_handler", .seq = "pm_rm_seq_handler" } },
      } },
    { .plugin = "cpureconf", .chans = DS_LIBDS, .versions = "1.1 1.0",
      .svcs = {
          { .id = "dr-cpu", .props = 0, .lib_versions = "1.1 1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "dr_cpu_data_handler", .seq = NULL } },
      } },
    { .plugin = "cryptoreconf", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "dr-crypto-mau", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "dr_crypto_data_handler", .seq = NULL } },
          { .id = "dr-crypto-cwq", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "dr_crypto_data_handler", .seq = NULL } },
      } },
    { .plugin = "pdomreconf", .chans = SPDS, .versions = "1.0",
      .svcs = {
          { .id = "dr-pdom", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = "dr_pdom_reg_handler", .unreg = NULL,
                          .data = "dr_pdom_data_handler", .seq = "dr_pdom_seq_handler" } },
      } },
    { .plugin = "inventory", .chans = { "spds", "ds", "libds" }, .versions = "1.0",
      .svcs = {
          { .id = "pri", .props = 1, .lib_versions = "1.0",
            .handlers = { .reg = "pri_reg_handler", .unreg = NULL,
                          .data = "pri_data_handler", .seq = NULL } },
      } },
    { .plugin = "errlogagent", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "agent-errlog", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = "aerl_reg_handler", .unreg = NULL,
                          .data = "aerl_data_handler", .seq = "aerl_seq_handler" } },
      } },
    { .plugin = "varsync", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "var-config", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "varconfig_data_handler", .seq = "varconfig_seq_handler" } },
      } },
    { .plugin = "cardrelay", .chans = SPDS, .versions = "1.0",
      .svcs = {
          { .id = "agent-card-backup", .props = 0, .lib_versions = NULL,
            .handlers = { .reg = "dscard_bk_reg_handler", .unreg = NULL,
                          .data = "dscard_bk_data_handler", .seq = "dscard_bk_seq_handler" } },
      } },
    { .plugin = "vioreconf", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "dr-vio", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "dr_vio_data_handler", .seq = NULL } },
      } },
    { .plugin = "keysync", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "keystore", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "keystore_data_handler", .seq = "keystore_seq_handler" } },
      } },
    { .plugin = "memfaultsvc", .chans = FMACTL_SPDS, .versions = "1.0",
      .svcs = {
          { .id = "fma-phys-mem-service", .props = 1, .lib_versions = NULL,
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "mem_data_handler", .seq = "mem_seq_handler" } },
      } },
    { .plugin = "iofaultsvc", .chans = FMACTL, .versions = "1.0",
      .svcs = {
          { .id = "fma-io-domain-service", .props = 1, .lib_versions = NULL,
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "io_data_handler", .seq = NULL } },
      } },
    { .plugin = "sysadagent", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "agent-sysadmin", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "dsasysad_data_handler", .seq = NULL } },
      } },
    { .plugin = "devagent", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "agent-device", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "dsadev_data_handler", .seq = NULL } },
      } },
    { .plugin = "cpufaultagent", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "fma-cpu-service", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "fma_cpu_data_handler", .seq = NULL } },
      } },
    { .plugin = "memfaultagent", .chans = DS_LIBDS, .versions = "1.0",
      .svcs = {
          { .id = "fma-mem-service", .props = 0, .lib_versions = "1.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "fma_mem_data_handler", .seq = NULL } },
      } },
    { .plugin = "varrelay", .chans = SPDS, .versions = "2.0",
      .svcs = {
          { .id = "var-config-backup", .props = 1, .lib_versions = "2.0",
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "var_config_backup_data_handler", .seq = NULL } },
      } },
    { .plugin = "cpufaultsvc", .chans = FMACTL_SPDS, .versions = "1.0",
      .svcs = {
          { .id = "fma-phys-cpu-service", .props = 1, .lib_versions = NULL,
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "cpu_data_handler", .seq = "cpu_seq_handler" } },
      } },
    { .plugin = "errlogrelay", .chans = SPDS, .versions = "1.0",
      .svcs = {
          { .id = "agent-errlog-backup", .props = 0, .lib_versions = NULL,
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "aerl_bk_data_handler", .seq = "aerl_bk_seq_handler" } },
      } },
    { .plugin = "prifaultsvc", .chans = FMACTL, .versions = "1.0",
      .svcs = {
          { .id = "fma-pri-service", .props = 1, .lib_versions = NULL,
            .handlers = { .reg = NULL, .unreg = NULL,
                          .data = "pri_data_handler", .seq = NULL } },
      } },
};

// The division works here because the array's size is known; the header declares the table without
// one, so other files need this count. It follows the table by itself and is 25 with the present
// rows. Const objects are local to their file in C++ unless declared extern, so ds_registry.h must
// stay included above.
const int ds_registration_count =
    (int)(sizeof(ds_registration_table) / sizeof(ds_registration_table[0]));

// The name is that of the plug-in, not of a service: "inventory" finds a row, while "pri", the
// service in that row, gives NULL. The match is exact, case included, and plugin must not be NULL
// because it goes straight to strcmp.
const ds_reg_row_t *ds_registration_find(const char *plugin)
{
    // The first match wins, so a second row with the same name would be unreachable.
    for (int i = 0; i < ds_registration_count; i++)
        if (strcmp(ds_registration_table[i].plugin, plugin) == 0)
            return &ds_registration_table[i];
    // The counting functions read through their argument unchecked, so a caller must test for this
    // NULL before passing the row on.
    return NULL;
}

// Gives the bound for indexing svcs, from 0 to DS_REG_MAX_SVCS. Counting stops at the first entry
// without an id, so a row must fill its services from index 0 with no gap, or the later ones go
// unseen.
int ds_reg_num_svcs(const ds_reg_row_t *r)
{
    int n = 0;
    // The limit is tested before the id is read. platnotify has ids at 0 to 3 and stops at n = 4
    // by the limit; cryptoreconf stops at n = 2, where the id is NULL.
    while (n < DS_REG_MAX_SVCS && r->svcs[n].id != NULL)
        n++;
    return n;
}

int ds_reg_num_chans(const ds_reg_row_t *r)
{
    int n = 0;
    // Here the pointer itself ends the list, so an empty string would still count. FMACTL_SPDS
    // stops at the NULL in slot 2 and gives 2; the inventory row has three channels and ends by
    // the limit with n = 3.
    while (n < DS_REG_MAX_CHANS && r->chans[n] != NULL)
        n++;
    return n;
}
