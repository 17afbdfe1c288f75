#ifndef PLATFORM_UU_AVL_H
#define PLATFORM_UU_AVL_H
/*
 * Ordered object trees with intrusive link nodes: the AVL-tree utility
 * library the SNMP tables index their rows with.
 *
 * A pool describes one kind of object (its size, where its link node lies,
 * how two objects compare); trees are created in a pool and hold objects of
 * that kind, never two that compare equal. The caller owns the objects: the
 * tree only links them. A tree is not locked: callers serialise access.
 *
 * Errors: functions that can fail return NULL (or -1) and leave a code for
 * uu_error(), per thread; uu_strerror() gives its text.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of uu_error(). */
#define UU_ERROR_NONE             0
#define UU_ERROR_INVALID_ARGUMENT 1
#define UU_ERROR_UNKNOWN_FLAG     2
#define UU_ERROR_NO_MEMORY        3
#define UU_ERROR_NOT_SUPPORTED    4

/* Pool and tree flags: debug checks verify every index and every node. */
#define UU_AVL_POOL_DEBUG 0x00000001
#define UU_AVL_DEBUG      0x00000001

/* Walk flags. A robust walk tolerates removal of the object it returned last. */
#define UU_WALK_ROBUST  0x00000001
#define UU_WALK_REVERSE 0x00000002

/* The link node an object embeds; its contents belong to the library. */
typedef struct uu_avl_node {
    uintptr_t uan_opaque[3];
} uu_avl_node_t;

typedef struct uu_avl_pool uu_avl_pool_t;
typedef struct uu_avl uu_avl_t;
typedef struct uu_avl_walk uu_avl_walk_t;
/* A search position from uu_avl_find(), valid until the tree next changes. */
typedef uintptr_t uu_avl_index_t;

/* -1, 0, 1 as left sorts before, equal to, after right. */
typedef int uu_compare_fn_t(const void *left, const void *right, void *priv);

/*
 * Creates a pool named `name` for objects of `objsize` bytes whose link node
 * lies at `nodeoffset`. NULL on error (invalid argument, unknown flag, no memory).
 */
uu_avl_pool_t *uu_avl_pool_create(const char *name, size_t objsize,
    size_t nodeoffset, uu_compare_fn_t *compare, uint32_t flags);
/* Destroys a pool; it must hold no tree. */
void uu_avl_pool_destroy(uu_avl_pool_t *pool);

/* Prepares an object's link node before its first insertion. */
void uu_avl_node_init(void *obj, uu_avl_node_t *node, uu_avl_pool_t *pool);
/* Tells that an object's link node is no longer used. */
void uu_avl_node_fini(void *obj, uu_avl_node_t *node, uu_avl_pool_t *pool);

/* Creates an empty tree; `parent` is recorded, not used. NULL on error. */
uu_avl_t *uu_avl_create(uu_avl_pool_t *pool, void *parent, uint32_t flags);
/* Destroys a tree; it must be empty. */
void uu_avl_destroy(uu_avl_t *tree);

size_t uu_avl_numnodes(uu_avl_t *tree);
void *uu_avl_first(uu_avl_t *tree);
void *uu_avl_last(uu_avl_t *tree);
void *uu_avl_next(uu_avl_t *tree, void *obj);
void *uu_avl_prev(uu_avl_t *tree, void *obj);

/*
 * Finds the object equal to `value` (compare called with `priv`). When `out`
 * is not NULL it receives a search position just before the first object
 * not less than `value`: uu_avl_nearest_next() there gives the first object
 * at or after `value`, and uu_avl_insert() there places a new object equal
 * to `value`.
 */
void *uu_avl_find(uu_avl_t *tree, void *value, void *priv, uu_avl_index_t *out);
/* Inserts `obj` at a position that uu_avl_find() gave for it (not found). */
void uu_avl_insert(uu_avl_t *tree, void *obj, uu_avl_index_t idx);
/* The first object at or after the position; NULL past the end. */
void *uu_avl_nearest_next(uu_avl_t *tree, uu_avl_index_t idx);
/* The last object before the position; NULL before the start. */
void *uu_avl_nearest_prev(uu_avl_t *tree, uu_avl_index_t idx);
/* Unlinks `obj`, which must be in the tree. */
void uu_avl_remove(uu_avl_t *tree, void *obj);

/* Walks: NULL from walk_start on error; walk_next gives NULL at the end. */
uu_avl_walk_t *uu_avl_walk_start(uu_avl_t *tree, uint32_t flags);
void *uu_avl_walk_next(uu_avl_walk_t *walk);
void uu_avl_walk_end(uu_avl_walk_t *walk);

/* The calling thread's last error code, and its text. */
uint32_t uu_error(void);
const char *uu_strerror(uint32_t code);

#ifdef __cplusplus
}
#endif
#endif
