/*
 * The daemon's records that plug-ins read, their builders, library
 * capability copies, and the host's start and stop.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "host_pri.h"
#include "host_pm.h"
#include "host_procdr.h"
#include "host_vars.h"
#include "host_save.h"
#include "util.h"

extern "C" {
// Holds the daemon's global records and brings the host up and down around them. dshost_init
// clears the records, starts the services, opens the channels and creates the control domain;
// dshost_fini stops the sequencer, the policy threads and the channels before it frees the records
// they may use. Domains sit on brix.tarn_list in the order they were added, each tied to a channel
// through ds_chan. The bind and add functions append to the lists that teardown later walks and
// frees.
brix_t brix;
pri_t pri;
tgrd_option_t option;
}

static host_chan *sp_chan;

// t must be off brix.tarn_list, or never have been on it, since nothing is unlinked here. ds_chan
// is left alone because it points into a host_chan, which is not the domain's to free.
static void free_tarn(tarn_t *t)
{
    while (t->bound.memory != NULL) {
        mblock_t *m = t->bound.memory;
        t->bound.memory = m->next;
        free(m);
    }
    while (t->bound.iodevices != NULL) {
        bound_iodevice_t *d = t->bound.iodevices;
        t->bound.iodevices = d->next;
        host_pcie_free_bound(d->dev_list);
        free(d->path);
        free(d->name);
        free(d);
    }
    free(t->mem_dr_state.dr_err_str);
    host_dio_free_tarn(t);
    free(t->namep);
    free(t->idp);
    free(t);
}

// The new domain is not on the list and has no channel yet, so a caller that fails to get a
// channel can simply drop it with free_tarn.
static tarn_t *new_tarn(const char *name, uint64_t id, tarn_state_t state)
{
    tarn_t *t = (tarn_t *)xcalloc(1, sizeof(*t), __LINE__, __FILE__);
    t->namep = xstrdup(name, __LINE__, __FILE__);
    t->idp = (tarn_id_t *)xcalloc(1, sizeof(*t->idp), __LINE__, __FILE__);
    t->idp->id = id;
    t->state = state;
    host_save_new_tarn(t);
    host_dio_new_tarn(t);
    return t;
}

static void append_tarn(tarn_t *t)
{
    pthread_mutex_lock(&host_lock);
    // pp addresses the pointer to fill in: the list head when the list is empty, otherwise the
    // last domain's link. The first domain therefore needs no case of its own.
    tarn_t **pp = &brix.tarn_list;
    while (*pp != NULL)
        pp = &(*pp)->link;
    *pp = t;
    pthread_mutex_unlock(&host_lock);
}

extern "C" {

int dshost_init(void)
{
    const char *scale = getenv("DSHOST_MS_PER_SECOND");
    // Text that atoi turns into zero or less is ignored: "250" sets 250, while "0" and "abc" leave
    // the scale as it was.
    if (scale != NULL && atoi(scale) > 0)
        dshost_set_ms_per_second((unsigned)atoi(scale));
    // Cleared before the services start, because clearing later would wipe whatever their init
    // functions had put into these records.
    memset(&brix, 0, sizeof(brix));
    memset(&pri, 0, sizeof(pri));
    memset(&option, 0, sizeof(option));
    /* A daemon that manages power; dshost -s option.allow_pm=0 for one
     * that does not. */
    option.allow_pm = 1;
    host_save_init();
    if (host_seq_init() != 0)
        return -1;
    if (host_bootsets_init() != 0)
        return -1;
    if (host_pri_init() != 0)
        return -1;
    sp_chan = host_chan_new("spds", CHAN_SPDS, NULL);
    if (sp_chan == NULL || host_chan_new("fmactl", CHAN_FMACTL, NULL) == NULL)
        return -1;
    /* The control domain's own services go through its domain-service
     * library, so its channel is the "libds" one. */
    tarn_t *primary = new_tarn("primary", 0, TARN_STATE_ACTIVE);
    host_chan *lib = host_chan_new("libds", CHAN_LIBDS, primary);
    if (lib == NULL) {
        // The domain has not been appended yet, so dshost_fini would not find it and it is freed
        // here.
        free_tarn(primary);
        return -1;
    }
    primary->ds_chan = &lib->chan;
    brix.control_tarn = primary;
    append_tarn(primary);
    return 0;
}

void dshost_fini(void)
{
    /* Senders and handlers may still be running on the sequencer and the
     * receive threads: stop those before the records go. */
    dshost_cancel_waits();
    host_dio_stop();
    // The worker runs what is still queued before it is joined, so the channels and domains those
    // handlers use must still exist at this point.
    host_seq_fini();
    /* Policy threads send on the channels. */
    host_pm_fini();
    host_chans_fini();
    host_plugins_fini();
    host_match_fini();
    host_log_fini();
    host_daemon_fini();
    // The flag is a static that outlives the run; turning it off gives a later start the default
    // again.
    host_journal_private_responses(false);
    host_save_fini();
    // This and host_vars_fini empty tables keyed by domain pointers, so they go before the
    // domains: a key left behind could match a new domain at a reused address.
    host_procdr_fini();
    host_pri_fini();
    host_vars_fini();
    while (brix.tarn_list != NULL) {
        tarn_t *t = brix.tarn_list;
        brix.tarn_list = t->link;
        free_tarn(t);
    }
    // The control domain was freed with the list, so this second pointer to it is only cleared.
    brix.control_tarn = NULL;
    free(brix.spconfig_name);
    brix.spconfig_name = NULL;
    host_bootsets_fini();
    md_fini(pri.md);
    md_fini(pri.fm_md);
    while (pri.iodevices != NULL) {
        pri_iodevice_t *d = pri.iodevices;
        pri.iodevices = d->next;
        host_pcie_free_pri(d->dev_list);
        free(d->path);
        free(d->name);
        free(d->cli_name);
        free(d);
    }
    memset(&pri, 0, sizeof(pri));
    sp_chan = NULL;
}

