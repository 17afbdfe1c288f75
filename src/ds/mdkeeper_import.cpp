/*
 * Importing the service processor's configurations into an empty bootset
 * store, oldest first; "factory-default" stays where it is. A bootset that
 * appears meanwhile means the store is not the daemon's alone: it stops.
 */
#include <libintl.h>
#include <string.h>

#include "mdkeeper_internal.h"
#include "util.h"

void init_bootsets(const md_set_list_t *sp, response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    int n = mds_importable_count(sp);
    if (svc == NULL || mds_major(svc) < 3 || n == 0)
        return;
    md_set_list_t bs = {};
    if (get_bootsets(&bs) != 0)
        return;
    bool found = bs.count > 0;
    cleanup_brix_list(&bs);
    if (found)
        fatal("%s", gettext("One or more bootsets found while none are expected!"));
    zprintf(gettext("Starting import of %d configuration(s) from the system controller.\n"), n);
    int imported = 0;
    for (const md_set_t *s = sp->head; s != NULL; s = s->next) {
        if (strcmp(s->name, MDS_FACTORY_DEFAULT) == 0)
            continue;
        /* A name the bootset store cannot hold is not imported. */
        if (mds_name_is_safe(s->name) && do_retrieve(s->name, s->degraded, resp) == 0) {
            zprintf(gettext("SP configuration '%s' was imported.\n"), s->name);
            imported++;
        } else {
            warning(gettext("Configuration '%s' could not be imported from the system controller."),
                    s->name);
        }
    }
    if (imported == 0)
        warning("%s", gettext("No configurations could be imported from the system controller."));
    else if (imported < n)
        warning("%s", gettext("Not all SP configurations could be imported.\n"));
}
