#ifndef DS_INFO_BUILD_H
#define DS_INFO_BUILD_H
/*
 * Builds the registration record that a plug-in's info() returns from the
 * plug-in's static description. Linked into every plug-in.
 */
#include "ds_plugin.h"

/* A plug-in's static registration. caps is NULL for a plug-in without
 * library capability records, else one template per service. */
typedef struct ds_plugin_desc {
    int num_chans;
    const char *const *chan_names;
    int num_svcs;
    const char *const *svcs;
    const int *props;
    int num_vers;
    const prot_version_t *versions;
    ds_capability_t *const *caps;
} ds_plugin_desc_t;

/* A new record (daemon allocators, the daemon owns it); the library
 * entries are the daemon's copies (cp_dsinfo) of templates built from
 * caps with the daemon's callbacks and the service id as argument. */
svc_info_t *ds_build_svc_info(const ds_plugin_desc_t *desc);

#endif
