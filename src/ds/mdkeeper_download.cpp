/*
 * Saving the running configuration: to the service processor and a
 * local bootset of the same name, into the automatic-save copy, or into
 * one file per MD; and the degraded save that replaces the service
 * processor's degraded configuration.
 */
#include <libintl.h>
#include <stdlib.h>
#include <time.h>

#include <libxml/tree.h>

#include "mdkeeper_internal.h"
#include "mdkeeper_texts.h"
#include "util.h"

#define PROBE_START "mdstore-download-start"
#define PROBE_DONE  "mdstore-download-done"
#define PROBE_DUMP  "mdstore-dump-to-file"

namespace {

/* One save under way. */
typedef struct save {
    const char *name;
    response_t *resp;
    int sp;
    int autosave;
    int degraded;
    uint64_t ts;                 /* the bootset's and BEGIN's creation time */
    xmlDocPtr db;
    bool dump;                   /* the MDs also go to files */
} save_t;

int guest_btype(const tarn_t *t)
{
    int btype = t == brix.control_tarn ? MDS_MD_CONTROL : 0;
    return t->num_bound_iodevs > 0 ? btype | MDS_MD_BOUND_IO : btype;
}

/* Stores d in the bootset (sp mode), once the service processor took it. */
int bootset_store(const save_t &s, const md_dn_t *d)
{
    void *buf = d->mdbuf;
    int size = d->mdsize;
    switch (d->mdtype) {
    case MDS_MD_HV:
        return bootset_add_hv_md(s.name, s.degraded, d->mdaddr, buf, size, s.ts);
    case MDS_MD_PRI:
        return bootset_add_pri(s.name, s.degraded, 0, buf, size, s.ts);
    case MDS_MD_DATABASE:
        return bootset_add_db_md(s.name, s.degraded, buf, size, s.ts);
    default:
        return bootset_add_guest_md(s.name, s.degraded, d->tarnp->namep, guest_btype(d->tarnp),
                                    d->mdaddr, buf, size, s.ts);
    }
}

/* Sends d to the service processor and stores it in the bootset; both
 * must hold. 0 or -1. */
int store_md(const save_t &s, const md_dn_t *d)
{
    /* The PRI and the database are placed nowhere. */
    bool placed = d->mdtype != MDS_MD_PRI && d->mdtype != MDS_MD_DATABASE;
    int sent = download_md(d->mdbuf, (uint16_t)d->mdtype, (uint32_t)d->mdsize,
                           placed ? d->mdaddr : 0, s.resp);
    int stored = bootset_store(s, d);
    return sent == 0 && stored == 0 ? 0 : -1;
}

/* Copies d into the automatic-save copy, or into its file. */
void copy_md(const save_t &s, const md_dn_t *d)
{
    void *buf = d->mdbuf;
    int size = d->mdsize;
    unsigned long long pa = (unsigned long long)d->mdaddr;
    switch (d->mdtype) {
    case MDS_MD_HV:
        if (s.autosave)
            autosave_gen_hv_md(d->mdaddr, buf, size);
        else if (s.dump)
            (void)dump_to_file(buf, size, "dump-sp-hv-md.%llx.bin", pa);
        break;
    case MDS_MD_PRI:
        if (s.autosave)
            autosave_gen_sp_pri_md(buf, size);
        else if (s.dump)
            (void)dump_to_file(buf, size, "dump-sp-pri.bin");
        break;
    case MDS_MD_DATABASE:
        if (s.autosave)
            autosave_gen_database_md(buf, size);
        else if (s.dump)
            (void)dump_to_file(buf, size, "dump-db.bin");
        break;
    default:
        if (s.autosave)
            autosave_gen_guest_md(d->tarnp, d->mdaddr, buf, size);
        else if (s.dump)
            (void)dump_to_file(buf, size, "dump-sp-%s-md.%llx.bin", d->tarnp->namep, pa);
        break;
    }
}

/* Sends, stores and copies every listed MD in order; 0, or -1 at the
 * first that fails, *sent counting those handled. */
int send_all(const save_t &s, int *sent)
{
    while (md_dn_t *d = all_mds_take()) {
        int r = s.sp ? store_md(s, d) : 0;
        copy_md(s, d);
        bool pri_md = d->mdtype == MDS_MD_PRI;
        md_dn_free(d);
        if (r != 0)
            return -1;
        (*sent)++;
        if (pri_md && s.autosave)
            autosave_gen_database(s.name, s.db);
    }
    return 0;
}

/* The bootset, the MDs and the brackets around them. 0 or -1; on -1 the
 * bootset is gone again. */
int run_save(save_t &s, int n, bool with_db)
{
    if (s.sp) {
        s.ts = (uint64_t)time(NULL);
        if (bootset_add(s.name, s.degraded, s.ts) != 0)
            return -1;
        if (bootset_add_database(s.name, s.degraded, s.db) != 0) {
            (void)bootset_remove(s.name, s.degraded);
            return -1;
        }
    }
    int nmds = n + 2;
    int total = gen_mdstore_bins();
    if (total >= 0 && with_db) {
        int len = gen_database_bin(s.db);
        total = len < 0 ? -1 : total + len;
        nmds = n + 3;
    }
    tgrd_probe_fire(PROBE_START, "suiii", s.name != NULL ? s.name : "",
                    (uint32_t)(total < 0 ? 0 : total), nmds, s.sp, s.autosave);
    int sent = 0;
    int r = total < 0 ? -1 : 0;
    if (r == 0 && s.sp)
        r = bracket_transfer(MDS_CMD_BEGIN, s.name, (uint16_t)nmds, (uint32_t)total, s.ts,
                             s.degraded, s.resp);
    if (r == 0)
        r = send_all(s, &sent);
    /* A configuration the service processor did not close is no saved
     * one: END counts what BEGIN announced, and its result counts. */
    if (r == 0 && s.sp)
        r = bracket_transfer(MDS_CMD_END, s.name, (uint16_t)nmds, 0, 0, s.degraded, s.resp);
    if (r == 0 && s.sp && with_db && !s.degraded)
        (void)manage_md_set(MDS_CMD_SELECT, s.name, 0, s.resp);
    if (r != 0) {
        if (s.sp)
            (void)bootset_remove(s.name, s.degraded);
        cleanup_remaining_mdbufs();
    }
    tgrd_probe_fire(PROBE_DONE, "ii", r, sent);
    return r;
}

int do_download(const char *name, int n, response_t *resp, int sp, int autosave, int degraded)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    if (svc == NULL)
        return -1;
    /* The bootset store is reached before anything is sent. */
    if (sp && !mds_name_is_safe(name)) {
        rprintf(resp, "%s", gettext(MDS_TXT_BAD_NAME));
        return -1;
    }
    bool with_db = mds_major(svc) >= 3;
    xmlDocPtr db = database_copy(get_dbase());
    if (db == NULL)
        return -1;
    save_t s = {
        .name = name,
        .resp = resp,
        .sp = sp,
        .autosave = autosave,
        .degraded = degraded,
        .ts = 0,
        .db = db,
        .dump = sp ? tgrd_probe_enabled(PROBE_DUMP) != 0 : !autosave,
    };
    int r = run_save(s, n, with_db);
    xmlFreeDoc(db);
    return r;
}

