#ifndef DSHOST_HOST_MD_H
#define DSHOST_HOST_MD_H
/* The host's MD records, shared by its reading, writing and editing
 * units. A node's cookie is its position; its build index is the number
 * it got when it was made (or scanned) and keeps through deletions. */
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "tgrd_md.h"

enum { P_VAL = 1, P_STR = 2, P_DATA = 3, P_ARC = 4 };

struct md_prop {
    uint8_t type;
    uint32_t name;
    uint64_t val;           /* value or arc target */
    std::string bytes;      /* string or data */
};

struct md_node {
    uint32_t name;
    uint64_t build;
    bool deleted;           /* marked for md_scour */
    std::vector<md_prop> props;
};

struct md {
    std::vector<std::string> names;
    std::unordered_map<std::string, uint32_t> index;
    std::vector<md_node> nodes;
    uint64_t next_build = 0;

    uint32_t intern(const std::string &s)
    {
        auto it = index.find(s);
        if (it != index.end())
            return it->second;
        names.push_back(s);
        index[s] = (uint32_t)(names.size() - 1);
        return (uint32_t)(names.size() - 1);
    }
    const md_prop *prop(mde_cookie_t node, const char *name, uint8_t type) const
    {
        if (node >= nodes.size() || name == NULL)
            return NULL;
        auto it = index.find(name);
        if (it == index.end())
            return NULL;
        for (const md_prop &p : nodes[node].props)
            if (p.name == it->second && p.type == type)
                return &p;
        return NULL;
    }
    bool valid(mde_cookie_t node) const { return node < nodes.size(); }
};

/* Names and properties are refused beyond what the serialised form holds. */
const size_t MD_MAX_NAME = 0xffff;
const size_t MD_MAX_PROPS = 0xffff;
const size_t MD_MAX_NODES = 0xffffffffu;

#endif
