/*
 * Turns a plug-in's constant description into a freshly allocated registration record. Names and
 * versions are copied, so the record's arrays are separate from the description's. With caps
 * present, a client template is also filled for each service and passed through cp_dsinfo.
 */
#include "ds_info_build.h"

#include <string.h>

#include "util.h"


svc_info_t *ds_build_svc_info(const ds_plugin_desc_t *d)
{
    svc_info_t *si = (svc_info_t *)xcalloc(1, sizeof(*si), __LINE__, __FILE__);
    si->svcs_ver.major_number = 1;
    si->svcs_ver.minor_number = 0;

    si->num_chans = d->num_chans;
    si->chan_names = (char **)xcalloc(d->num_chans, sizeof(char *), __LINE__, __FILE__);
    for (int i = 0; i < d->num_chans; i++)
        si->chan_names[i] = xstrdup(d->chan_names[i], __LINE__, __FILE__);

    // svcs, props and, when present, libds_svcs are parallel: index i means the same service in
    // each, so the description's arrays must agree in order and length.
    si->num_svcs = d->num_svcs;
    si->svcs = (char **)xcalloc(d->num_svcs, sizeof(char *), __LINE__, __FILE__);
    si->props = (int *)xcalloc(d->num_svcs, sizeof(int), __LINE__, __FILE__);
    for (int i = 0; i < d->num_svcs; i++) {
        si->svcs[i] = xstrdup(d->svcs[i], __LINE__, __FILE__);
        si->props[i] = d->props[i];
    }

    si->num_vers = d->num_vers;
    si->versions = (prot_version_t *)xcalloc(d->num_vers, sizeof(prot_version_t),
                                             __LINE__, __FILE__);
    memcpy(si->versions, d->versions, sizeof(prot_version_t) * d->num_vers);

    // Without caps, libds_svcs keeps the NULL that xcalloc gave it.
    if (d->caps != NULL) {
        si->libds_svcs = (libds_info_t **)xcalloc(d->num_svcs, sizeof(libds_info_t *),
                                                  __LINE__, __FILE__);
        for (int i = 0; i < d->num_svcs; i++) {
            /* The daemon copies the template, so it may live on the stack. */
            ds_ops_t lib_ops;
            lib_ops.ds_reg_cb = dslib_register_handler;
            lib_ops.ds_unreg_cb = dslib_unregister_handler;
            lib_ops.ds_data_cb = dslib_data_handler;
            // The argument is the description's id string, not the copy in si->svcs.
            lib_ops.cb_arg = (ds_cb_arg_t)d->svcs[i];
            libds_info_t tmpl;
            tmpl.ds_type = DS_CLIENT;
            tmpl.cap = d->caps[i];
            tmpl.ds_ops = &lib_ops;
            si->libds_svcs[i] = cp_dsinfo(&tmpl);
        }
    }
    return si;
}
