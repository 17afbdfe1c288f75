/*
 * The ordered-tree library over a sorted array of object pointers. Search is
 * a binary search with the pool's comparator; a search position is the slot
 * where the key would go, stamped with the tree's change count so that the
 * debug checks catch a position used after the tree changed.
 */
#include "uu_avl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Each tree keeps its objects' addresses in one array sorted by the pool's comparator, so a lookup
// is a binary search and an object's neighbours are the adjacent slots. The order of calls is
// pool, tree, initialised node, then a find whose position is passed to the insert. An insertion
// or removal raises the tree's change count, which makes earlier positions stale. Open walks hang
// in a list on the tree, so that a removal can move them off the object that goes. The last error
// code is kept per thread; pools, trees and walks are shared state without a lock.
struct uu_avl_pool {
    std::string name;
    size_t objsize;
    size_t nodeoffset;
    uu_compare_fn_t *compare;
    uint32_t flags;
    size_t ntrees;
};

// A walk remembers the object it will return next, not the one it returned last. It has to be
// ended before its tree is destroyed, because uu_avl_walk_end unlinks it through the tree pointer.
struct uu_avl_walk {
    uu_avl_t *tree;
    bool robust;
    bool reverse;
    void *next;          /* the object walk_next returns; kept valid on removal */
    uu_avl_walk *link;   /* the tree's list of open walks */
};

struct uu_avl {
    uu_avl_pool_t *pool;
    void *parent;
    uint32_t flags;
    uint32_t changes;    /* bumped on every insertion and removal */
    // Sorted by the comparator, with no two objects equal. The searches rely on this order, so an
    // object's key must not change while it is in here.
    std::vector<void *> objs;
    uu_avl_walk *walks;
};

