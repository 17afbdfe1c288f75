#ifndef MIB_TGR_READER_UTIL_H
#define MIB_TGR_READER_UTIL_H
/*
 * Lookups and copies shared by the reply readers, private to their units
 * (not part of the manager interface). Every helper carries the prefix
 * reply_.
 */

#include <stdlib.h>
#include <string.h>

#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <libxml/tree.h>

#include "xml_common.h"
#include "mib_tgr_records.h"
#include "mib_tgr_xml_v3_parse.h"
#include "mib_trace.h"

/* The first child element of node, NULL when none (or node is NULL). */
static inline xmlNodePtr
reply_first_element(xmlNodePtr node)
{
    if (node == NULL || node->children == NULL)
        return NULL;
    xmlNodePtr c = node->children;
    return c->type == XML_ELEMENT_NODE ? c : xml_get_next_ele_node(c);
}

/* The Content of one domain's "data" element (data/Envelope/Content), or
 * NULL after the debug line naming the missing element under fn. */
static inline xmlNodePtr
reply_data_content(const char *fn, xmlNodePtr data)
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
reply_id_attribute(xmlNodePtr node)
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

/* The root element of a reply, NULL for no document. */
static inline xmlNodePtr
reply_root(xmlDocPtr doc)
{
    return doc == NULL ? NULL : xmlDocGetRootElement(doc);
}

/* Number of child elements of node. */
static inline int
reply_element_count(xmlNodePtr node)
{
    int n = 0;
    for (xmlNodePtr c = reply_first_element(node); c != NULL; c = xml_get_next_ele_node(c)) {
        n++;
    }
    return n;
}

/* True when the resource kind of node (its Item's OtherResourceType) is
 * exactly kind. */
static inline bool
reply_section_is(xmlNodePtr node, const char *kind)
{
    char *name = get_section_resource_name(node);
    bool same = name != NULL && strcmp(name, kind) == 0;
    free(name);
    return same;
}

/* The whole text of node into a field (cut as above); -1 when the text
 * cannot be obtained. */
static inline int
reply_copy_content(xmlNodePtr node, char *field)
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
reply_content_equals(xmlNodePtr node, const char *text)
{
    xmlChar *got = xmlNodeGetContent(node);
    bool same = got != NULL && strcmp((const char *)got, text) == 0;
    xmlFree(got);
    return same;
}

/* The attribute "id" of a Content, whatever its prefix (an undeclared
 * prefix stays part of the stored name); -1 when absent. */
static inline int
reply_content_id(xmlNodePtr content, std::string *id)
{
    xmlChar *v = reply_id_attribute(content);
    if (v == NULL) {
        return -1;
    }
    id->assign((const char *)v);
    xmlFree(v);
    return 0;
}

/* Reads one keyed property of item as text into a field. Absent: the field
 * gets the empty text, or, when missing_text is given (the property is
 * required), the read fails with that trace. */
static inline int
reply_prop_text(const char *fn, xmlNodePtr item, const char *key,
    const char *missing_text, char *field)
{
    xmlNodePtr prop = xml_find_v3_property(item, key);
    if (prop == NULL) {
        if (missing_text != NULL) {
            MIB_TRACE(missing_text, fn);
            return -1;
        }
        tgr_copy_text(field, TARN_TEXT_SIZE, not_available_str);
        return 0;
    }
    if (reply_copy_content(prop, field) != 0) {
        MIB_TRACE("%s: Error: XML Missing content\n", fn);
        return -1;
    }
    return 0;
}

/*
 * The walk of the list readers: Content of a successful reply, the domain
 * name from its "id" when the record carries one (tarn_name not NULL), n
 * Sections of the kind counted, then each Section of the kind in document
 * order fills the next record from its first Item (NULL when it has none),
 * at most n records. Any failure frees everything and hands out nothing.
 */
template <typename T>
int
reply_read_sections(const char *fn, xmlDocPtr reply, const char *kind,
    const char *list_name, char (T::*tarn_name)[TARN_TEXT_SIZE],
    int (*fill)(const char *fn, xmlNodePtr content, xmlNodePtr item, T *rec),
    int *count, T ***list)
{
    *count = 0;
    *list = NULL;

    xmlNodePtr content = xml_v3_get_content_from_root(reply_root(reply));
    if (content == NULL) {
        MIB_TRACE("%s: Error: Malformed XML\n", fn);
        return -1;
    }
    std::string name;
    if (tarn_name != nullptr) {
        if (reply_content_id(content, &name) != 0) {
            MIB_TRACE("%s: Error: XML Missing tarn name\n", fn);
            return -1;
        }
    }
    int n = xml_v3_get_section_subnode_cnt(content, kind, 0);
    if (n <= 0) {
        return -1;
    }
    T **arr = (T **)calloc((size_t)n, sizeof(T *));
    if (arr == NULL) {
        MIB_TRACE("%s: Can't alloc memory for %s\n", fn, list_name);
        return -1;
    }
    int made = 0;
    for (xmlNodePtr sec = reply_first_element(content); sec != NULL && made < n;
         sec = xml_get_next_ele_node(sec)) {
        if (!reply_section_is(sec, kind)) {
            continue;
        }
        T *rec = (T *)calloc(1, sizeof(T));
        if (rec == NULL) {
            MIB_TRACE("%s: Can't alloc memory for a record\n", fn);
            tgr_free_list(arr, made);
            return -1;
        }
        arr[made++] = rec;
        if (tarn_name != nullptr) {
            tgr_copy_text(rec->*tarn_name, TARN_TEXT_SIZE, name.c_str());
        }
        if (fill(fn, content, xml_find_subnode(sec, "Item"), rec) != 0) {
            tgr_free_list(arr, made);
            return -1;
        }
    }
    if (made == 0) {
        free(arr);
        return -1;
    }
    *count = made;
    *list = arr;
    return 0;
}

#endif
