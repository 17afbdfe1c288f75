/*
 * Reads a model file (format in model.h) into a sim_model.
 */
#include "model_data.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace {

// Owning handles for the libxml2 objects of sim_model_parse, so each of its early returns releases
// them. xmlFreeDoc also frees the nodes, which is why strings are copied out of the tree and no
// xmlNode pointer is kept in the model.
struct doc_free {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
// A separate deleter is needed because freeing a parser context does not free the document it
// produced.
struct ctxt_free {
    void operator()(xmlParserCtxt *c) const { xmlFreeParserCtxt(c); }
};

// For an element with a declared prefix this is the local name alone, so elements are matched
// without regard to their namespace.
std::string node_name(const xmlNode *n)
{
    return reinterpret_cast<const char *>(n->name);
}

bool fail(std::string &err, const xmlNode *n, const std::string &what)
{
    err = "line " + std::to_string(n ? xmlGetLineNo(n) : 0) + ": " + what;
    return false;
}

/* The attributes of an element in file order; false for a prefixed one. */
bool read_attrs(const xmlNode *n, std::vector<sim_attr> &out, std::string &err)
{
    // libxml2 keeps xmlns declarations in a list of their own, so they are neither rejected here
    // nor stored as attributes.
    for (const xmlAttr *a = n->properties; a; a = a->next) {
        std::string name = reinterpret_cast<const char *>(a->name);
        if (a->ns)
            return fail(err, n, "attribute \"" + name + "\" of <" + node_name(n) +
                                    "> has a namespace prefix");
        // The content comes back as an allocated string that the caller owns, hence the copy into
        // out and the xmlFree.
        xmlChar *v = xmlNodeGetContent(reinterpret_cast<const xmlNode *>(a));
        out.push_back({name, v ? reinterpret_cast<const char *>(v) : ""});
        xmlFree(v);
    }
    return true;
}

// Reads an element that consists of attributes alone. Attribute names are not checked here, so a
// new one needs no change to the loader; reply_generic prints whatever was stored.
bool read_res(const xmlNode *n, sim_res &r, std::string &err)
{
    if (!read_attrs(n, r.attrs, err))
        return false;
    // Text and comments between the tags are passed over; only a nested element is an error.
    for (const xmlNode *c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            return fail(err, c, "<" + node_name(n) + "> takes no child elements");
    return true;
}

// Sorts the children of <pool> into the model's lists by element name, keeping file order within
// each list. Several <pool> elements add to the same lists.
bool read_pool(const xmlNode *pool, sim_model &m, std::string &err)
{
    for (const xmlNode *c = pool->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        std::string name = node_name(c);
        std::vector<sim_res> *dest = name == "strand"   ? &m.strands
                                     : name == "mblock" ? &m.pool_mblocks
                                     : name == "crypto" ? &m.pool_cryptos
                                     : name == "iobus"  ? &m.pool_iobuses
                                                        : nullptr;
        if (!dest)
            return fail(err, c, "unknown element <" + name + "> in <pool>");
        // The entry is appended first and filled in place, so a failure leaves a partly read one
        // behind. The model is meant for use only after sim_model_parse returned true.
        dest->emplace_back();
        if (!read_res(c, dest->back(), err))
            return false;
    }
    return true;
}

// Names a <domain> may carry besides name and state. Listing one here only makes the loader accept
// and store it; constraints_tarn_info and bindings choose by name what they print, so a new entry
// shows up in a reply only when added there too.
const char *const domain_attrs[] = {
    "failure-policy", "master", "uuid", "extended-mapin-space", "threading",
    "wcore", "cpu-arch", "shutdown-group", "Address", "hostid",
};

// Handles the attributes before the children, because the children need both results: the name for
// error texts and the state for the check on bound resources.
bool read_domain(const xmlNode *n, sim_domain &d, std::string &err)
{
    std::vector<sim_attr> attrs;
    if (!read_attrs(n, attrs, err))
        return false;
    // Records that the attribute was present, so name="" is accepted while a missing name is an
    // error.
    bool named = false;
    for (const sim_attr &a : attrs) {
        if (a.name == "name") {
            d.name = a.value;
            named = true;
        } else if (a.name == "state") {
            d.state = a.value;
            // Keeps an absent state apart from an empty one; sim_domain_bound and
            // reply_list_domain both depend on the difference.
            d.has_state = true;
        } else {
            bool known = false;
            for (const char *k : domain_attrs)
                known = known || a.name == k;
            if (!known)
                return fail(err, n, "unknown attribute \"" + a.name + "\" of <domain>");
            d.attrs.push_back(a);
        }
    }
    if (!named)
        return fail(err, n, "<domain> without a name");

    for (const xmlNode *c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        std::string name = node_name(c);
        // An element allowed once per domain sets both pointers: one is where it is stored, seen
        // is the flag that catches a repeat. For other names they stay null and the element goes
        // to a list below.
        sim_res *one = nullptr;
        bool *seen = nullptr;
        if (name == "cpu") {
            one = &d.cpu;
            seen = &d.has_cpu;
        } else if (name == "memory") {
            one = &d.memory;
            seen = &d.has_memory;
        } else if (name == "mau") {
            one = &d.mau;
            seen = &d.has_mau;
        }
        if (one) {
            if (*seen)
                return fail(err, c, "second <" + name + "> in domain \"" + d.name + "\"");
            *seen = true;
            if (!read_res(c, *one, err))
                return false;
            continue;
        }
        std::vector<sim_res> *dest = name == "vcpu"      ? &d.vcpus
                                     : name == "mblock"  ? &d.mblocks
                                     : name == "crypto"  ? &d.cryptos
                                     : name == "iobus"   ? &d.iobuses
                                     : name == "vds"     ? &d.vdses
                                     : name == "volume"  ? &d.volumes
                                     : name == "vdisk"   ? &d.vdisks
                                     : name == "vsw"     ? &d.vsws
                                     : name == "vnet"    ? &d.vnets
                                     : name == "var"     ? &d.vars
                                     : name == "vcc"     ? &d.vccs
                                     : name == "console" ? &d.consoles
                                     : name == "policy"  ? &d.policies
                                                         : nullptr;
        if (!dest)
            return fail(err, c, "unknown element <" + name + "> in <domain>");
        // An inactive domain may state what it asks for (cpu, memory, mau) but may not hold actual
        // vcpu, mblock or crypto entries. With state="inactive" a <vcpu> fails here, while an
        // <iobus> or <vdisk> is accepted.
        if (!sim_domain_bound(d) &&
            (dest == &d.vcpus || dest == &d.mblocks || dest == &d.cryptos))
            return fail(err, c, "<" + name + "> in domain \"" + d.name +
                                    "\", which is not bound");
        dest->emplace_back();
        if (!read_res(c, dest->back(), err))
            return false;
    }
    return true;
}

// Maps (service, volume) to (disk, domain) for vds_binding. A vdisk "d0" of domain "g" with
// service_name="s" and vol_name="v" is entered as ("s", "v") -> ("d0", "g"). Disks lacking either
// key attribute are left out; a missing vdisk_name becomes an empty string.
void index_volume_users(sim_model &m)
{
    for (const sim_domain &d : m.domains)
        for (const sim_res &disk : d.vdisks) {
            const std::string *service = sim_res_attr(disk, "service_name");
            const std::string *vol = sim_res_attr(disk, "vol_name");
            const std::string *name = sim_res_attr(disk, "vdisk_name");
            if (service && vol)
                m.volume_users.emplace(std::make_pair(*service, *vol),
                                       std::make_pair(name ? *name : "", d.name));
        }
}

} // namespace

// Only the exact text "inactive" makes a domain unbound; a missing state or any other value counts
// as bound.
bool sim_domain_bound(const sim_domain &d)
{
    return !(d.has_state && d.state == "inactive");
}

// Null means the attribute is absent, as opposed to present but empty. The pointer leads into
// r.attrs and is valid only while that list is unchanged.
const std::string *sim_res_attr(const sim_res &r, const char *name)
{
    for (const sim_attr &a : r.attrs)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

// Adds to m without clearing it, so the caller should pass a fresh model. On failure err holds the
// whole message, including the path, and m may be partly filled.
bool sim_model_parse(const std::string &path, sim_model &m, std::string &err)
{
    std::string why;
    std::unique_ptr<xmlParserCtxt, ctxt_free> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        err = "model file \"" + path + "\": out of memory";
        return false;
    }
    // No network, no entity expansion, no DTD loading: a model is plain data.
    std::unique_ptr<xmlDoc, doc_free> doc(xmlCtxtReadFile(
        ctxt.get(), path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        // Parser messages end in a newline, which is trimmed so that err stays on one line.
        // Without a recorded error the line is given as 0.
        const xmlError *e = xmlCtxtGetLastError(ctxt.get());
        why = e && e->message ? e->message : "cannot be read\n";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        err = "model file \"" + path + "\": line " + std::to_string(e ? e->line : 0) + ": " + why;
        return false;
    }
    const xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root || node_name(root) != "tgrd_model") {
        err = "model file \"" + path + "\": the root element is not <tgrd_model>";
        return false;
    }
    // version is the one attribute accepted on the root, and it is optional; without it m.version
    // is left as it was.
    for (const xmlAttr *a = root->properties; a; a = a->next) {
        if (a->ns || std::string(reinterpret_cast<const char *>(a->name)) != "version") {
            err = "model file \"" + path + "\": unknown attribute \"" +
                  reinterpret_cast<const char *>(a->name) + "\" of <tgrd_model>";
            return false;
        }
        xmlChar *v = xmlNodeGetContent(reinterpret_cast<const xmlNode *>(a));
        m.version = v ? reinterpret_cast<const char *>(v) : "";
        xmlFree(v);
    }
    bool ok = true;
    // Stops at the first element that fails, so why describes the earliest error in the file.
    for (const xmlNode *c = root->children; c && ok; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        std::string name = node_name(c);
        if (name == "pool") {
            ok = read_pool(c, m, why);
        } else if (name == "spconfig") {
            m.spconfigs.emplace_back();
            ok = read_res(c, m.spconfigs.back(), why);
        } else if (name == "domain") {
            m.domains.emplace_back();
            ok = read_domain(c, m.domains.back(), why);
        } else {
            ok = fail(why, c, "unknown element <" + name + "> in <tgrd_model>");
        }
    }
    if (!ok) {
        err = "model file \"" + path + "\": " + why;
        return false;
    }
    // Done after the loop so that the index covers the disks of all domains, wherever they stand
    // in the file.
    index_volume_users(m);
    return true;
}
