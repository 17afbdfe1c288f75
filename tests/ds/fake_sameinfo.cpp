/* info() hands out one record twice instead of a new one per call. */
#include "fake_plugin.h"

extern "C" {
const uint32_t _lib_version = DS_LIB_VERSION;
svc_info_t *info(void)
{
    static svc_info_t *once;
    if (once == NULL)
        once = ds_build_svc_info(&fake_desc);
    return once;
}
svc_ops_t *ops(const char *svc_id) { return ds_find_ops(&fake_desc, svc_id); }
}
