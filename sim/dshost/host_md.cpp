/*
 * The machine-description library in the host's own serialised form
 * (big-endian):
 *   "TMD" 0x01, node count u32, then per node:
 *     name length u16, name, property count u16, then per property:
 *       type u8 (1 value, 2 string, 3 data, 4 arc), name length u16, name,
 *       value u64 | length u32 + bytes | length u32 + bytes | node u32
 * Names and strings hold no NUL. Scanning checks every length against
 * what is left and every arc against the node count.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_md.h"
#include "host_pri.h"

namespace {

// Turns a byte buffer into an in-memory md graph and back, and builds and queries such graphs.
// md_scan_bin reads through a bounds-checked cursor and md_gen_bin writes the same layout with
// put, so a change to one needs the same change in the other. Nodes are addressed by position and
// names by their index in md->names, which makes name comparisons integer comparisons. Scanning
// and md_add_arc_property both refuse an arc to a node that does not exist, and md_scan_dag relies
// on this when it indexes by arc target.
const uint8_t MAGIC[4] = { 'T', 'M', 'D', 1 };
/* The smallest node: name length, one name byte, property count. */
const size_t MIN_NODE = 5;

// A cursor whose failure sticks: once ok is false every take fails and get gives 0, so a caller
// can read several fields and test ok afterwards.
struct reader {
    const uint8_t *p;
    size_t left;
    bool ok = true;

    // On success *out points into the input buffer itself; nothing is copied, so callers copy what
    // they keep.
    bool take(size_t n, const uint8_t **out)
    {
        if (!ok || left < n)
            return ok = false;
        *out = p;
        p += n;
        left -= n;
        return true;
    }
    // Big-endian, at most 8 bytes: 01 02 gives 1, then 1 << 8 | 2 = 258. A 0 may also mean
    // failure; only ok tells them apart.
    uint64_t get(size_t n)
    {
        const uint8_t *q;
        if (!take(n, &q))
            return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; i++)
            v = (v << 8) | q[i];
        return v;
    }
    // An embedded NUL is refused because names and strings are later handed out as C strings. A
    // length that could not be read arrives as 0, which a name refuses as well.
    bool text(size_t n, std::string *out, bool allow_empty)
    {
        const uint8_t *q;
        if ((n == 0 && !allow_empty) || !take(n, &q))
            return ok = false;
        if (memchr(q, 0, n) != NULL)
            return ok = false;
        out->assign((const char *)q, n);
        return true;
    }
};

// Appends the low n bytes of v, highest first: put(b, 258, 2) adds 01 02. Higher bits are dropped,
// so v must fit in n bytes.
void put(std::vector<uint8_t> &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}

} // namespace

