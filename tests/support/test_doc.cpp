/*
 * Wraps libxml2 for the tests: text or a file is parsed into an owning xml_doc_ptr, the node
 * helpers look at direct child elements, and the dump helpers turn a node or document back into a
 * string. Node pointers handed out belong to the document and are valid only while it lives.
 */
#include "test_doc.h"

#include <string.h>

static const int quiet = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

xml_doc_ptr parse_text(const std::string &text, blanks b)
{
    int options = quiet | (b == blanks::drop ? XML_PARSE_NOBLANKS : 0);
    return xml_doc_ptr(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "test.xml", NULL, options));
}

xml_doc_ptr parse_file(const std::string &path)
{
    return xml_doc_ptr(xmlReadFile(path.c_str(), NULL, quiet));
}

xmlNodePtr root_of(const xml_doc_ptr &d)
{
    return xmlDocGetRootElement(d.get());
}

xmlNodePtr child(xmlNodePtr parent, const char *name)
{
    // Text and comment nodes are passed over by the type test. The name is compared without a
    // prefix if that prefix was declared; otherwise the prefix is part of it.
    for (xmlNodePtr c = parent != NULL ? parent->children : NULL; c != NULL; c = c->next)
        if (c->type == XML_ELEMENT_NODE &&
            strcmp(reinterpret_cast<const char *>(c->name), name) == 0)
            return c;
    return NULL;
}

std::vector<xmlNodePtr> children(xmlNodePtr parent, const char *name)
{
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = parent != NULL ? parent->children : NULL; c != NULL; c = c->next)
        if (c->type == XML_ELEMENT_NODE &&
            strcmp(reinterpret_cast<const char *>(c->name), name) == 0)
            out.push_back(c);
    return out;
}

std::string text_of(xmlNodePtr n)
{
    // Gathers the text of descendants too: <a>x<b>y</b></a> gives "xy". The returned string is the
    // caller's to free, so t holds it while it is copied.
    xml_string_ptr t(xmlNodeGetContent(n));
    return t ? reinterpret_cast<const char *>(t.get()) : "";
}

std::string dump_node(xmlNodePtr n)
{
    c_ptr<xmlBuffer, xmlBufferFree> b(xmlBufferCreate());
    xmlNodeDump(b.get(), n->doc, n, 0, 0);
    return std::string(reinterpret_cast<const char *>(xmlBufferContent(b.get())),
                       static_cast<size_t>(xmlBufferLength(b.get())));
}

std::string doc_text(xmlDocPtr doc)
{
    xmlChar *t = NULL;
    int n = 0;
    xmlDocDumpMemory(doc, &t, &n);
    // Takes over the buffer xmlDocDumpMemory allocated, so it is released after the copy below.
    xml_string_ptr hold(t);
    return t != NULL ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(n)) : "";
}
