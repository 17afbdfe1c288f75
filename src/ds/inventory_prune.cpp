/*
 * The guest's share of the inventory. The inventory comes from the
 * service processor, so every fault in it is skipped with a warning
 * rather than ending the daemon.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "inventory_internal.h"
#include "util.h"

/* The configuration handle in a component's path ("/@400/..."): the hex
 * digits after the first two characters; false when there are none. */
static bool path_cfg_handle(const char *path, uint64_t *handle)
{
    if (strlen(path) < 3 || !isxdigit((unsigned char)path[2]))
        return false;
    *handle = strtoull(path + 2, NULL, 16);
    return true;
}

static bool bound_to(const tarn_t *tarnp, uint64_t handle)
{
    for (const bound_iodevice_t *b = tarnp->bound.iodevices; b != NULL; b = b->next)
        if (b->phys_iodev != NULL && b->phys_iodev->cfg_handle == handle)
            return true;
    return false;
}

/* Marks in a walk: kept, and reached by the walk under way. */
enum { UNMARKED = 0, KEPT = 1, WALKED = 2 };

/* The parent of node over its "back" arc; false when it has none. */
static bool parent_of(md_t *md, mde_cookie_t node, size_t count, mde_cookie_t *parent)
{
    return md_get_prop_arc(md, node, "back", parent) == 0 && *parent < count;
}

/* Marks node and its ancestors over "back" arcs. The walk ends at a node
 * already marked, so arcs that loop end it too; a node without a parent
 * (other than the root) leaves the marks as they were. */
static void mark_pruned_pri_node(md_t *md, mde_cookie_t node, std::vector<char> &marks)
{
    bool reached = true;
    mde_cookie_t n = node, parent;
    while (marks[n] == UNMARKED) {
        marks[n] = WALKED;
        if (!parent_of(md, n, marks.size(), &parent)) {
            warning("Missing parent of pciexrc/niu node");
            reached = false;
            break;
        }
        n = parent;
    }
    for (n = node; marks[n] == WALKED;) {
        marks[n] = reached ? KEPT : UNMARKED;
        if (!parent_of(md, n, marks.size(), &parent))
            break;
        n = parent;
    }
}

static bool is_kept_kind(md_t *md, mde_cookie_t node)
{
    char *kind = NULL;
    return md_get_prop_str(md, node, "topo-hc-name", &kind) == 0 && kind != NULL &&
           (strcmp(kind, "pciexrc") == 0 || strcmp(kind, "niu") == 0);
}

md_t *gen_pruned_pri(md_t *src, tarn_t *tarnp)
{
    md_t *md = md_clone(src);
    if (md == NULL)
        return NULL;
    int count = md_node_count(md);
    mde_cookie_t root = md_root_node(md);
    if (count <= 0 || root == MDE_INVAL_ELEM_COOKIE)
        return md;
    std::vector<char> marks((size_t)count, 0);
    marks[root] = KEPT;

    std::vector<mde_cookie_t> comps((size_t)count);
    mde_str_cookie_t comp_name = md_find_name(md, "component");
    mde_str_cookie_t fwd = md_find_name(md, "fwd");
    int n = comp_name == MDE_INVAL_STR_COOKIE || fwd == MDE_INVAL_STR_COOKIE
                ? 0
                : md_scan_dag(md, root, comp_name, fwd, comps.data());
    for (int i = 0; i < n; i++) {
        if (!is_kept_kind(md, comps[i]))
            continue;
        char *path = NULL;
        uint64_t handle;
        if (md_get_prop_str(md, comps[i], "path", &path) != 0 || path == NULL) {
            warning("Missing path property in pciexrc or niu node");
            continue;
        }
        if (!path_cfg_handle(path, &handle)) {
            warning("Malformed path property in pciexrc or niu node");
            continue;
        }
        if (bound_to(tarnp, handle))
            mark_pruned_pri_node(md, comps[i], marks);
    }

    for (int c = 0; c < count; c++)
        if (marks[(size_t)c] != KEPT)
            md_mark_node_deleted(md, (mde_cookie_t)c);
    md_scour(md, md_find_name(md, "back"));
    return md;
}
