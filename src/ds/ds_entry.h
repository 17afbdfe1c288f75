#ifndef DS_ENTRY_H
#define DS_ENTRY_H
/* The entry points every plug-in defines and exports. */
#include "ds_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DS_LIB_VERSION. */
DS_EXPORT extern const uint32_t _lib_version;
/* A new registration record on every call (the daemon owns it), or NULL
 * when the plug-in offers nothing. */
DS_EXPORT svc_info_t *info(void);
/* The static handler table of svc_id; NULL for an id not served. */
DS_EXPORT svc_ops_t *ops(const char *svc_id);

#ifdef __cplusplus
}
#endif
#endif
