#ifndef TESTS_SUPPORT_TEST_DOC_H
#define TESTS_SUPPORT_TEST_DOC_H
/*
 * Parsed documents for the tests, held by the product's xml_doc_ptr, and
 * the few looks into them that several test programs take.
 */
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "xml_common.h"

/* What the parser does with text nodes that hold only blanks between
 * elements: keep them, as the channel's own parse does with a reply, or
 * drop them (XML_PARSE_NOBLANKS), for a test that walks an indented
 * fixture as if it were compact. */
enum class blanks { keep, drop };

/* Parses text quietly (an undeclared prefix is only a namespace warning)
 * and without network access; NULL when it is not well-formed. */
xml_doc_ptr parse_text(const std::string &text, blanks b = blanks::keep);

/* The same for a file; NULL when it cannot be read or is not well-formed. */
xml_doc_ptr parse_file(const std::string &path);

xmlNodePtr root_of(const xml_doc_ptr &d);

/* The first child element of parent named name (its stored name); NULL
 * when none, or when parent is NULL. */
xmlNodePtr child(xmlNodePtr parent, const char *name);

/* Every child element of parent named name, in document order. */
std::vector<xmlNodePtr> children(xmlNodePtr parent, const char *name);

/* The node's whole text; "" when it has none. */
std::string text_of(xmlNodePtr n);

/* The node serialised on its own, unformatted. */
std::string dump_node(xmlNodePtr n);

/* The whole document as the channel sends it (xmlDocDumpMemory). */
std::string doc_text(xmlDocPtr doc);

#endif
