/*
 * Importing one configuration of the service processor into a new bootset
 * of its name: its MDs are retrieved into all_mds, a database MD is made
 * when the configuration has none, and each MD is stored in the bootset,
 * a guest MD under the domain the hypervisor MD places at its address.
 * The bootset is whole or removed again.
 */
#include <libintl.h>
#include <stdlib.h>

#include <vector>

#include <libxml/tree.h>

#include "guards.h"
#include "mdkeeper_internal.h"
#include "mdkeeper_texts.h"
#include "util.h"

namespace {

/* One import under way. */
typedef struct import {
    const char *name;
    int degraded;
    uint64_t ts;                      /* the configuration's creation time */
    c_ptr<md_t, md_fini> hv;          /* the hypervisor MD, parsed */
    std::vector<mde_cookie_t> guests; /* room for its nodes */
    int nguests;                      /* the guest nodes among them */
    bool have_db;
    int stored;                       /* MDs stored in the bootset */
    bool stored_pri, stored_hv, stored_db;
} import_t;

/* Parses the first hypervisor MD and collects its guest nodes; notes a
 * database MD. false when the hypervisor MD is no MD (or one of no
 * nodes: there is nothing to place a guest with). */
bool scan_mds(import_t &im)
{
    for (const md_dn_t *d = all_mds_first(); d != NULL; d = d->next) {
        if (d->mdtype == MDS_MD_DATABASE)
            im.have_db = true;
        if (d->mdtype != MDS_MD_HV || im.hv != nullptr)
            continue;
        im.hv.reset(md_scan_bin(d->mdbuf, (size_t)d->mdsize));
        int count = im.hv != nullptr ? md_node_count(im.hv.get()) : 0;
        if (count <= 0) {
            warning(gettext("HV MD for configuration '%s' on the system controller is invalid."),
                    im.name);
            return false;
        }
        md_t *hv = im.hv.get();
        im.guests = std::vector<mde_cookie_t>((size_t)count);
        int n = md_scan_dag(hv, md_root_node(hv), md_find_name(hv, "guest"), md_find_name(hv, "fwd"),
                            im.guests.data());
        im.nguests = n > 0 ? n : 0;
    }
    return true;
}

/* The database MD's document goes into the bootset beside the MD. */
bool store_database(const import_t &im, md_dn_t *d)
{
    if (bootset_add_db_md(im.name, im.degraded, d->mdbuf, d->mdsize, im.ts) != 0) {
        warning("Cannot save database MD to bootset '%s'\n", im.name);
        return false;
    }
    c_ptr<xmlDoc, xmlFreeDoc> doc(unwrap_database(d->mdbuf, d->mdsize));
    if (doc == nullptr) {
        warning("Cannot unwrap database\n");
        return false;
    }
    if (bootset_add_database(im.name, im.degraded, doc.get()) != 0) {
        warning("Cannot save database to bootset '%s'\n", im.name);
        return false;
    }
    return true;
}

/* A guest MD belongs to the domain the hypervisor MD places at its
 * address; one it places nowhere cannot be stored. */
bool store_guest(import_t &im, md_dn_t *d)
{
    const char *domain = im.hv != nullptr
                             ? mdpa_to_name(im.hv.get(), im.guests.data(), im.nguests, d->mdaddr)
                             : NULL;
    if (domain == NULL)
        return false;
    if (bootset_add_guest_md(im.name, im.degraded, domain, d->mdtype, d->mdaddr, d->mdbuf,
                             d->mdsize, im.ts) != 0) {
        warning("Cannot save MD for guest '%s' to bootset '%s'\n", domain, im.name);
        return false;
    }
    return true;
}

bool store_md(import_t &im, md_dn_t *d)
{
    switch (d->mdtype) {
    case MDS_MD_PRI:
        if (bootset_add_pri(im.name, im.degraded, d->mdaddr, d->mdbuf, d->mdsize, im.ts) != 0) {
            warning("Cannot save PRI to bootset '%s'\n", im.name);
            return false;
        }
        im.stored_pri = true;
        return true;
    case MDS_MD_HV:
        if (bootset_add_hv_md(im.name, im.degraded, d->mdaddr, d->mdbuf, d->mdsize, im.ts) != 0) {
            warning("Cannot save HV MD to bootset '%s'\n", im.name);
            return false;
        }
        im.stored_hv = true;
        return true;
    case MDS_MD_DATABASE:
        im.stored_db = store_database(im, d);
        return im.stored_db;
    default:
        return store_guest(im, d);
    }
}

/* Retrieves nmds MDs and stores them, with a database MD of the running
 * system when none came: the MD count of the bootset, or -1. */
int fill_bootset(import_t &im, uint16_t nmds, response_t *resp)
{
    cleanup_remaining_mdbufs();
    for (uint16_t i = 0; i < nmds; i++) {
        if (retrieve_md(i, resp) != 0) {
            warning("Cannot retrieve MD # %d from the SP\n", (int)i);
            return -1;
        }
    }
    if (!scan_mds(im))
        return -1;
    int count = nmds;
    if (!im.have_db) {
        c_ptr<xmlDoc, xmlFreeDoc> db(database_create());
        if (db == nullptr || gen_database_bin(db.get()) < 0)
            return -1;
        count++;
    }
    while (md_dn_t *d = all_mds_take()) {
        bool ok = store_md(im, d);
        md_dn_free(d);
        if (!ok)
            return -1;
        im.stored++;
    }
    bool whole = im.stored_pri && im.stored_hv && im.stored_db && im.stored == count;
    return whole ? count : -1;
}

} // namespace

int do_retrieve(const char *name, int degraded, response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    if (svc == NULL)
        return -1;
    if (mds_major(svc) < 3) {
        rprintf(resp, "%s", gettext(MDS_TXT_NOT_SUPPORTED));
        return -1;
    }
    mds_retrieve_set_resp_t set;
    if (retrieve_set(svc, name, degraded, &set, resp) != 0)
        return -1;
    if (set.nmds == 0) {
        warning("No MD files in set '%s'\n", name);
        return -1;
    }
    if (bootset_add(name, degraded, set.timestamp) != 0) {
        warning("Cannot create bootset '%s'\n", name);
        return -1;
    }
    import_t im{};
    im.name = name;
    im.degraded = degraded;
    im.ts = set.timestamp;
    int count = fill_bootset(im, set.nmds, resp);
    if (count < 0) {
        cleanup_remaining_mdbufs();
        (void)bootset_remove(name, degraded);
        return -1;
    }
    (void)bracket_transfer(MDS_CMD_RETRIEVE_END, name, (uint16_t)count, 0, 0, degraded, resp);
    return 0;
}