extern "C" {

md_t *md_scan_bin(const void *buf, size_t len)
{
    if (buf == NULL)
        return NULL;
    reader r{(const uint8_t *)buf, len};
    const uint8_t *m;
    if (!r.take(4, &m) || memcmp(m, MAGIC, 4) != 0)
        return NULL;
    uint64_t count = r.get(4);
    /* Cap the count by what the input can hold before allocating. */
    if (!r.ok || count > r.left / MIN_NODE)
        return NULL;
    md_t *md = new md_t();
    // Bounded by the check above: with 12 bytes left, 12 / 5 allows at most 2 nodes.
    md->nodes.reserve((size_t)count);
    for (uint64_t n = 0; n < count && r.ok; n++) {
        md_node node;
        std::string name;
        // The break leaves ok false, so the check after the loop frees the partial md.
        if (!r.text((size_t)r.get(2), &name, false))
            break;
        node.name = md->intern(name);
        node.build = md->next_build++;
        node.deleted = false;
        // Needs no cap: nothing is reserved for it, and the loop stops once the input runs out.
        uint64_t np = r.get(2);
        for (uint64_t i = 0; i < np && r.ok; i++) {
            md_prop p;
            p.type = (uint8_t)r.get(1);
            std::string pname;
            if (!r.text((size_t)r.get(2), &pname, false))
                break;
            p.name = md->intern(pname);
            p.val = 0;
            switch (p.type) {
            case P_VAL:
                p.val = r.get(8);
                break;
            case P_STR:
                r.text((size_t)r.get(4), &p.bytes, true);
                break;
            case P_DATA: {
                uint64_t dl = r.get(4);
                const uint8_t *d;
                if (r.take((size_t)dl, &d))
                    p.bytes.assign((const char *)d, (size_t)dl);
                break;
            }
            // Compared with the declared count, not the nodes read so far, since an arc may lead
            // forward to a later node.
            case P_ARC:
                p.val = r.get(4);
                if (p.val >= count)
                    r.ok = false;
                break;
            default:
                r.ok = false;
            }
            node.props.push_back(std::move(p));
        }
        md->nodes.push_back(std::move(node));
    }
    // Bytes left over after the last node are refused too, so a buffer must hold exactly one
    // description.
    if (!r.ok || r.left != 0) {
        delete md;
        return NULL;
    }
    return md;
}

// Returns the length and passes a malloc'd buffer to the caller, or gives -1 with *bufp NULL.
// Build indexes and deletion marks are not written: a marked node goes out like the others, and
// scanning the result numbers builds afresh from 0.
int md_gen_bin(md_t *md, void **bufp)
{
    if (bufp != NULL)
        *bufp = NULL;
    if (md == NULL || bufp == NULL || host_md_gen_take_failure())
        return -1;
    std::vector<uint8_t> b(MAGIC, MAGIC + 4);
    put(b, md->nodes.size(), 4);
    for (const md_node &n : md->nodes) {
        const std::string &nn = md->names[n.name];
        put(b, nn.size(), 2);
        b.insert(b.end(), nn.begin(), nn.end());
        put(b, n.props.size(), 2);
        for (const md_prop &p : n.props) {
            const std::string &pn = md->names[p.name];
            put(b, p.type, 1);
            put(b, pn.size(), 2);
            b.insert(b.end(), pn.begin(), pn.end());
            if (p.type == P_VAL) {
                put(b, p.val, 8);
            } else if (p.type == P_ARC) {
                put(b, p.val, 4);
            } else {
                put(b, p.bytes.size(), 4);
                b.insert(b.end(), p.bytes.begin(), p.bytes.end());
            }
        }
    }
    void *out = malloc(b.size());
    if (out == NULL)
        return -1;
    memcpy(out, b.data(), b.size());
    *bufp = out;
    return (int)b.size();
}

void md_fini(md_t *md)
{
    delete md;
}

int md_node_count(md_t *md)
{
    return md != NULL ? (int)md->nodes.size() : 0;
}

mde_cookie_t md_root_node(md_t *md)
{
    return (md != NULL && !md->nodes.empty()) ? 0 : MDE_INVAL_ELEM_COOKIE;
}

// A cookie only shows that the name was interned, as a node or property name; no node need carry
// it.
mde_str_cookie_t md_find_name(md_t *md, const char *name)
{
    if (md == NULL || name == NULL)
        return MDE_INVAL_STR_COOKIE;
    auto it = md->index.find(name);
    return it != md->index.end() ? it->second : MDE_INVAL_STR_COOKIE;
}

// Depth-first from start, which is itself counted if its name matches. With a NULL list it only
// counts, so a caller can size the list first; otherwise list needs room for every match.
int md_scan_dag(md_t *md, mde_cookie_t start, mde_str_cookie_t name,
                mde_str_cookie_t arc, mde_cookie_t *list)
{
    if (md == NULL || start >= md->nodes.size())
        return -1;
    std::vector<bool> seen(md->nodes.size(), false);
    std::vector<mde_cookie_t> stack{start};
    seen[start] = true;
    int found = 0;
    while (!stack.empty()) {
        mde_cookie_t c = stack.back();
        stack.pop_back();
        const md_node &n = md->nodes[c];
        if (n.name == name) {
            if (list != NULL)
                list[found] = c;
            found++;
        }
        /* Push in reverse so arcs are followed in their listed order. */
        for (auto it = n.props.rbegin(); it != n.props.rend(); ++it)
            if (it->type == P_ARC && it->name == arc && !seen[it->val]) {
                // Marked when pushed, not when popped, so a node reached by two paths is listed
                // once and cycles end.
                seen[it->val] = true;
                stack.push_back(it->val);
            }
    }
    return found;
}

// Takes the first property matching both name and type; on -1 *out is left untouched.
int md_get_prop_arc(md_t *md, mde_cookie_t node, const char *name, mde_cookie_t *out)
{
    const md_prop *p = md != NULL ? md->prop(node, name, P_ARC) : NULL;
    if (p == NULL)
        return -1;
    *out = p->val;
    return 0;
}

int md_get_prop_val(md_t *md, mde_cookie_t node, const char *name, uint64_t *out)
{
    const md_prop *p = md != NULL ? md->prop(node, name, P_VAL) : NULL;
    if (p == NULL)
        return -1;
    *out = p->val;
    return 0;
}

// The string stays owned by the md: callers must not free it, and adding properties to the node
// may move it.
int md_get_prop_str(md_t *md, mde_cookie_t node, const char *name, char **out)
{
    const md_prop *p = md != NULL ? md->prop(node, name, P_STR) : NULL;
    if (p == NULL)
        return -1;
    *out = const_cast<char *>(p->bytes.c_str());
    return 0;
}

int md_get_prop_data(md_t *md, mde_cookie_t node, const char *name, uint8_t **out, int *lenp)
{
    const md_prop *p = md != NULL ? md->prop(node, name, P_DATA) : NULL;
    if (p == NULL)
        return -1;
    *out = (uint8_t *)const_cast<char *>(p->bytes.data());
    *lenp = (int)p->bytes.size();
    return 0;
}

// Points into the name table, so interning a new name may invalidate it.
const char *md_node_name(md_t *md, mde_cookie_t node)
{
    if (md == NULL || node >= md->nodes.size())
        return NULL;
    return md->names[md->nodes[node].name].c_str();
}

md_t *md_new_md(void)
{
    return new md_t();
}

// The cookie is the new last position. The name and node limits match the 2-byte and 4-byte fields
// md_gen_bin writes.
mde_cookie_t md_new_node(md_t *md, const char *name)
{
    if (md == NULL || name == NULL || name[0] == '\0' || strlen(name) > MD_MAX_NAME ||
        md->nodes.size() >= MD_MAX_NODES)
        return MDE_INVAL_ELEM_COOKIE;
    md_node n;
    n.name = md->intern(name);
    n.build = md->next_build++;
    n.deleted = false;
    md->nodes.push_back(n);
    return md->nodes.size() - 1;
}

// Fills in p.name, which callers pass as 0. All checks come before intern, so a refused call
// leaves the name table unchanged. A repeated name is appended, and lookups keep finding the
// earlier property of that type.
static int add_prop(md_t *md, mde_cookie_t node, const char *name, md_prop p)
{
    if (md == NULL || node >= md->nodes.size() || name == NULL || name[0] == '\0' ||
        strlen(name) > MD_MAX_NAME || md->nodes[node].props.size() >= MD_MAX_PROPS)
        return -1;
    p.name = md->intern(name);
    md->nodes[node].props.push_back(std::move(p));
    return 0;
}

int md_add_val_property(md_t *md, mde_cookie_t node, const char *name, uint64_t val)
{
    return add_prop(md, node, name, md_prop{P_VAL, 0, val, std::string()});
}

int md_add_str_property(md_t *md, mde_cookie_t node, const char *name, const char *str)
{
    if (str == NULL)
        return -1;
    return add_prop(md, node, name, md_prop{P_STR, 0, 0, std::string(str)});
}

// Empty data is allowed, even with a NULL pointer; the bytes may include NULs.
int md_add_data_property(md_t *md, mde_cookie_t node, const char *name, const void *data, int len)
{
    if (len < 0 || (data == NULL && len > 0))
        return -1;
    std::string bytes;
    if (len > 0)
        bytes.assign((const char *)data, (size_t)len);
    return add_prop(md, node, name, md_prop{P_DATA, 0, 0, bytes});
}

// The target must already exist, so nodes that point at each other are both created before their
// arcs.
int md_add_arc_property(md_t *md, mde_cookie_t node, const char *name, mde_cookie_t target)
{
    if (md == NULL || target >= md->nodes.size())
        return -1;
    return add_prop(md, node, name, md_prop{P_ARC, 0, target, std::string()});
}

} /* extern "C" */