/* The daemon's record of the current configuration, kept across a save. */
typedef struct kept_config {
    char *name;
    int current;
    int degraded;
} kept_config_t;

void put_back(const kept_config_t &k)
{
    free(brix.spconfig_name);
    brix.spconfig_name = k.name;
    brix.spconfig_current = k.current;
    brix.spconfig_degraded = k.degraded;
}

/* The first saved configuration takes the automatic-save record of the
 * default one; a later one stamps its own. */
void stamp_saved(const kept_config_t &k, const char *name, response_t *resp)
{
    if (k.name != NULL) {
        free(k.name);
        autosave_set_spconfig_timestamp(name);
    } else if (autosave_rename_default(name, resp) == 1) {
        autosave_set_spconfig_timestamp(name);
    }
}

} // namespace

extern "C" {

int mdstore_download(const char *name, response_t *resp, int sp, int autosave, int degraded)
{
    bool records = sp || autosave;
    kept_config_t kept = { brix.spconfig_name, brix.spconfig_current, brix.spconfig_degraded };
    if (records) {
        brix.spconfig_name = name != NULL ? xstrdup(name, __LINE__, __FILE__) : NULL;
        brix.spconfig_current = 1;
        if (sp && !degraded)
            brix.spconfig_degraded = 0;
    }
    int n = mds_release_frags();
    int r = do_download(name, n, resp, sp, autosave, degraded);
    mds_restore_frags();
    if (sp && r == 0) {
        stamp_saved(kept, name, resp);
        seq_update_hvmd();
        return 0;
    }
    if (records)
        put_back(kept);
    return sp ? -1 : r;
}

int download_degraded_mdset(const char *name, response_t *resp)
{
    ds_svc_t *svc = get_mdstore_service(resp);
    if (svc == NULL || mds_major(svc) < 3)
        return -1;
    char *old = NULL;
    if (get_degraded_mdset(&old, resp) == 0) {
        (void)manage_md_set(MDS_CMD_DELETE, old, 1, resp);
        /* The service processor's name reaches the bootset store only
         * when it cannot leave it. */
        if (mds_name_is_safe(old))
            (void)bootset_remove(old, 1);
        free(old);
    }
    return mdstore_download(name, resp, 1, 0, 1);
}

} /* extern "C" */
