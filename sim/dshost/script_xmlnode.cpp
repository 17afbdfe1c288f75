/*
 * XML nodes of the daemon's XML replies, for routines that fill one:
 *   xmlnode NAME ELEMENT [ATTR="VALUE"]...   a node of its own document
 *   xmlcheck NAME TEXT...                    the node, serialised without
 *                                            formatting, is the quoted
 *                                            pieces joined
 * A call passes the node with the signature letter X.
 */
#include <libxml/tree.h>

#include <map>
#include <string>

#include "guards.h"
#include "script_internal.h"

namespace {

typedef c_ptr<xmlDoc, xmlFreeDoc> doc_ptr;
typedef c_ptr<xmlBuffer, xmlBufferFree> buffer_ptr;

/* By name, for the length of one run. */
std::map<std::string, doc_ptr> nodes;

const xmlChar *x(const std::string &s)
{
    return (const xmlChar *)s.c_str();
}

xmlNodePtr find_node(const std::string &name)
{
    auto it = nodes.find(name);
    return it != nodes.end() ? xmlDocGetRootElement(it->second.get()) : NULL;
}

} // namespace

bool st_xmlnode(runner &r, const stmt &s)
{
    const std::string &name = s.toks[1].text;
    if (nodes.count(name) != 0)
        return r.fail("XML node \"%s\" is defined twice", name.c_str());
    if (s.toks[2].quoted)
        return r.fail("an element name is not quoted");
    doc_ptr doc(xmlNewDoc(x("1.0")));
    xmlNodePtr root = xmlNewNode(NULL, x(s.toks[2].text));
    xmlDocSetRootElement(doc.get(), root);
    for (size_t i = 3; i < s.toks.size(); i += 2) {
        const std::string &attr = s.toks[i].text;
        if (s.toks[i].quoted || attr.size() < 2 || attr.back() != '=' || i + 1 >= s.toks.size() ||
            !s.toks[i + 1].quoted)
            return r.fail("an attribute is ATTR=\"VALUE\", not \"%s\"", attr.c_str());
        xmlNewProp(root, x(attr.substr(0, attr.size() - 1)), x(s.toks[i + 1].text));
    }
    nodes[name] = std::move(doc);
    return true;
}

bool st_xmlcheck(runner &r, const stmt &s)
{
    xmlNodePtr node = find_node(s.toks[1].text);
    if (node == NULL)
        return r.fail("no XML node \"%s\"", s.toks[1].text.c_str());
    std::string want;
    for (size_t i = 2; i < s.toks.size(); i++)
        want += s.toks[i].text;
    buffer_ptr buf(xmlBufferCreate());
    xmlNodeDump(buf.get(), node->doc, node, 0, 0);
    std::string got((const char *)xmlBufferContent(buf.get()), (size_t)xmlBufferLength(buf.get()));
    if (got != want)
        return r.fail("XML node \"%s\" is \"%s\", expected \"%s\"", s.toks[1].text.c_str(),
                      escaped(got).c_str(), escaped(want).c_str());
    return true;
}

bool xmlnode_arg(runner &r, const token &t, void **ptr)
{
    if (!t.quoted && t.text == "NULL") {
        *ptr = NULL;
        return true;
    }
    *ptr = find_node(t.text);
    return *ptr != NULL ? true : r.fail("no XML node \"%s\"", t.text.c_str());
}

void xmlnodes_clear(void)
{
    nodes.clear();
}
