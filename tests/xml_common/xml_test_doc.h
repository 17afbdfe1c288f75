#ifndef TARN_TEST_XML_DOC_H
#define TARN_TEST_XML_DOC_H
/* Small helpers for tests of the XML helper library. */
#include <memory>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

struct xml_doc_free {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using xml_doc = std::unique_ptr<xmlDoc, xml_doc_free>;

/* Parses text as is (blank text nodes kept), quietly: an undeclared prefix
 * is only a namespace warning. */
inline xml_doc parse_text(const std::string &text)
{
    return xml_doc(xmlReadMemory(text.data(), (int)text.size(), "test.xml", NULL,
                                 XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET));
}

inline xml_doc parse_fixture(const char *name)
{
    std::string path = std::string(TARN_SOURCE_DIR "/tests/data/xml_common/") + name;
    return xml_doc(xmlReadFile(path.c_str(), NULL,
                               XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET));
}

inline xmlNodePtr root_of(const xml_doc &d)
{
    return xmlDocGetRootElement(d.get());
}

/* The node's whole text; "" when it has none. */
inline std::string text_of(xmlNodePtr n)
{
    xmlChar *t = xmlNodeGetContent(n);
    std::string s = t != NULL ? (const char *)t : "";
    xmlFree(t);
    return s;
}

/* The element serialised on its own, unformatted. */
inline std::string dump_node(xmlNodePtr n)
{
    xmlBufferPtr b = xmlBufferCreate();
    xmlNodeDump(b, n->doc, n, 0, 0);
    std::string s((const char *)xmlBufferContent(b), (size_t)xmlBufferLength(b));
    xmlBufferFree(b);
    return s;
}

#endif
