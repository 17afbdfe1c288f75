#ifndef MIB_TGR_XML_V3_PARSE_VIO_UTIL_H
#define MIB_TGR_XML_V3_PARSE_VIO_UTIL_H
/*
 * Small helpers shared by the virtual I/O and resource readers, private to
 * those two units (not part of the manager interface).
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <libxml/tree.h>

#include "mib_tgr_query.h"
#include "mib_tgr_records.h"
#include "mib_tgr_records_vio.h"
#include "mib_tgr_xml_v3_parse.h"
#include "mib_tgr_xml_v3_parse_domain.h"

/* One debug line under "tarnMIB", after the "trace" line naming its place;
 * tracing never changes behaviour. */
#define VIO_DEBUG(...)                                                   \
    do {                                                                 \
        DEBUGMSGTL(("trace", "%s:%d\n", __FILE__, __LINE__));            \
        DEBUGMSGTL(("tarnMIB", __VA_ARGS__));                            \
    } while (0)

/* The root element of a reply, NULL for no document. */
static inline xmlNodePtr
vio_root(xmlDocPtr doc)
{
    return doc == NULL ? NULL : xmlDocGetRootElement(doc);
}

/* The first child element of node, NULL when none. */
static inline xmlNodePtr
vio_first_element(xmlNodePtr node)
{
    if (node == NULL || node->children == NULL) {
        return NULL;
    }
    xmlNodePtr c = node->children;
    return c->type == XML_ELEMENT_NODE ? c : xml_get_next_ele_node(c);
}

/* Number of child elements of node. */
static inline int
vio_element_count(xmlNodePtr node)
{
    int n = 0;
    for (xmlNodePtr c = vio_first_element(node); c != NULL; c = xml_get_next_ele_node(c)) {
        n++;
    }
    return n;
}

/* True when the resource kind of node (its Item's OtherResourceType) is
 * exactly kind. */
static inline bool
vio_section_is(xmlNodePtr node, const char *kind)
{
    char *name = get_section_resource_name(node);
    bool same = name != NULL && strcmp(name, kind) == 0;
    free(name);
    return same;
}

/* The whole text of node into a field (cut as above); -1 when the text
 * cannot be obtained. */
static inline int
vio_copy_content(xmlNodePtr node, char *field)
{
    xmlChar *text = xmlNodeGetContent(node);
    if (text == NULL) {
        return -1;
    }
    tgr_copy_text(field, TARN_TEXT_SIZE, (const char *)text);
    xmlFree(text);
    return 0;
}

/* True when the whole text of node equals text exactly. */
static inline bool
vio_content_equals(xmlNodePtr node, const char *text)
{
    xmlChar *got = xmlNodeGetContent(node);
    bool same = got != NULL && strcmp((const char *)got, text) == 0;
    xmlFree(got);
    return same;
}

/* The attribute "id" of a Content, whatever its prefix (an undeclared
 * prefix stays part of the stored name); -1 when absent. */
static inline int
vio_content_id(xmlNodePtr content, std::string *id)
{
    for (xmlAttrPtr a = content->properties; a != NULL; a = a->next) {
        const char *name = (const char *)a->name;
        const char *colon = strrchr(name, ':');
        if (strcmp(colon != NULL ? colon + 1 : name, "id") == 0) {
            xmlChar *v = xmlNodeGetContent((xmlNodePtr)a);
            if (v == NULL) {
                return -1;
            }
            id->assign((const char *)v);
            xmlFree(v);
            return 0;
        }
    }
    return -1;
}

#endif
