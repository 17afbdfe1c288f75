/*
 * The daemon's MD fragments: memory that holds a domain's or the
 * hypervisor's MD, reference-counted. A fragment is new (frag_md_alloc,
 * frag_hvmd_gen), taken back at an address (frag_md_assign,
 * frag_hvmd_assign), shared (frag_clone) and released (frag_free). The
 * host logs what the daemon would not survive: an address taken twice, a
 * release of a fragment not live.
 */
#include <pthread.h>
#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_internal.h"
#include "host_save.h"
#include "util.h"

namespace {

// Because f is the first member, a pointer to it and a pointer to the whole record can be cast
// into each other, which frag_clone and frag_free depend on. refs counts the holders, and the
// record is deleted when it reaches 0.
struct host_frag {
    mfrag_t f;                   /* first: plug-ins see only this */
    int refs;
};

// Guards live and every refs count. live_at, free_pa and new_frag expect the caller to hold it and
// do not take it themselves.
pthread_mutex_t frag_lock = PTHREAD_MUTEX_INITIALIZER;
// Membership is by pointer, so a pointer can be checked here before anything is read through it.
std::set<host_frag *> live;
/* New fragments are laid out from here, one megabyte apart, each at the
 * lowest place no live fragment holds. */
const uint64_t FIRST_PA = 0x10000000;
const uint64_t FRAG_STRIDE = 0x100000;
/* A new hypervisor MD's fragment. */
const uint64_t HV_FRAG_SIZE = 0x2000;

std::string hex(uint64_t v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
    return b;
}

// Compares starting addresses only; a pa in the middle of a fragment finds nothing.
host_frag *live_at(uint64_t pa)
{
    for (host_frag *h : live)
        if (h->f.pa == pa)
            return h;
    return NULL;
}

// With fragments live at 0x10000000 and 0x10100000 the answer is 0x10200000; once the first is
// released, the next call gives 0x10000000 again. Nothing is reserved, so the caller must add the
// fragment before it lets go of frag_lock.
uint64_t free_pa(void)
{
    uint64_t pa = FIRST_PA;
    while (live_at(pa) != NULL)
        pa += FRAG_STRIDE;
    return pa;
}

// The caller gets the one initial reference. Only the record is allocated; pa is stored as given
// and not checked against other fragments.
mfrag_t *new_frag(uint64_t pa, uint64_t size)
{
    host_frag *h = new host_frag{ { pa, size }, 1 };
    live.insert(h);
    return &h->f;
}

/* A fragment taken back at pa: memory nobody else holds. */
mfrag_t *assign(const char *fn, uint64_t pa, uint64_t size)
{
    pthread_mutex_lock(&frag_lock);
    // Looked up before new_frag, which would otherwise make the address look taken by the new
    // fragment itself. A taken address still yields a separate fragment with its own count, plus
    // the warning.
    bool taken = live_at(pa) != NULL;
    mfrag_t *f = new_frag(pa, size);
    pthread_mutex_unlock(&frag_lock);
    if (taken)
        warning("host: %s: %s is held already", fn, hex(pa).c_str());
    return f;
}

// Gives the slot itself, not its content, so a caller can fill it. NULL means an unknown name;
// callers that pass entries of slot_names dereference the result directly and need each of those
// handled here.
mfrag_t **slot_of(md_frags_t *frags, const std::string &slot)
{
    if (slot == "committed")
        return &frags->committed_md_frag;
    if (slot == "parsed")
        return &frags->parsed_md_frag;
    if (slot == "next")
        return &frags->next_md_frag;
    return NULL;
}

// frags points at the owner's current slots, while pa and size are copies. Their index follows
// slot_names: 0 committed, 1 parsed, 2 next.
struct owner_view {
    std::string name;
    md_frags_t *frags;
    uint64_t pa[3], size[3];     /* the restore record */
};

std::vector<owner_view> owners(void)
{
    std::vector<owner_view> v;
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link)
        v.push_back(owner_view{
            t->namep, &t->frags,
            { t->restore.committed_pa, t->restore.parsed_pa, t->restore.next_pa },
            { t->restore.committed_size, t->restore.parsed_size, t->restore.next_size } });
    hv_restore_t &r = brix.hv_restore;
    v.push_back(owner_view{ "hv", &brix.hv_frags, { r.committed.pa, r.parsed.pa, r.next.pa },
                            { r.committed.size, r.parsed.size, r.next.size } });
    return v;
}

