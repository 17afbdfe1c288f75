/* A plug-in whose faults are chosen at build time, for the loader's
 * refusals: FAKE_LIB_VERSION, FAKE_OPS_REFUSES (ops gives NULL for its
 * own service), FAKE_SAME_INFO (info hands out one record twice),
 * FAKE_VERSION_MINOR (registers 1.<minor> instead of 1.0). */
#include <stdlib.h>
#include <string.h>

#include "ds_entry.h"
#include "ds_info_build.h"

#ifndef FAKE_LIB_VERSION
#define FAKE_LIB_VERSION 1
#endif
#ifndef FAKE_VERSION_MINOR
#define FAKE_VERSION_MINOR 0
#endif

static void fake_data_handler(ds_svc_t *, void *msg, uint32_t)
{
    free(msg);
}

static svc_ops_t fake_ops = { NULL, NULL, fake_data_handler, NULL, NULL };
static const char *const fake_chans[] = { "ds", "libds" };
static const char *const fake_svcs[] = { "dr-vio" };
static const int fake_props[] = { 0 };
static const prot_version_t fake_versions[] = { { 1, FAKE_VERSION_MINOR } };
static ds_ver_t fake_cap_vers[] = { { 1, 0 } };
static ds_capability_t fake_cap = { "dr-vio", fake_cap_vers, 1 };
static ds_capability_t *const fake_caps[] = { &fake_cap };
static const ds_plugin_desc_t fake_desc = {
    2, fake_chans, 1, fake_svcs, fake_props, 1, fake_versions, fake_caps
};

extern "C" {

const uint32_t _lib_version = FAKE_LIB_VERSION;

svc_info_t *info(void)
{
#ifdef FAKE_SAME_INFO
    static svc_info_t *once;
    if (once == NULL)
        once = ds_build_svc_info(&fake_desc);
    return once;
#else
    return ds_build_svc_info(&fake_desc);
#endif
}

svc_ops_t *ops(const char *svc_id)
{
#ifdef FAKE_OPS_REFUSES
    (void)svc_id;
    (void)&fake_ops;
    return NULL;
#else
    return (svc_id != NULL && strcmp(svc_id, "dr-vio") == 0) ? &fake_ops : NULL;
#endif
}

} /* extern "C" */
