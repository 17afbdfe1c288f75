/*
 * Stand-ins for what the daemon does around an import and a version 3
 * synchronisation: making the bootset store anew, sending a stored
 * bootset to the service processor through the store plug-in's own
 * routines, the database of a configuration that has none, the document
 * a database MD holds, and the guest a hypervisor MD places at an address.
 * Journalled as host_daemon.cpp says: bootset_init, bootset_download
 * "NAME" DEGRADED (a non-zero answer is its result, nothing is sent) and
 * database_create (a non-zero answer: NULL).
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "host_internal.h"
#include "host_save.h"
#include "util.h"

namespace {

typedef int (*bracket_fn)(int, const char *, uint16_t, uint32_t, uint64_t, int, response_t *);
typedef int (*download_fn)(void *, uint16_t, uint32_t, uint64_t, response_t *);

struct stored_md {
    std::vector<uint8_t> bytes;
    host_md_place place;
};

/* The MDs of a bootset in the order a save sends them: the guests by
 * name, the hypervisor MD, the PRI, the database MD. */
std::vector<stored_md> bootset_mds(const std::string &name, int degraded)
{
    uint64_t ts;
    std::vector<std::string> items, order;
    std::vector<stored_md> mds;
    if (!host_bootset_items(name, degraded, &ts, &items))
        return mds;
    for (const std::string &i : items)
        if (i.compare(0, 6, "guest.") == 0)
            order.push_back(i);
    for (const char *i : {"hv-md", "pri", "db-md"})
        order.push_back(i);
    for (const std::string &i : order) {
        stored_md m;
        if (host_bootset_md(name, degraded, i, &m.bytes, &m.place))
            mds.push_back(m);
    }
    return mds;
}

} // namespace

extern "C" {

void bootset_init(void)
{
    host_daemon_called("bootset_init", {});
    if (brix.bootset_dir == NULL)
        return;
    struct stat st;
    if (lstat(brix.bootset_dir, &st) == 0)
        host_remove_tree(brix.bootset_dir);
    if (mkdir(brix.bootset_dir, 0755) != 0)
        warning("host: bootset_init: cannot make %s", brix.bootset_dir);
}

/* As the daemon does: BEGIN, a TRANSFER per MD, END, each through the
 * plug-in's exported routine, stopping at the first failure. */
int bootset_download(const char *name, int degraded, response_t *resp)
{
    if (long a =
            host_daemon_called("bootset_download", {host_arg_text(name), host_arg_num(degraded)}))
        return (int)a;
    bracket_fn bracket = (bracket_fn)dshost_find_routine("bracket_transfer");
    download_fn download = (download_fn)dshost_find_routine("download_md");
    uint64_t ts;
    std::vector<std::string> items;
    if (bracket == NULL || download == NULL || name == NULL ||
        !host_bootset_items(name, degraded, &ts, &items))
        return -1;
    std::vector<stored_md> mds = bootset_mds(name, degraded);
    uint32_t total = 0;
    for (const stored_md &m : mds)
        total += (uint32_t)m.bytes.size();
    if (bracket(1, name, (uint16_t)mds.size(), total, ts, degraded, resp) != 0)
        return -1;
    for (stored_md &m : mds)
        if (download(m.bytes.data(), (uint16_t)m.place.type, (uint32_t)m.bytes.size(), m.place.pa,
                     resp) != 0)
            return -1;
    return bracket(2, name, (uint16_t)mds.size(), 0, 0, degraded, resp);
}

struct _xmlDoc *database_create(void)
{
    if (host_daemon_called("database_create", {}) != 0)
        return NULL;
    return host_database_doc();
}

/* The document in the data property "xml" of the MD's "database" node,
 * as wrap_database makes it. */
struct _xmlDoc *unwrap_database(void *md, int size)
{
    if (md == NULL || size <= 0)
        return NULL;
    md_t *m = md_scan_bin(md, (size_t)size);
    if (m == NULL)
        return NULL;
    xmlDocPtr doc = NULL;
    mde_cookie_t node = md_find_node(m, "database");
    uint8_t *text;
    int len;
    if (node != MDE_INVAL_ELEM_COOKIE && md_get_prop_data(m, node, "xml", &text, &len) == 0)
        doc = xmlReadMemory((const char *)text, len, "database.xml", NULL, XML_PARSE_NONET);
    md_fini(m);
    return doc;
}

const char *mdpa_to_name(md_t *hvmd, mde_cookie_t *guests, int n, uint64_t pa)
{
    for (int i = 0; hvmd != NULL && guests != NULL && i < n; i++) {
        uint64_t at;
        char *name;
        if (md_get_prop_val(hvmd, guests[i], "mdpa", &at) == 0 && at == pa &&
            md_get_prop_str(hvmd, guests[i], "name", &name) == 0)
            return name;
    }
    return NULL;
}

} /* extern "C" */
