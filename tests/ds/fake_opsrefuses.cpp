/* ops() gives no table even for the service the plug-in registers. */
#include "fake_plugin.h"

extern "C" {
const uint32_t _lib_version = DS_LIB_VERSION;
svc_info_t *info(void) { return ds_build_svc_info(&fake_desc); }
svc_ops_t *ops(const char *) { return NULL; }
}