namespace {

// Written only when a call fails. A success does not reset it, so it means something only after a
// call that reported an error.
thread_local uint32_t last_error = UU_ERROR_NONE;

const uintptr_t NODE_MAGIC = 0x75756176u;   /* marks an initialised node */

/* A search position: slot (32 bits), exact-match flag, change count (30 bits). */
uu_avl_index_t index_encode(const uu_avl_t *t, size_t slot, bool exact)
{
    // Slot 5 with an exact match at change count 2 gives 5 | 1<<32 | 2<<33 = 0x500000005. The
    // shifts need a 64-bit uintptr_t. The count is cut to 30 bits, so whoever compares it must
    // mask the tree's count in the same way.
    return (uintptr_t)slot | ((uintptr_t)exact << 32) |
        ((uintptr_t)(t->changes & 0x3fffffffu) << 33);
}
size_t index_slot(uu_avl_index_t idx) { return (size_t)(idx & 0xffffffffu); }
bool index_exact(uu_avl_index_t idx) { return ((idx >> 32) & 1) != 0; }
uint32_t index_changes(uu_avl_index_t idx) { return (uint32_t)(idx >> 33); }

[[noreturn]] void debug_panic(const char *what, const char *name)
{
    fprintf(stderr, "uu_avl: %s (pool \"%s\")\n", what, name);
    abort();
}

uu_avl_node_t *node_of(const uu_avl_pool_t *p, void *obj)
{
    return (uu_avl_node_t *)((char *)obj + p->nodeoffset);
}

bool debug_on(const uu_avl_t *t)
{
    return (t->flags & UU_AVL_DEBUG) || (t->pool->flags & UU_AVL_POOL_DEBUG);
}

/* Slot of the first object not less than value, and whether it is equal. */
size_t lower_slot(uu_avl_t *t, void *value, void *priv, bool *equal)
{
    size_t lo = 0, hi = t->objs.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        // Objects before lo are less than value, and those from hi on are not less. With keys 10,
        // 20, 30 and value 25, mid 1 moves lo to 2, then mid 2 moves hi to 2, and the answer is
        // slot 2 with equal false.
        if (t->pool->compare(t->objs[mid], value, priv) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *equal = lo < t->objs.size() && t->pool->compare(t->objs[lo], value, priv) == 0;
    return lo;
}

/* Slot of an object that is in the tree (found by identity after search). */
size_t slot_of(uu_avl_t *t, void *obj)
{
    bool equal;
    // The comparator is called with a null priv here, so one that serves next, prev, walks or
    // removal must manage without it.
    size_t s = lower_slot(t, obj, nullptr, &equal);
    // A different object that merely compares equal does not count as found. The array's size
    // stands for "not in the tree".
    if (s < t->objs.size() && t->objs[s] == obj)
        return s;
    return t->objs.size();
}

void *step(uu_avl_t *t, void *obj, bool reverse)
{
    // The position is searched anew on each step, so a step costs a binary search but stays right
    // after other objects were inserted or removed.
    size_t s = slot_of(t, obj);
    if (s >= t->objs.size())
        return nullptr;
    if (reverse)
        return s == 0 ? nullptr : t->objs[s - 1];
    return s + 1 < t->objs.size() ? t->objs[s + 1] : nullptr;
}

} // namespace

extern "C" {

uu_avl_pool_t *uu_avl_pool_create(const char *name, size_t objsize,
    size_t nodeoffset, uu_compare_fn_t *compare, uint32_t flags)
{
    // The whole link node must lie inside the object. With a 24-byte node and objsize 40, offset
    // 16 passes (16 + 24 = 40) and offset 17 is refused.
    if (name == nullptr || compare == nullptr ||
        nodeoffset + sizeof(uu_avl_node_t) > objsize) {
        last_error = UU_ERROR_INVALID_ARGUMENT;
        return nullptr;
    }
    if (flags & ~(uint32_t)UU_AVL_POOL_DEBUG) {
        last_error = UU_ERROR_UNKNOWN_FLAG;
        return nullptr;
    }
    uu_avl_pool_t *p = new (std::nothrow) uu_avl_pool{name, objsize, nodeoffset, compare, flags, 0};
    if (p == nullptr)
        last_error = UU_ERROR_NO_MEMORY;
    return p;
}

void uu_avl_pool_destroy(uu_avl_pool_t *pool)
{
    if (pool == nullptr)
        return;
    // Without the debug flag the pool is deleted even if trees still point to it, so the caller
    // must destroy the trees first.
    if (pool->ntrees != 0 && (pool->flags & UU_AVL_POOL_DEBUG))
        debug_panic("pool destroyed while trees remain", pool->name.c_str());
    delete pool;
}

void uu_avl_node_init(void *obj, uu_avl_node_t *node, uu_avl_pool_t *pool)
{
    // Insert and remove compute the node's address from the object and the pool's offset, so a
    // node placed elsewhere would never be the one they use.
    if ((pool->flags & UU_AVL_POOL_DEBUG) && node != node_of(pool, obj))
        debug_panic("node is not at the pool's node offset", pool->name.c_str());
    node->uan_opaque[0] = 0;          /* tree it is in */
    node->uan_opaque[1] = NODE_MAGIC;
    node->uan_opaque[2] = 0;
}

void uu_avl_node_fini(void *obj, uu_avl_node_t *node, uu_avl_pool_t *pool)
{
    (void)obj;
    if ((pool->flags & UU_AVL_POOL_DEBUG) && node->uan_opaque[0] != 0)
        debug_panic("node finished while still in a tree", pool->name.c_str());
    // Without the magic value a debug insert refuses the object until its node is initialised
    // again.
    node->uan_opaque[1] = 0;
}

uu_avl_t *uu_avl_create(uu_avl_pool_t *pool, void *parent, uint32_t flags)
{
    if (pool == nullptr) {
        last_error = UU_ERROR_INVALID_ARGUMENT;
        return nullptr;
    }
    if (flags & ~(uint32_t)UU_AVL_DEBUG) {
        last_error = UU_ERROR_UNKNOWN_FLAG;
        return nullptr;
    }
    uu_avl_t *t = new (std::nothrow) uu_avl{pool, parent, flags, 0, {}, nullptr};
    if (t == nullptr) {
        last_error = UU_ERROR_NO_MEMORY;
        return nullptr;
    }
    // Counted only once the tree exists; uu_avl_destroy takes it back, and the pool's own debug
    // check depends on the balance.
    pool->ntrees++;
    return t;
}

void uu_avl_destroy(uu_avl_t *tree)
{
    if (tree == nullptr)
        return;
    if (!tree->objs.empty() && debug_on(tree))
        debug_panic("tree destroyed while not empty", tree->pool->name.c_str());
    // The count is reached through the tree, so this comes before the delete, and the pool must
    // still be alive.
    tree->pool->ntrees--;
    delete tree;
}

size_t uu_avl_numnodes(uu_avl_t *tree) { return tree->objs.size(); }
void *uu_avl_first(uu_avl_t *tree) { return tree->objs.empty() ? nullptr : tree->objs.front(); }
void *uu_avl_last(uu_avl_t *tree) { return tree->objs.empty() ? nullptr : tree->objs.back(); }
void *uu_avl_next(uu_avl_t *tree, void *obj) { return step(tree, obj, false); }
void *uu_avl_prev(uu_avl_t *tree, void *obj) { return step(tree, obj, true); }

void *uu_avl_find(uu_avl_t *tree, void *value, void *priv, uu_avl_index_t *out)
{
    bool equal;
    size_t s = lower_slot(tree, value, priv, &equal);
    // The position is given for a hit as well. Its exact flag then lets a debug insert refuse a
    // duplicate.
    if (out != nullptr)
        *out = index_encode(tree, s, equal);
    return equal ? tree->objs[s] : nullptr;
}

void uu_avl_insert(uu_avl_t *tree, void *obj, uu_avl_index_t idx)
{
    uu_avl_node_t *n = node_of(tree->pool, obj);
    size_t s = index_slot(idx);
    if (debug_on(tree)) {
        const char *name = tree->pool->name.c_str();
        if (n->uan_opaque[1] != NODE_MAGIC)
            debug_panic("insert of an object whose node was not initialised", name);
        if (n->uan_opaque[0] != 0)
            debug_panic("insert of an object already in a tree", name);
        if (index_changes(idx) != (tree->changes & 0x3fffffffu))
            debug_panic("insert at a position from before the tree changed", name);
        if (index_exact(idx))
            debug_panic("insert of an object equal to one in the tree", name);
    }
    // A slot beyond the end becomes an append, which keeps the iterator below within the array.
    if (s > tree->objs.size())
        s = tree->objs.size();
    tree->objs.insert(tree->objs.begin() + (ptrdiff_t)s, obj);
    n->uan_opaque[0] = (uintptr_t)tree;
    // From here on, positions taken earlier no longer match the count, so two insertions need two
    // finds.
    tree->changes++;
}

void *uu_avl_nearest_next(uu_avl_t *tree, uu_avl_index_t idx)
{
    if (debug_on(tree) && index_changes(idx) != (tree->changes & 0x3fffffffu))
        debug_panic("position used after the tree changed", tree->pool->name.c_str());
    size_t s = index_slot(idx);
    // For an exact match this is the matching object itself, whereas uu_avl_nearest_prev gives the
    // one before it.
    return s < tree->objs.size() ? tree->objs[s] : nullptr;
}

void *uu_avl_nearest_prev(uu_avl_t *tree, uu_avl_index_t idx)
{
    if (debug_on(tree) && index_changes(idx) != (tree->changes & 0x3fffffffu))
        debug_panic("position used after the tree changed", tree->pool->name.c_str());
    size_t s = index_slot(idx);
    return (s > 0 && s <= tree->objs.size()) ? tree->objs[s - 1] : nullptr;
}

void uu_avl_remove(uu_avl_t *tree, void *obj)
{
    uu_avl_node_t *n = node_of(tree->pool, obj);
    size_t s = slot_of(tree, obj);
    if (s >= tree->objs.size()) {
        if (debug_on(tree))
            debug_panic("remove of an object not in the tree", tree->pool->name.c_str());
        return;
    }
    /* Open robust walks about to return this object move past it. */
    for (uu_avl_walk *w = tree->walks; w != nullptr; w = w->link) {
        // This must run before the erase, while s - 1 and s + 1 still name the neighbours. When B
        // goes from A, B, C (s = 1), a forward walk waiting on B moves to C and a reverse one to
        // A.
        if (w->next == obj)
            w->next = w->reverse ? (s == 0 ? nullptr : tree->objs[s - 1])
                                 : (s + 1 < tree->objs.size() ? tree->objs[s + 1] : nullptr);
    }
    tree->objs.erase(tree->objs.begin() + (ptrdiff_t)s);
    n->uan_opaque[0] = 0;
    tree->changes++;
}

uu_avl_walk_t *uu_avl_walk_start(uu_avl_t *tree, uint32_t flags)
{
    if (flags & ~(uint32_t)(UU_WALK_ROBUST | UU_WALK_REVERSE)) {
        last_error = UU_ERROR_UNKNOWN_FLAG;
        return nullptr;
    }
    bool reverse = (flags & UU_WALK_REVERSE) != 0;
    // The first object to return is chosen now, so a forward walk will not see an object inserted
    // before it later. An empty tree still gives a walk, whose first step returns NULL.
    uu_avl_walk *w = new (std::nothrow) uu_avl_walk{tree, (flags & UU_WALK_ROBUST) != 0,
        reverse, reverse ? uu_avl_last(tree) : uu_avl_first(tree), tree->walks};
    if (w == nullptr) {
        last_error = UU_ERROR_NO_MEMORY;
        return nullptr;
    }
    tree->walks = w;
    return w;
}

void *uu_avl_walk_next(uu_avl_walk_t *walk)
{
    void *cur = walk->next;
    // The successor is looked up while cur is still in the tree, so the caller may remove cur
    // before the next call. An object inserted between the two afterwards is not visited.
    if (cur != nullptr)
        walk->next = step(walk->tree, cur, walk->reverse);
    return cur;
}

void uu_avl_walk_end(uu_avl_walk_t *walk)
{
    if (walk == nullptr)
        return;
    // pp points at the link that leads to the walk, so the head of the list and a later entry are
    // unlinked in the same way.
    for (uu_avl_walk **pp = &walk->tree->walks; *pp != nullptr; pp = &(*pp)->link) {
        if (*pp == walk) {
            *pp = walk->link;
            break;
        }
    }
    delete walk;
}

uint32_t uu_error(void) { return last_error; }

const char *uu_strerror(uint32_t code)
{
    switch (code) {
    case UU_ERROR_NONE: return "No error";
    case UU_ERROR_INVALID_ARGUMENT: return "Invalid argument";
    case UU_ERROR_UNKNOWN_FLAG: return "Unknown flag passed";
    case UU_ERROR_NO_MEMORY: return "Out of memory";
    case UU_ERROR_NOT_SUPPORTED: return "Operation not supported";
    default: return "Unknown error";
    }
}

} // extern "C"
