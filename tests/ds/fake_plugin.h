#ifndef DS_FAKE_PLUGIN_H
#define DS_FAKE_PLUGIN_H
/* What the faulty plug-ins share: a registration of "dr-vio" that each
 * fake gets wrong in its own way. One fake per source file. */
#include <stdlib.h>

#include "ds_desc.h"

static void fake_data_handler(ds_svc_t *, void *msg, uint32_t)
{
    free(msg);
}

static svc_ops_t fake_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = fake_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};
static const char *const fake_chans[] = { "ds", "libds" };
static const ds_service_t fake_services[] = {
    { .id = "dr-vio", .props = 0, .ops = &fake_ops },
};
static const prot_version_t fake_versions[] = { { 1, 0 } };
static ds_ver_t fake_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t fake_info[] = {
    { "dr-vio", fake_lib_versions },
};
static const ds_plugin_desc_t fake_desc = {
    .chans = fake_chans,
    .services = fake_services,
    .versions = fake_versions,
    .lib_templates = fake_info,
};

#endif
