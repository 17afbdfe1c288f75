/*
 * The MDs of a save (and of an import): generated from the running
 * system, serialised and listed in the order they travel: the guests in
 * domain-list order, the hypervisor MD, the PRI, the database.
 */
#include <stdlib.h>

#include "mdkeeper_internal.h"
#include "util.h"

/* Empty between operations. */
static struct {
    md_dn_t *head;
    md_dn_t *tail;
    int count;
} all_mds;

void all_mds_append(tarn_t *tarnp, void *buf, uint64_t addr, int size, int type)
{
    md_dn_t *d = (md_dn_t *)xcalloc(1, sizeof(*d), __LINE__, __FILE__);
    d->tarnp = tarnp;
    d->mdbuf = buf;
    d->mdaddr = addr;
    d->mdsize = size;
    d->mdtype = type;
    d->prev = all_mds.tail;
    if (all_mds.tail != NULL)
        all_mds.tail->next = d;
    else
        all_mds.head = d;
    all_mds.tail = d;
    all_mds.count++;
}

const md_dn_t *all_mds_first(void)
{
    return all_mds.head;
}

md_dn_t *all_mds_take(void)
{
    md_dn_t *d = all_mds.head;
    if (d == NULL)
        return NULL;
    all_mds.head = d->next;
    if (all_mds.head != NULL)
        all_mds.head->prev = NULL;
    else
        all_mds.tail = NULL;
    all_mds.count--;
    d->next = NULL;
    return d;
}

void md_dn_free(md_dn_t *d)
{
    if (d == NULL)
        return;
    free(d->mdbuf);
    free(d);
}

void cleanup_remaining_mdbufs(void)
{
    while (md_dn_t *d = all_mds_take())
        md_dn_free(d);
}

/* A saved guest MD is the first generation of its domain. */
static void setup_guest_md(md_t *md)
{
    (void)md_update_value_property(md, md_root_node(md), "md-generation#", 1);
}

/* Serialises md and frees it: the length, with the buffer in *bufp, or -1
 * (nothing in *bufp) when md cannot be serialised. */
static int serialise(md_t *md, void **bufp, bool free_md)
{
    int len = md_gen_bin(md, bufp);
    if (free_md)
        md_fini(md);
    if (len > 0)
        return len;
    free(*bufp);
    *bufp = NULL;
    return -1;
}

/* The guest MD of t, placed in a new fragment; -1 when it cannot be
 * serialised (no fragment is then asked for). */
static int gen_guest_bin(tarn_t *t, const tarn_t *control)
{
    int type = t == control ? MDS_MD_CONTROL : 0;
    if (t->num_bound_iodevs > 0)
        type |= MDS_MD_BOUND_IO;
    md_t *md;
    if (t == control) {
        conv_vqch_ports_to_ds(t);
        md = seq_gen_guest_md(t);
        conv_ds_ports_to_vqch(t);
    } else {
        md = seq_gen_guest_md(t);
    }
    /* No MD is no MD to serialise. */
    if (md == NULL)
        return -1;
    if (backend.prepare_guest_md != NULL)
        backend.prepare_guest_md(t, md);
    setup_guest_md(md);
    void *buf = NULL;
    int len = serialise(md, &buf, true);
    if (len < 0)
        return -1;
    t->frags.committed_md_frag = frag_md_alloc(t, (uint64_t)len);
    all_mds_append(t, buf, t->frags.committed_md_frag->pa, len, type);
    return len;
}

int gen_mdstore_bins(void)
{
    tarn_t *control = find_tarn_by_name("primary");
    if (control == NULL)
        fatal("Couldn't find %s", "primary");
    int total = 0;
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link) {
        if (!mds_tarn_saved(t))
            continue;
        int len = gen_guest_bin(t, control);
        if (len < 0)
            return -1;
        total += len;
    }
    /* The new hypervisor MD's fragment is the one it will be committed in. */
    void *buf = NULL;
    int len = serialise(frag_hvmd_gen(0), &buf, true);
    brix.hv_frags.committed_md_frag = brix.hv_frags.parsed_md_frag;
    brix.hv_frags.parsed_md_frag = NULL;
    if (len < 0)
        return -1;
    mfrag_t *hv_frag = brix.hv_frags.committed_md_frag;
    uint64_t hv_pa = hv_frag != NULL ? hv_frag->pa : 0;
    all_mds_append(NULL, buf, hv_pa, len, MDS_MD_HV);
    total += len;
    if ((len = serialise(pri.md, &buf, false)) < 0)
        return -1;
    all_mds_append(NULL, buf, 0, len, MDS_MD_PRI);
    return total + len;
}

int gen_database_bin(xmlDocPtr db)
{
    void *buf = NULL;
    int len = wrap_database(db, &buf);
    if (len <= 0) {
        free(buf);
        return -1;
    }
    all_mds_append(NULL, buf, 0, len, MDS_MD_DATABASE);
    return len;
}
