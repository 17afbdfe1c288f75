/*
 * Document builders shared by the simulator's replies.
 */
#include "reply_doc.h"

#include <cctype>

namespace {

// libxml2 strings are unsigned char; the cast changes the type only and copies nothing.
const xmlChar *X(const char *s)
{
    return reinterpret_cast<const xmlChar *>(s);
}

// The result points into s and is good only while s lives. That suffices here because the libxml2
// calls copy the names and values they receive.
const xmlChar *X(const std::string &s)
{
    return X(s.c_str());
}

/* A new child element of parent in namespace ns (none when NULL, never
 * the parent's), holding text when text is given (escaped on output). */
xmlNodePtr add_child(xmlNodePtr parent, xmlNsPtr ns, const char *name, const std::string *text)
{
    // The node is created without content because this call would interpret entity references in
    // it. A null parent gives null, so a failed step carries through the builders that append to
    // its result.
    xmlNodePtr n = parent ? xmlNewDocNode(parent->doc, ns, X(name), nullptr) : nullptr;
    if (!n)
        return nullptr;
    // Adds the text literally: "a&b" stays those three characters in the tree. An empty text adds
    // nothing, leaving the same empty element as no text at all.
    if (text)
        xmlNodeAddContentLen(n, X(*text), static_cast<int>(text->size()));
    return xmlAddChild(parent, n);
}

xmlNodePtr add_text_child(xmlNodePtr parent, xmlNsPtr ns, const char *name, const std::string &text)
{
    return add_child(parent, ns, name, &text);
}

} // namespace

// The document owns its nodes and namespaces, so root, cmd and the namespace pointers must not be
// freed separately or used after this.
reply_doc::~reply_doc()
{
    if (doc)
        xmlFreeDoc(doc);
}

// Must run once, before any other builder: they hang their nodes under r.cmd and use the namespace
// pointers set here.
void reply_open(reply_doc &r, bool success, const std::string &msg, const std::string &action)
{
    r.doc = xmlNewDoc(X("1.0"));
    r.root = xmlNewDocNode(r.doc, nullptr, X("TGR_interface"), nullptr);
    xmlDocSetRootElement(r.doc, r.root);
    // Declared on the root so that descendants can use the prefixes without repeating the
    // declarations. xsi has to exist before the schema location attribute below can be put in it.
    r.xsi = xmlNewNs(r.root, X("http://www.w3.org/2001/XMLSchema-instance"), X("xsi"));
    r.ovf = xmlNewNs(r.root, X("./schemas/envelope"), X("ovf"));
    r.rasd = xmlNewNs(r.root, X("./schemas/CIM_ResourceAllocationSettingData"), X("rasd"));
    xmlNewNs(r.root, X("./schemas/CIM_VirtualSystemSettingData"), X("vssd"));
    r.gprop = xmlNewNs(r.root, X("./schemas/GenericProperty"), X("gprop"));
    r.bind = xmlNewNs(r.root, X("./schemas/Binding"), X("bind"));
    xmlNewProp(r.root, X("version"), X("1.3"));
    xmlNewNsProp(r.root, r.xsi, X("noNamespaceSchemaLocation"), X("./schemas/combined-v3.xsd"));

    xmlNodePtr resp = add_child(r.root, nullptr, "response", nullptr);
    add_text_child(resp, nullptr, "status", success ? "success" : "failure");
    add_text_child(resp, nullptr, "resp_msg", msg);
    r.cmd = add_child(r.root, nullptr, "cmd", nullptr);
    add_text_child(r.cmd, nullptr, "action", action);
}

// Each call appends a further data element to cmd, after the action; a reply on three domains
// therefore has three.
static xmlNodePtr new_envelope(reply_doc &r)
{
    xmlNodePtr data = add_child(r.cmd, nullptr, "data", nullptr);
    xmlNewProp(data, X("version"), X("3.0"));
    return add_child(data, nullptr, "Envelope", nullptr);
}

