#include "ds_desc.h"

#include <string.h>

#include "util.h"

/* A daemon-owned array of n copies of the strings in src. */
static char **copy_strings(const char *const *src, int n)
{
    char **out = (char **)xcalloc(n, sizeof(char *), __LINE__, __FILE__);
    for (int i = 0; i < n; i++)
        out[i] = xstrdup(src[i], __LINE__, __FILE__);
    return out;
}

svc_info_t *ds_build_svc_info(const ds_plugin_desc_t *d)
{
    svc_info_t *si = (svc_info_t *)xcalloc(1, sizeof(*si), __LINE__, __FILE__);
    si->svcs_ver.major_number = 1;
    si->svcs_ver.minor_number = 0;

    si->num_chans = d->chans.count;
    si->chan_names = copy_strings(d->chans.items, d->chans.count);

    int n = d->services.count;
    si->num_svcs = n;
    si->svcs = (char **)xcalloc(n, sizeof(char *), __LINE__, __FILE__);
    si->props = (int *)xcalloc(n, sizeof(int), __LINE__, __FILE__);
    for (int i = 0; i < n; i++) {
        si->svcs[i] = xstrdup(d->services.items[i].id, __LINE__, __FILE__);
        si->props[i] = d->services.items[i].props;
    }

    si->num_vers = d->versions.count;
    si->versions = (prot_version_t *)xcalloc(d->versions.count, sizeof(prot_version_t),
                                             __LINE__, __FILE__);
    memcpy(si->versions, d->versions.items, sizeof(prot_version_t) * d->versions.count);

    /* A plug-in either has a template for every service or none; a
     * description with some but not all would leave services without a
     * record, so it is treated as having none. */
    if (d->lib_templates.count == n) {
        si->libds_svcs = (libds_info_t **)xcalloc(n, sizeof(libds_info_t *), __LINE__, __FILE__);
        for (int i = 0; i < n; i++)
            si->libds_svcs[i] = cp_dsinfo(&d->lib_templates.items[i].info, d->services.items[i].id);
    }
    return si;
}

svc_ops_t *ds_find_ops(const ds_plugin_desc_t *d, const char *svc_id)
{
    if (svc_id == NULL)
        return NULL;
    for (int i = 0; i < d->services.count; i++)
        if (strcmp(d->services.items[i].id, svc_id) == 0)
            return d->services.items[i].ops;
    return NULL;
}
