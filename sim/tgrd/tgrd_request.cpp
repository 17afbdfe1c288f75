/* Reading request documents and adjusting reply documents (libxml2). */
#include "tgrd_sim.h"

#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>

namespace tgrd {

namespace {
// Parses request and reply documents with libxml2 into plain field structs, and builds or alters
// failure replies. A tree is held by a doc_ptr that frees it when the function returns; the
// xmlNode pointers passed between the helpers borrow from that tree, so results are copied into
// strings before it goes. Malformed input yields an empty doc_ptr, which the callers turn into
// default fields or the unchanged text.
struct doc_free { void operator()(xmlDoc *d) const { xmlFreeDoc(d); } };
using doc_ptr = std::unique_ptr<xmlDoc, doc_free>;

/* No network, no entity expansion, no error output: the document is outside input. */
const int parse_options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Finds the first child element of that local name, whatever its namespace. A null parent gives
// null, so lookups can be nested and a missing level simply ends in null.
xmlNode *child(xmlNode *parent, const char *name)
{
    if (!parent)
        return nullptr;
    for (xmlNode *n = parent->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char *>(n->name), name) == 0)
            return n;
    return nullptr;
}

std::string text_of(xmlNode *n)
{
    // libxml2 returns an allocated copy of all text below the node, which has to be freed here.
    xmlChar *t = xmlNodeGetContent(n);
    std::string s = t ? reinterpret_cast<const char *>(t) : "";
    xmlFree(t);
    return s;
}

/* An attribute by local name, whatever its prefix (ovf:id is read as id). */
bool attr_local(xmlNode *n, const char *name, std::string &out)
{
    for (xmlAttr *a = n ? n->properties : nullptr; a; a = a->next) {
        if (strcmp(reinterpret_cast<const char *>(a->name), name) == 0) {
            xmlChar *v = xmlNodeListGetString(n->doc, a->children, 1);
            out = v ? reinterpret_cast<const char *>(v) : "";
            xmlFree(v);
            return true;
        }
    }
    return false;
}

doc_ptr parse(const std::string &text)
{
    // xmlReadMemory takes its size as an int, so a longer text is refused instead of being mangled
    // by the cast.
    if (text.size() > 0x7fffffff)
        return doc_ptr();
    return doc_ptr(xmlReadMemory(text.data(), int(text.size()), "request.xml", nullptr, parse_options));
}
} // namespace

// Fields keep their defaults when there is no root element. has_user and has_domain tell a present
// but empty value from a missing one. Only the first data element is looked at.
request_fields request_decode(const std::string &text)
{
    request_fields f;
    doc_ptr doc = parse(text);
    xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root)
        return f;
    f.parsed = true;
    f.root = reinterpret_cast<const char *>(root->name);
    attr_local(root, "version", f.root_version);
    xmlNode *cmd = child(root, "cmd");
    if (xmlNode *u = child(cmd, "snmp_user")) {
        f.has_user = true;
        f.user = text_of(u);
    }
    if (xmlNode *a = child(cmd, "action"))
        f.action = text_of(a);
    xmlNode *content = child(child(child(cmd, "data"), "Envelope"), "Content");
    if (content && attr_local(content, "id", f.domain))
        f.has_domain = true;
    return f;
}

// Unlike request_decode, this walks each data element under cmd and adds one name and state pair
// for each whose Content has an id.
reply_fields reply_decode(const std::string &text)
{
    reply_fields f;
    doc_ptr doc = parse(text);
    xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root)
        return f;
    f.parsed = true;
    xmlNode *resp = child(root, "response");
    if (xmlNode *st = child(resp, "status"))
        f.status = text_of(st);
    if (xmlNode *m = child(resp, "resp_msg"))
        f.resp_msg = text_of(m);
    xmlNode *cmd = child(root, "cmd");
    for (xmlNode *d = cmd ? cmd->children : nullptr; d; d = d->next) {
        if (d->type != XML_ELEMENT_NODE || strcmp(reinterpret_cast<const char *>(d->name), "data") != 0)
            continue;
        xmlNode *content = child(child(d, "Envelope"), "Content");
        std::string name, state;
        if (!content || !attr_local(content, "id", name))
            continue;
        for (xmlNode *sec = content->children; sec; sec = sec->next) {
            xmlNode *item = child(sec, "Item");
            for (xmlNode *p = item ? item->children : nullptr; p; p = p->next) {
                std::string key;
                // If several properties have the key "state", the last one wins; with none, the
                // state stays empty.
                if (p->type == XML_ELEMENT_NODE && attr_local(p, "key", key) && key == "state")
                    state = text_of(p);
            }
        }
        f.domains.emplace_back(name, state);
    }
    return f;
}

// A text that does not parse or has no response/status comes back as it was. Otherwise the whole
// document is serialised again, so bytes outside the status may differ from the input too.
std::string reply_force_failure(const std::string &text)
{
    doc_ptr doc = parse(text);
    xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    xmlNode *status = child(child(root, "response"), "status");
    if (!status)
        return text;
    xmlNodeSetContent(status, reinterpret_cast<const xmlChar *>("failure"));
    xmlChar *out = nullptr;
    int len = 0;
    xmlDocDumpMemory(doc.get(), &out, &len);
    if (!out)
        return text;
    std::string s(reinterpret_cast<const char *>(out), size_t(len));
    xmlFree(out);
    return s;
}

std::string reply_failure_doc(const std::string &msg)
{
    doc_ptr doc(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")));
    xmlNode *root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar *>("TGR_interface"));
    // The document owns root from here on, so freeing doc frees the whole tree.
    xmlDocSetRootElement(doc.get(), root);
    xmlNewProp(root, reinterpret_cast<const xmlChar *>("version"), reinterpret_cast<const xmlChar *>("1.3"));
    xmlNode *resp = xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar *>("response"), nullptr);
    xmlNewTextChild(resp, nullptr, reinterpret_cast<const xmlChar *>("status"),
                    reinterpret_cast<const xmlChar *>("failure"));
    // xmlNewTextChild escapes & and < in msg, which may hold an action name taken from the
    // request; xmlNewChild would read & as the start of an entity reference.
    xmlNewTextChild(resp, nullptr, reinterpret_cast<const xmlChar *>("resp_msg"),
                    reinterpret_cast<const xmlChar *>(msg.c_str()));
    xmlChar *out = nullptr;
    int len = 0;
    xmlDocDumpMemory(doc.get(), &out, &len);
    std::string s = out ? std::string(reinterpret_cast<const char *>(out), size_t(len)) : std::string();
    xmlFree(out);
    return s;
}

} // namespace tgrd