const char *const slot_names[] = { "committed", "parsed", "next" };

} // namespace

// Fills an empty slot for a script, refusing one already in use. "hv" is tested before the
// domains, so it always means the hypervisor.
bool host_frag_place(const std::string &owner, const std::string &slot, uint64_t pa,
                     uint64_t size, std::string *why)
{
    md_frags_t *frags = NULL;
    if (owner == "hv") {
        frags = &brix.hv_frags;
    } else if (tarn_t *t = dshost_find_tarn(owner.c_str())) {
        frags = &t->frags;
    } else {
        *why = "no domain \"" + owner + "\"";
        return false;
    }
    mfrag_t **s = slot_of(frags, slot);
    if (s == NULL || *s != NULL) {
        *why = s == NULL ? "no fragment slot \"" + slot + "\"" : owner + "." + slot + " is taken";
        return false;
    }
    pthread_mutex_lock(&frag_lock);
    // Slots of one owner at the same address share one fragment: placing committed and then parsed
    // at 0x20000000 leaves a single record with refs 2, which takes two frag_free calls to go. The
    // size given for the second is then not used. Other owners' slots are not searched.
    mfrag_t *shared = NULL;
    for (const char *other : slot_names)
        if (mfrag_t *o = *slot_of(frags, other))
            if (o->pa == pa)
                shared = o;
    if (shared != NULL)
        ((host_frag *)shared)->refs++;
    *s = shared != NULL ? shared : new_frag(pa, size);
    pthread_mutex_unlock(&frag_lock);
    return true;
}

// A fragment is written out at the first slot that holds it, and later slots name that slot:
// "ldg1.committed=0x20000000:0x2000", then "ldg1.parsed=ldg1.committed". Sharing is judged by
// pointer, so two fragments at equal addresses are both written out.
std::vector<std::string> host_frags_view(void)
{
    std::vector<std::string> v;
    std::map<mfrag_t *, std::string> seen;
    pthread_mutex_lock(&frag_lock);
    for (const owner_view &o : owners()) {
        for (int i = 0; i < 3; i++) {
            std::string at = o.name + "." + slot_names[i];
            mfrag_t *f = *slot_of(o.frags, slot_names[i]);
            if (f != NULL && seen.count(f) != 0)
                v.push_back(at + "=" + seen[f]);
            else if (f != NULL)
                v.push_back(at + "=" + hex(f->pa) + ":" + hex(f->size));
            // emplace keeps an existing entry, so later slots go on referring to the first holder.
            if (f != NULL)
                seen.emplace(f, at);
            // All ones marks an empty restore entry. It is tested apart from the slot, as either
            // can be set without the other.
            if (o.pa[i] != (uint64_t)-1)
                v.push_back(o.name + ".restore." + slot_names[i] + "=" + hex(o.pa[i]) + ":" +
                            hex(o.size[i]));
        }
    }
    // What is left is live but in no slot, such as a fragment allocated and not yet stored. These
    // follow the order of their pointers, not of their addresses.
    for (host_frag *h : live)
        if (seen.count(&h->f) == 0)
            v.push_back("loose=" + hex(h->f.pa) + ":" + hex(h->f.size));
    pthread_mutex_unlock(&frag_lock);
    return v;
}

