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

#ifdef __cplusplus
}
#endif
#endif
