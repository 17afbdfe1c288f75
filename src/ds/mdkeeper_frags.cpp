/*
 * The running system's MD fragments around a save: the save generates
 * every MD into new fragments, so the fragments in use are released
 * first, with their places recorded, and taken back afterwards; the
 * running system is the same after a save as before it.
 */
#include "mdkeeper_internal.h"

/* The daemon's mark of a restore address with nothing recorded. */
static const uint64_t NO_PA = (uint64_t)-1;

bool mds_tarn_saved(const tarn_t *t)
{
    return t->state >= TARN_STATE_BOUND;
}

/* A fragment slot and the restore place that records it. */
typedef struct frag_slot {
    mfrag_t **frag;
    uint64_t *pa;
    uint64_t *size;
} frag_slot_t;

/* Committed, parsed and next, in that order: each may take the one before
 * it back as a clone. */
static void tarn_slots(tarn_t *t, frag_slot_t (&s)[3])
{
    s[0] = { &t->frags.committed_md_frag, &t->restore.committed_pa, &t->restore.committed_size };
    s[1] = { &t->frags.parsed_md_frag, &t->restore.parsed_pa, &t->restore.parsed_size };
    s[2] = { &t->frags.next_md_frag, &t->restore.next_pa, &t->restore.next_size };
}

static void hv_slots(frag_slot_t (&s)[3])
{
    s[0] = { &brix.hv_frags.committed_md_frag, &brix.hv_restore.committed.pa,
             &brix.hv_restore.committed.size };
    s[1] = { &brix.hv_frags.parsed_md_frag, &brix.hv_restore.parsed.pa,
             &brix.hv_restore.parsed.size };
    s[2] = { &brix.hv_frags.next_md_frag, &brix.hv_restore.next.pa, &brix.hv_restore.next.size };
}

/* Records where each present fragment is and releases it. */
static void release_slots(frag_slot_t (&s)[3])
{
    for (frag_slot_t &x : s) {
        if (*x.frag == NULL)
            continue;
        *x.pa = (*x.frag)->pa;
        *x.size = (*x.frag)->size;
        frag_free(*x.frag);
        *x.frag = NULL;
    }
}

static void free_slots(frag_slot_t (&s)[3])
{
    for (frag_slot_t &x : s) {
        if (*x.frag != NULL)
            frag_free(*x.frag);
        *x.frag = NULL;
    }
}

static void prepare_guest(tarn_t *t)
{
    t->restore.flag_gen_new_md = t->flag.gen_new_md;
    t->flag.gen_new_md = 0;
    frag_slot_t s[3];
    tarn_slots(t, s);
    release_slots(s);
}

static void free_guest_mds(tarn_t *t)
{
    frag_slot_t s[3];
    tarn_slots(t, s);
    free_slots(s);
}

/* Two slots that held one fragment get it back once, shared. */
static void restore_guest(tarn_t *t)
{
    t->flag.gen_new_md = t->restore.flag_gen_new_md != 0;
    frag_slot_t s[3];
    tarn_slots(t, s);
    for (int i = 0; i < 3; i++) {
        if (*s[i].pa == NO_PA)
            continue;
        mfrag_t *before = i > 0 ? *s[i - 1].frag : NULL;
        if (before != NULL && before->pa == *s[i].pa)
            *s[i].frag = frag_clone(before);
        else
            *s[i].frag = frag_md_assign(t, *s[i].pa, *s[i].size, -1);
        *s[i].pa = NO_PA;
    }
}

int mds_release_frags(void)
{
    int n = 0;
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link)
        if (mds_tarn_saved(t)) {
            prepare_guest(t);
            n++;
        }
    frag_slot_t s[3];
    hv_slots(s);
    release_slots(s);
    return n;
}

void mds_restore_frags(void)
{
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link)
        if (mds_tarn_saved(t))
            free_guest_mds(t);
    frag_slot_t s[3];
    hv_slots(s);
    free_slots(s);
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link)
        if (mds_tarn_saved(t))
            restore_guest(t);
    for (frag_slot_t &x : s) {
        if (*x.pa == NO_PA)
            continue;
        *x.frag = frag_hvmd_assign(*x.pa, *x.size);
        *x.pa = NO_PA;
    }
}
