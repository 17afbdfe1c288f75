/*
 * Editing MDs: copies, lookups, deletion and linking. Every cookie and
 * index a caller passes is checked; a bad one gives the error result and
 * changes nothing.
 */
#include <string.h>

#include <vector>

#include "host_md.h"

namespace {

/* Removes the nodes whose gone[] is set, drops every arc that led to one
 * and renumbers the others. */
void remove_nodes(md_t *md, const std::vector<bool> &gone)
{
    std::vector<uint64_t> to(md->nodes.size());
    std::vector<md_node> kept;
    for (size_t i = 0; i < md->nodes.size(); i++) {
        to[i] = kept.size();
        if (!gone[i])
            kept.push_back(std::move(md->nodes[i]));
    }
    for (md_node &n : kept) {
        std::vector<md_prop> props;
        for (md_prop &p : n.props) {
            if (p.type == P_ARC) {
                if (gone[p.val])
                    continue;
                p.val = to[p.val];
            }
            props.push_back(std::move(p));
        }
        n.props.swap(props);
    }
    md->nodes.swap(kept);
}

/* Whether node has at least one arc named back and all of them lead to
 * nodes in gone. */
bool orphaned(const md_node &n, mde_str_cookie_t back, const std::vector<bool> &gone)
{
    bool any = false;
    for (const md_prop &p : n.props)
        if (p.type == P_ARC && p.name == back) {
            if (!gone[p.val])
                return false;
            any = true;
        }
    return any;
}

} // namespace

extern "C" {

md_t *md_clone(md_t *md)
{
    return md != NULL ? new md_t(*md) : NULL;
}

mde_cookie_t md_find_node(md_t *md, const char *name)
{
    mde_str_cookie_t tok = md_find_name(md, name);
    if (tok == MDE_INVAL_STR_COOKIE)
        return MDE_INVAL_ELEM_COOKIE;
    for (size_t i = 0; i < md->nodes.size(); i++)
        if (md->nodes[i].name == tok)
            return i;
    return MDE_INVAL_ELEM_COOKIE;
}

int md_delete_node(md_t *md, mde_cookie_t node)
{
    if (md == NULL || !md->valid(node))
        return -1;
    std::vector<bool> gone(md->nodes.size(), false);
    gone[node] = true;
    remove_nodes(md, gone);
    return 0;
}

int md_mark_node_deleted(md_t *md, mde_cookie_t node)
{
    if (md == NULL || !md->valid(node))
        return -1;
    md->nodes[node].deleted = true;
    return 0;
}

int md_scour(md_t *md, mde_str_cookie_t back)
{
    if (md == NULL)
        return -1;
    std::vector<bool> gone(md->nodes.size(), false);
    size_t n = 0;
    for (size_t i = 0; i < md->nodes.size(); i++)
        if (md->nodes[i].deleted) {
            gone[i] = true;
            n++;
        }
    /* A node whose every parent goes goes too; each round removes at least
     * one more node or ends, so cycles of back arcs end as well. */
    for (bool more = back != MDE_INVAL_STR_COOKIE && n > 0; more;) {
        more = false;
        for (size_t i = 0; i < md->nodes.size(); i++)
            if (!gone[i] && orphaned(md->nodes[i], back, gone)) {
                gone[i] = true;
                n++;
                more = true;
            }
    }
    remove_nodes(md, gone);
    return (int)n;
}

int md_add(md_t *dst, md_t *src)
{
    if (dst == NULL || src == NULL ||
        src->nodes.size() > MD_MAX_NODES - dst->nodes.size() || dst->next_build > INT32_MAX)
        return -1;
    /* A copy of src first: dst may be src itself. */
    md_t from(*src);
    uint64_t first = dst->nodes.size();
    int first_build = (int)dst->next_build;
    for (md_node n : from.nodes) {
        n.name = dst->intern(from.names[n.name]);
        n.build = dst->next_build++;
        n.deleted = false;
        for (md_prop &p : n.props) {
            p.name = dst->intern(from.names[p.name]);
            if (p.type == P_ARC)
                p.val += first;
        }
        dst->nodes.push_back(std::move(n));
    }
    return first_build;
}

int md_scan_nodes(md_t *md, mde_str_cookie_t name, mde_cookie_t *list)
{
    if (md == NULL)
        return -1;
    int found = 0;
    for (size_t i = 0; i < md->nodes.size(); i++)
        if (md->nodes[i].name == name) {
            if (list != NULL)
                list[found] = i;
            found++;
        }
    return found;
}

mde_cookie_t md_find_node_index(md_t *md, uint64_t build_index)
{
    if (md == NULL)
        return MDE_INVAL_ELEM_COOKIE;
    for (size_t i = 0; i < md->nodes.size(); i++)
        if (md->nodes[i].build == build_index)
            return i;
    return MDE_INVAL_ELEM_COOKIE;
}

mde_cookie_t md_link_new_node(md_t *md, const char *name, mde_cookie_t parent, const char *fwd,
                              const char *back)
{
    if (md == NULL || !md->valid(parent) || fwd == NULL || back == NULL || fwd[0] == '\0' ||
        back[0] == '\0' || strlen(fwd) > MD_MAX_NAME || strlen(back) > MD_MAX_NAME ||
        md->nodes[parent].props.size() >= MD_MAX_PROPS)
        return MDE_INVAL_ELEM_COOKIE;
    mde_cookie_t node = md_new_node(md, name);
    if (node == MDE_INVAL_ELEM_COOKIE)
        return node;
    md_add_arc_property(md, parent, fwd, node);
    md_add_arc_property(md, node, back, parent);
    return node;
}

int md_update_value_property(md_t *md, mde_cookie_t node, const char *name, uint64_t val)
{
    const md_prop *p = md != NULL ? md->prop(node, name, P_VAL) : NULL;
    if (p == NULL)
        return -1;
    const_cast<md_prop *>(p)->val = val;
    return 0;
}

} /* extern "C" */
