/* Built for another version of the plug-in interface. */
#include "fake_plugin.h"

extern "C" {
const uint32_t _lib_version = DS_LIB_VERSION + 1;
svc_info_t *info(void) { return ds_build_svc_info(&fake_desc); }
svc_ops_t *ops(const char *svc_id) { return ds_find_ops(&fake_desc, svc_id); }
}