tarn_t *dshost_add_tarn(const char *name, uint64_t id, tarn_state_t state)
{
    // The channel takes the domain's name, so the name must be free among both domains and
    // channels. "primary", for one, is refused once dshost_init has run.
    if (name == NULL || dshost_find_tarn(name) != NULL || dshost_channel(name) != NULL)
        return NULL;
    tarn_t *t = new_tarn(name, id, state);
    host_chan *hc = host_chan_new(name, CHAN_GUEST, t);
    if (hc == NULL) {
        free_tarn(t);
        return NULL;
    }
    t->ds_chan = &hc->chan;
    // Appended last, so that a domain found on the list already has its channel.
    append_tarn(t);
    return t;
}

// name must not be NULL, as it goes straight to strcmp. The result is the list's own record, not a
// copy, and lasts until dshost_fini.
tarn_t *dshost_find_tarn(const char *name)
{
    pthread_mutex_lock(&host_lock);
    tarn_t *t = brix.tarn_list;
    while (t != NULL && strcmp(t->namep, name) != 0)
        t = t->link;
    pthread_mutex_unlock(&host_lock);
    return t;
}

void dshost_bind_mblock(tarn_t *t, uint64_t raddr, uint64_t paddr, uint64_t size)
{
    mblock_t *m = (mblock_t *)xcalloc(1, sizeof(*m), __LINE__, __FILE__);
    m->raddr = raddr;
    m->paddr = paddr;
    m->size = size;
    mblock_t **pp = &t->bound.memory;
    while (*pp != NULL)
        pp = &(*pp)->next;
    *pp = m;
}

void dshost_bind_iodevice(tarn_t *t, const char *path)
{
    bound_iodevice_t *d = (bound_iodevice_t *)xcalloc(1, sizeof(*d), __LINE__, __FILE__);
    // Only the path is set; name stays NULL, which free accepts at teardown.
    d->path = xstrdup(path, __LINE__, __FILE__);
    bound_iodevice_t **pp = &t->bound.iodevices;
    while (*pp != NULL)
        pp = &(*pp)->next;
    *pp = d;
}

void dshost_add_pri_iodevice(const char *path)
{
    pri_iodevice_t *d = (pri_iodevice_t *)xcalloc(1, sizeof(*d), __LINE__, __FILE__);
    d->path = xstrdup(path, __LINE__, __FILE__);
    pri_iodevice_t **pp = &pri.iodevices;
    while (*pp != NULL)
        pp = &(*pp)->next;
    *pp = d;
}

ds_channel_t *ds_sp_channel(void)
{
    return sp_chan != NULL ? &sp_chan->chan : NULL;
}

libds_info_t *cp_dsinfo(libds_info_t *tmpl, const char *svc_id)
{
    if (tmpl == NULL || tmpl->cap == NULL || tmpl->ds_ops == NULL || svc_id == NULL)
        return NULL;
    libds_info_t *l = (libds_info_t *)xcalloc(1, sizeof(*l), __LINE__, __FILE__);
    l->ds_type = tmpl->ds_type;
    l->cap = (ds_capability_t *)xcalloc(1, sizeof(*l->cap), __LINE__, __FILE__);
    /* The copy describes the service it is made for: a plug-in may hand
     * over a template that carries another service's id. */
    l->cap->svc_id = xstrdup(svc_id, __LINE__, __FILE__);
    l->cap->nvers = tmpl->cap->nvers;
    if (tmpl->cap->nvers > 0 && tmpl->cap->vers != NULL) {
        l->cap->vers = (ds_ver_t *)xcalloc((int)tmpl->cap->nvers, sizeof(ds_ver_t), __LINE__, __FILE__);
        memcpy(l->cap->vers, tmpl->cap->vers, sizeof(ds_ver_t) * tmpl->cap->nvers);
    }
    l->ds_ops = (ds_ops_t *)xcalloc(1, sizeof(*l->ds_ops), __LINE__, __FILE__);
    *l->ds_ops = *tmpl->ds_ops;
    // The assignment above also copied the template's cb_arg, so this must follow it. Pointing at
    // the copy's own svc_id keeps the argument valid as long as the copy, whatever the caller does
    // with its string.
    l->ds_ops->cb_arg = (ds_cb_arg_t)l->cap->svc_id;
    return l;
}

/* The domain-service library of the control domain is not simulated:
 * its services are reached through the "libds" channel instead. */
void dslib_register_handler(ds_cb_arg_t arg, ds_ver_t *ver, ds_svc_hdl_t hdl)
{
    (void)arg;
    (void)ver;
    (void)hdl;
}

void dslib_unregister_handler(ds_cb_arg_t arg)
{
    (void)arg;
}

void dslib_data_handler(ds_cb_arg_t arg, void *buf, size_t buflen)
{
    (void)arg;
    (void)buf;
    (void)buflen;
}

} /* extern "C" */