xmlNodePtr reply_domain_content(reply_doc &r, const std::string &name)
{
    xmlNodePtr env = new_envelope(r);
    add_child(env, nullptr, "References", nullptr);
    xmlNodePtr content = add_child(env, nullptr, "Content", nullptr);
    // The value itself contains the prefix ovf, so it relies on the declaration made by reply_open
    // as well as on xsi for the attribute.
    xmlNewNsProp(content, r.xsi, X("type"), X("ovf:VirtualSystem_Type"));
    xmlNewNsProp(content, r.ovf, X("id"), X(name));
    return content;
}

xmlNodePtr reply_system_envelope(reply_doc &r)
{
    return new_envelope(r);
}

xmlNodePtr reply_section(reply_doc &r, xmlNodePtr parent)
{
    xmlNodePtr s = add_child(parent, nullptr, "Section", nullptr);
    xmlNewNsProp(s, r.xsi, X("type"), X("ovf:ResourceAllocationSection_Type"));
    return s;
}

xmlNodePtr reply_item(reply_doc &r, xmlNodePtr parent, const char *kind)
{
    xmlNodePtr item = add_child(parent, nullptr, "Item", nullptr);
    if (kind)
        add_text_child(item, r.rasd, "OtherResourceType", kind);
    return item;
}

// Returns the Item, not the Section, since callers go on to fill the Item.
xmlNodePtr reply_section_item(reply_doc &r, xmlNodePtr parent, const char *kind)
{
    return reply_item(r, reply_section(r, parent), kind);
}

xmlNodePtr reply_element(reply_doc &, xmlNodePtr parent, const std::string &name,
                         const std::string &text)
{
    return add_text_child(parent, nullptr, name.c_str(), text);
}

void reply_property(reply_doc &r, xmlNodePtr parent, const std::string &key,
                    const std::string &text)
{
    xmlNodePtr p = add_text_child(parent, r.gprop, "GenericProperty", text);
    xmlNewProp(p, X("key"), X(key));
}

xmlNodePtr reply_binding(reply_doc &r, xmlNodePtr item)
{
    return add_child(item, r.bind, "Binding", nullptr);
}

// Keeps the order of res.attrs, which is the order in the model file, so that order is visible to
// clients.
void reply_generic(reply_doc &r, xmlNodePtr parent, const sim_res &res)
{
    for (const sim_attr &a : res.attrs) {
        // The cast matters because isupper is undefined for negative char values.
        if (!a.name.empty() && std::isupper(static_cast<unsigned char>(a.name[0]))) {
            reply_element(r, parent, a.name, a.value);
        } else if (a.name == "cpuset") {
            size_t start = 0;
            // For "4,5" the first pass finds the comma at 1, emits "4" and sets start to 2; the
            // second finds none, takes 3 as the end, emits "5" and sets start to 4, past the size.
            // An empty value emits nothing; "4," emits "4" and then an empty number, as start may
            // equal the size.
            while (!a.value.empty() && start <= a.value.size()) {
                size_t comma = a.value.find(',', start);
                if (comma == std::string::npos)
                    comma = a.value.size();
                reply_property(r, parent, "number", a.value.substr(start, comma - start));
                start = comma + 1;
            }
        } else {
            reply_property(r, parent, a.name, a.value);
        }
    }
}

// Leaves the document in place for the destructor to free; only the dump buffer is released here.
// If the dump yields no buffer the result is an empty string.
std::string reply_close(reply_doc &r)
{
    xmlChar *mem = nullptr;
    int len = 0;
    xmlDocDumpFormatMemoryEnc(r.doc, &mem, &len, "UTF-8", 0);
    std::string out = mem ? std::string(reinterpret_cast<const char *>(mem), len) : std::string();
    xmlFree(mem);
    return out;
}

// A complete reply with response and action but no data element.
std::string reply_failure(const std::string &action, const std::string &msg)
{
    reply_doc r;
    reply_open(r, false, msg, action);
    return reply_close(r);
}

std::string reply_success(const std::string &action, const std::string &msg)
{
    reply_doc r;
    reply_open(r, true, msg, action);
    return reply_close(r);
}
