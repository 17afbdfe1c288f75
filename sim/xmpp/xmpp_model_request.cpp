// Decoding the client's request documents into commands for the model.
#include "xmpp_model.h"

#include <libxml/parser.h>

#include <cstring>
#include <memory>

namespace {

// Deleter that lets a unique_ptr own the parsed tree, so xmpp_decode_request frees it on its early
// returns as well as at its end.
struct doc_free {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};

// Compares the local name alone: libxml2 keeps a declared prefix apart from it, so Section and
// ovf:Section both match. A null node gives false, which lets the caller pass the root of a failed
// parse.
bool is(const xmlNode *n, const char *name)
{
    return n != nullptr && n->type == XML_ELEMENT_NODE && strcmp((const char *)n->name, name) == 0;
}

// First direct child of that name, or null. A null parent also gives null, so lookups can be
// nested without a check between them, as for data and Envelope below.
const xmlNode *child(const xmlNode *parent, const char *name)
{
    for (const xmlNode *c = parent != nullptr ? parent->children : nullptr; c != nullptr; c = c->next)
        if (is(c, name))
            return c;
    return nullptr;
}

// Joins the text of the node and its descendants. libxml2 returns a copy that the caller must
// free, hence the std::string taken before xmlFree.
std::string text_of(const xmlNode *n)
{
    xmlChar *t = xmlNodeGetContent(n);
    std::string s = t != nullptr ? (const char *)t : "";
    xmlFree(t);
    return s;
}

// An absent attribute and an empty one both come back as "".
std::string attr(const xmlNode *n, const char *name)
{
    xmlChar *v = xmlGetProp(n, (const xmlChar *)name);
    std::string s = v != nullptr ? (const char *)v : "";
    xmlFree(v);
    return s;
}

// Turns <GenericProperty key="a">1</GenericProperty> into the attribute a=1 and <b>2</b> into b=2.
// Repeated names are kept as separate entries in document order. Without an Item the result has an
// empty kind and no attributes, but the callers still append it.
xmpp_section read_section(const xmlNode *section)
{
    xmpp_section out;
    const xmlNode *item = child(section, "Item");
    for (const xmlNode *c = item != nullptr ? item->children : nullptr; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        std::string name = (const char *)c->name;
        if (name == "OtherResourceType")
            out.kind = text_of(c);
        else if (name == "GenericProperty")
            out.res.attrs.push_back({attr(c, "key"), text_of(c)});
        else
            out.res.attrs.push_back({name, text_of(c)});
    }
    return out;
}

void read_sections(const xmlNode *parent, xmpp_command &cmd)
{
    for (const xmlNode *s = parent->children; s != nullptr; s = s->next)
        if (is(s, "Section"))
            cmd.sections.push_back(read_section(s));
}

} // namespace

bool xmpp_decode_request(const std::string &text, std::vector<xmpp_command> &out)
{
    // Cleared before the first check, so a false return leaves no commands of an earlier request
    // behind.
    out.clear();
    // 64 MiB at most, which also keeps the cast of the size to int below lossless.
    if (text.size() > 64 * 1024 * 1024)
        return false;
    std::unique_ptr<xmlDoc, doc_free> doc(
        xmlReadMemory(text.data(), (int)text.size(), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    const xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!is(root, "TGR_interface"))
        return false;
    for (const xmlNode *c = root->children; c != nullptr; c = c->next) {
        if (!is(c, "cmd"))
            continue;
        xmpp_command cmd;
        const xmlNode *action = child(c, "action");
        if (action != nullptr)
            cmd.action = text_of(action);
        // A missing data or Envelope leaves env null; the command is then kept with its action and
        // no sections.
        const xmlNode *env = child(child(c, "data"), "Envelope");
        for (const xmlNode *e = env != nullptr ? env->children : nullptr; e != nullptr; e = e->next) {
            if (is(e, "Section")) {
                cmd.sections.push_back(read_section(e));
            } else if (is(e, "Content") && cmd.domain.empty()) {
                // The id in the envelope namespace wins; the fallback takes an id attribute
                // without regard to its namespace. As this branch needs an empty domain, the first
                // Content with a non-empty id names the domain and later ones add only their
                // sections.
                xmlChar *id = xmlGetNsProp(e, (const xmlChar *)"id", (const xmlChar *)"./schemas/envelope");
                if (id == nullptr)
                    id = xmlGetProp(e, (const xmlChar *)"id");
                cmd.domain = id != nullptr ? (const char *)id : "";
                xmlFree(id);
                read_sections(e, cmd);
            } else if (is(e, "Content")) {
                // A migration names its target in a second Content.
                read_sections(e, cmd);
            }
        }
        out.push_back(cmd);
    }
    return true;
}

std::string xmpp_command_text(const xmpp_command &c)
{
    std::string s = (c.action.empty() ? "-" : c.action) + " " + (c.domain.empty() ? "-" : c.domain);
    for (const xmpp_section &sec : c.sections) {
        s += " " + (sec.kind.empty() ? "-" : sec.kind);
        for (const sim_attr &a : sec.res.attrs)
            s += " " + a.name + "=" + (a.name == "password" ? "*" : a.value);
    }
    return s;
}