// Deletes the fragments whatever their counts. The owners' slots are not reset, so none of them
// may be followed after this.
void host_frags_fini(void)
{
    pthread_mutex_lock(&frag_lock);
    for (host_frag *h : live)
        delete h;
    live.clear();
    pthread_mutex_unlock(&frag_lock);
}

/* Restore records start empty, as the daemon keeps them. */
void host_save_new_tarn(tarn_t *t)
{
    // Only the addresses are marked; a size has no meaning while its address is all ones.
    t->restore.committed_pa = t->restore.parsed_pa = t->restore.next_pa = (uint64_t)-1;
}

void host_save_init(void)
{
    brix.hv_restore.committed.pa = brix.hv_restore.parsed.pa = brix.hv_restore.next.pa =
        (uint64_t)-1;
}

extern "C" {

mfrag_t *frag_md_alloc(tarn_t *tarnp, uint64_t len)
{
    (void)tarnp;
    pthread_mutex_lock(&frag_lock);
    // Choosing the address and adding the fragment happen under one hold of the lock, so two
    // threads cannot be given the same place.
    mfrag_t *f = new_frag(free_pa(), len);
    pthread_mutex_unlock(&frag_lock);
    return f;
}

mfrag_t *frag_md_assign(tarn_t *tarnp, uint64_t pa, uint64_t size, int flag)
{
    (void)tarnp;
    (void)flag;
    return assign("frag_md_assign", pa, size);
}

mfrag_t *frag_hvmd_assign(uint64_t pa, uint64_t size)
{
    return assign("frag_hvmd_assign", pa, size);
}

// A clone is the same pointer with one more reference, and each one needs its own frag_free. A
// pointer that is not live, NULL included, is reported and returned unchanged.
mfrag_t *frag_clone(mfrag_t *frag)
{
    pthread_mutex_lock(&frag_lock);
    bool ok = live.count((host_frag *)frag) != 0;
    if (ok)
        ((host_frag *)frag)->refs++;
    pthread_mutex_unlock(&frag_lock);
    if (!ok)
        warning("host: frag_clone of a fragment not live");
    return frag;
}

void frag_free(mfrag_t *frag)
{
    host_frag *h = (host_frag *)frag;
    pthread_mutex_lock(&frag_lock);
    // h is only compared until it is known to be live, so a repeated release is reported without
    // touching freed memory. NULL is reported too.
    bool ok = live.count(h) != 0;
    if (ok && --h->refs == 0) {
        live.erase(h);
        delete h;
    }
    pthread_mutex_unlock(&frag_lock);
    if (!ok)
        warning("host: frag_free of a fragment not live");
}

/* The hypervisor MD: one "guest" node per bound domain with a committed
 * fragment, carrying its name and the fragment's address. */
md_t *frag_hvmd_gen(int flag)
{
    (void)flag;
    md_t *md = md_new_md();
    mde_cookie_t root = md_new_node(md, "root");
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link) {
        // The test goes by the order of the enum, so inserting a state before or after
        // TARN_STATE_BOUND changes which domains are listed.
        if (t->state < TARN_STATE_BOUND || t->frags.committed_md_frag == NULL)
            continue;
        mde_cookie_t g = md_link_new_node(md, "guest", root, "fwd", "back");
        md_add_str_property(md, g, "name", t->namep);
        md_add_val_property(md, g, "mdpa", t->frags.committed_md_frag->pa);
    }
    pthread_mutex_lock(&frag_lock);
    mfrag_t *f = new_frag(free_pa(), HV_FRAG_SIZE);
    pthread_mutex_unlock(&frag_lock);
    // The old parsed fragment was still live when free_pa ran, so the new one has a different
    // address. Only this slot's reference is dropped; if another slot shares the old fragment, it
    // stays. frag_free takes frag_lock itself and so must come after the unlock.
    if (brix.hv_frags.parsed_md_frag != NULL)
        frag_free(brix.hv_frags.parsed_md_frag);
    brix.hv_frags.parsed_md_frag = f;
    return md;
}

} /* extern "C" */
