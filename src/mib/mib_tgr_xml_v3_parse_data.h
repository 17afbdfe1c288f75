#ifndef MIB_TGR_XML_V3_PARSE_DATA_H
#define MIB_TGR_XML_V3_PARSE_DATA_H
/*
 * Lookups shared by the domain, pool and virtual I/O readers, private to
 * them (not part of the manager interface).
 */
#include <string.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <libxml/tree.h>

#include "xml_common.h"

/* The first child element of node, NULL when none (or node is NULL). */
static inline xmlNodePtr
xml_v3_first_element(xmlNodePtr node)
{
    if (node == NULL || node->children == NULL)
        return NULL;
    xmlNodePtr c = node->children;
    return c->type == XML_ELEMENT_NODE ? c : xml_get_next_ele_node(c);
}

/* The Content of one domain's "data" element (data/Envelope/Content), or
 * NULL after the debug line naming the missing element under fn. */
static inline xmlNodePtr
xml_v3_data_content(const char *fn, xmlNodePtr data)
{
    xmlNodePtr envelope = xml_find_subnode(data, "Envelope");
    if (envelope == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <Envelope>\n", fn));
        return NULL;
    }
    xmlNodePtr content = xml_find_subnode(envelope, "Content");
    if (content == NULL)
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <Content>\n", fn));
    return content;
}

/* The value of node's attribute "id" under any namespace prefix (declared
 * prefixes are kept apart by libxml2, undeclared ones stay in the name) as
 * a new text freed with xmlFree, or NULL when there is none or it cannot be
 * read. */
static inline xmlChar *
xml_v3_id_attribute(xmlNodePtr node)
{
    for (xmlAttrPtr a = node->properties; a != NULL; a = a->next) {
        const char *name = (const char *)a->name;
        const char *colon = strrchr(name, ':');
        const char *local = colon != NULL ? colon + 1 : name;
        if (strcmp(local, "id") == 0)
            return xmlNodeGetContent((xmlNodePtr)a);
    }
    return NULL;
}

#endif
