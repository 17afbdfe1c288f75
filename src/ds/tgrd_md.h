#ifndef TGRD_MD_H
#define TGRD_MD_H
/*
 * The daemon's machine-description library. An MD is a list of named
 * nodes (node 0 is the root), each with named properties: a value, a
 * string, a data block or an arc to another node. Scanning a serialised
 * MD checks every length and index and gives NULL on any fault.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md md_t;
typedef uint64_t mde_cookie_t;      /* a node index */
typedef uint64_t mde_str_cookie_t;  /* a name token */
#define MDE_INVAL_ELEM_COOKIE ((mde_cookie_t)-1)
#define MDE_INVAL_STR_COOKIE  ((mde_str_cookie_t)-1)

/* Parses a serialised MD; NULL on any malformed input. */
md_t *md_scan_bin(const void *buf, size_t len);
/* Serialises md into a new heap buffer (*bufp, caller frees); the length,
 * or 0 or less on failure. */
int md_gen_bin(md_t *md, void **bufp);
/* Frees md; NULL is accepted. */
void md_fini(md_t *md);
/* Number of nodes. */
int md_node_count(md_t *md);
/* The root node, MDE_INVAL_ELEM_COOKIE for an empty MD. */
mde_cookie_t md_root_node(md_t *md);
/* The token of a node or property name, MDE_INVAL_STR_COOKIE if unused. */
mde_str_cookie_t md_find_name(md_t *md, const char *name);
/* Collects into list (room for md_node_count entries, may be NULL) the
 * nodes named `name` reachable from start over arcs named `arc`, start
 * included; the number found, -1 on bad arguments. */
int md_scan_dag(md_t *md, mde_cookie_t start, mde_str_cookie_t name,
                mde_str_cookie_t arc, mde_cookie_t *list);
/* Property readers: 0 and the value, negative when missing. */
int md_get_prop_arc(md_t *md, mde_cookie_t node, const char *name,
                    mde_cookie_t *out);
int md_get_prop_val(md_t *md, mde_cookie_t node, const char *name,
                    uint64_t *out);
int md_get_prop_str(md_t *md, mde_cookie_t node, const char *name,
                    char **out);
int md_get_prop_data(md_t *md, mde_cookie_t node, const char *name,
                     uint8_t **out, int *lenp);
/* The name of a node, NULL for a bad cookie. */
const char *md_node_name(md_t *md, mde_cookie_t node);

/* Builders: a new empty MD, a new node (its cookie), properties. */
md_t *md_new_md(void);
mde_cookie_t md_new_node(md_t *md, const char *name);
int md_add_val_property(md_t *md, mde_cookie_t node, const char *name,
                        uint64_t val);
int md_add_str_property(md_t *md, mde_cookie_t node, const char *name,
                        const char *str);
int md_add_data_property(md_t *md, mde_cookie_t node, const char *name,
                         const void *data, int len);
int md_add_arc_property(md_t *md, mde_cookie_t node, const char *name,
                        mde_cookie_t target);

/*
 * Editing. A node's build index is the number it got when it was made or
 * scanned (0, 1, ... in that order); it stays when other nodes are
 * deleted, while cookies are positions and move.
 */
/* A new independent copy of md (md_fini frees it), NULL for NULL. */
md_t *md_clone(md_t *md);
/* The first node named name, MDE_INVAL_ELEM_COOKIE when there is none. */
mde_cookie_t md_find_node(md_t *md, const char *name);
/* Removes node at once, with every arc that leads to it; later cookies
 * move down by one. 0, or -1 for a bad cookie. */
int md_delete_node(md_t *md, mde_cookie_t node);
/* Marks node for the next md_scour. 0, or -1 for a bad cookie. */
int md_mark_node_deleted(md_t *md, mde_cookie_t node);
/* Removes the marked nodes, then every node whose arcs named back all lead
 * to removed nodes (back MDE_INVAL_STR_COOKIE: none such), and every arc
 * to a removed node. The number of nodes removed, -1 for a NULL md. */
int md_scour(md_t *md, mde_str_cookie_t back);
/* Appends a copy of every node of src to dst, arcs kept among the copies.
 * The build index in dst of the copy of src's node 0 (the copy of src's
 * node c has that index + c), or -1. */
int md_add(md_t *dst, md_t *src);
/* Collects into list (room for md_node_count entries, may be NULL) every
 * node whose name token is name, in order; the number found, -1 for a
 * NULL md. */
int md_scan_nodes(md_t *md, mde_str_cookie_t name, mde_cookie_t *list);
/* The node with that build index, MDE_INVAL_ELEM_COOKIE when none. */
mde_cookie_t md_find_node_index(md_t *md, uint64_t build_index);
/* A new node named name below parent: an arc fwd from parent to it and an
 * arc back from it to parent. Its cookie, or MDE_INVAL_ELEM_COOKIE. */
mde_cookie_t md_link_new_node(md_t *md, const char *name, mde_cookie_t parent,
                              const char *fwd, const char *back);
/* Sets node's value property name to val. 0, or -1 when the node has no
 * value property of that name. */
int md_update_value_property(md_t *md, mde_cookie_t node, const char *name,
                             uint64_t val);

#ifdef __cplusplus
}
#endif
#endif
