#ifndef TARN_XML_COMMON_H
#define TARN_XML_COMMON_H
/*
 * Builders and finders over libxml2 trees for the manager daemon's XML
 * interface documents. No state of its own: any number of threads may use
 * it on different documents.
 *
 * Name matching, used by every finder: a node matches a name when its
 * stored name (node->name) equals it byte for byte. A parsed element whose
 * prefix is declared is stored under its local name ("OtherResourceType"
 * for rasd:OtherResourceType); with an undeclared prefix, and for nodes
 * built in memory with a prefixed name, under the whole prefixed name.
 * Text and comment nodes are stored as "text" and "comment".
 *
 * Strings returned are new heap strings; the caller frees them (free() or
 * xmlFree()). Node pointers returned live as long as their document.
 * Texts given to the builders are stored as plain text: they are escaped on
 * serialisation and read back exactly as given.
 */
#include <stdint.h>

#include <libxml/tree.h>

#include "guards.h"

/* Holders that free a document, or a string libxml2 returned, at scope end. */
typedef c_ptr<xmlDoc, xmlFreeDoc> xml_doc_ptr;
static inline void xml_free_string(xmlChar *s)
{
    xmlFree(s);
}
typedef c_ptr<xmlChar, xml_free_string> xml_string_ptr;

/* Adds the seven interface attributes of a request root, in this order:
 * xmlns:xsi, xsi:noNamespaceSchemaLocation, xmlns:ovf, xmlns:rasd,
 * xmlns:vssd, xmlns:gprop, xmlns:bind. */
void xml_add_tgr_interface_properties(xmlNodePtr node);

/* The first child (of any kind: elements, text, comments) whose stored name
 * equals name; NULL when none, or when parent or name is NULL. */
xmlNodePtr xml_find_subnode(xmlNodePtr parent, const char *name);

/* The next sibling of node (not NULL) that is an element; NULL when none. */
xmlNodePtr xml_get_next_ele_node(xmlNodePtr node);

/* The first child element with an attribute "key" whose value equals key;
 * NULL when none, or when parent or key is NULL. */
xmlNodePtr xml_find_v3_property(xmlNodePtr parent, const char *key);

/* New string: the text of section's first Item's first OtherResourceType;
 * NULL when section is NULL or the Item or OtherResourceType is missing. */
char *get_section_resource_name(xmlNodePtr section);

/* The first child of parent (not NULL), of any name, for which
 * get_section_resource_name gives kind; NULL when none. */
xmlNodePtr xml_find_section(xmlNodePtr parent, const char *kind);

/* Appends to parent <Section xsi:type=xsi_type><Item>
 * <rasd:OtherResourceType>resource_type</...></Item></Section> and returns
 * the new Item; NULL when a node cannot be made. */
xmlNodePtr create_v3_section(xmlNodePtr parent, const char *xsi_type,
                             const char *resource_type);

/* Appends to item <gprop:GenericProperty key=key>value</...>. */
void create_v3_property(xmlNodePtr item, const char *key, const char *value);

/* Builds in *pkt_buf a new manager-channel message of n + 16 bytes: header
 * (msg_type, payload_len n + 8), rq_len n, rq_id 1, then the n bytes of xml
 * (no NUL added), all integers big-endian. Returns n + 16; -1 with
 * *pkt_buf NULL when n is negative or too large or memory runs out. The
 * caller frees the packet with free(). */
int create_pkt_buf(unsigned char **pkt_buf, const unsigned char *xml, int n,
                   int msg_type);

/* The whole text of node (not NULL) converted with automatic base (decimal,
 * 0x hexadecimal, leading-0 octal), stopping at the first character that
 * does not fit; an empty text gives 0. */
uint64_t xml_get_uint64_content(xmlNodePtr node);
int64_t xml_get_long_content(xmlNodePtr node);
/* The low 32 bits of xml_get_long_content. */
int xml_get_int_content(xmlNodePtr node);

/* Replaces the content of node with value in decimal. */
void xml_set_int_content(xmlNodePtr node, int value);

/* Appends to parent a new element named as src, holding for every element
 * or text child of src an element of that child's stored name ("text" for
 * a text node) whose text is the child's whole text. One level only; no
 * attributes are copied. */
void xml_append_subtree(xmlNodePtr parent, xmlNodePtr src);

/* New string: the text of data's first tarn / tarn_info / tarn_name; NULL
 * when any of them is missing. */
char *get_name_from_data(xmlNodePtr data);

/* New string: the attribute stored under the name "ovf:id" on data's first
 * Envelope's first Content; NULL when any of them is missing. (A parsed
 * ovf:id with its prefix declared is stored as "id" and is not found.) */
char *v3_get_name_from_data(xmlNodePtr data);

/*
 * Option and argument parsers of a request's cmd element. Each returns the
 * number of words stored in *words, 0 when there are none (*words left
 * untouched), or -1 when a text or name is over its limit (nothing stored).
 * The words and the array belong to the caller (free each word, then the
 * array). Allocation failures are fatal.
 */

/* The text of node's options child split at blanks (runs of ' ' are one
 * separator; tab and newline are not separators). A text over 2047
 * characters gives -1. */
int parse_options_node(xmlNodePtr node, char ***words);

/* For every child of node's arguments child (text nodes included), in
 * order: "--<stored name>", then its text when not empty. A child whose
 * text is over 2047 characters or whose name is over 2045 gives -1. */
int parse_arguments_node(xmlNodePtr node, char ***words);

/* The option words followed by the argument words. With neither, returns 0
 * and stores NULL in *words. */
int parse_options_and_args(xmlNodePtr node, char ***words);

/*
 * Counters over the sections of a Content element. The walk starts at
 * parent's first child element and goes on over the following element
 * siblings while they are named "Section". A section without Item, or an
 * Item without OtherResourceType, makes the whole count 0.
 */

/* Number of sections whose OtherResourceType is kind; with flag 1 only
 * those whose Item has a Binding child that is not empty. */
int xml_v3_get_section_subnode_cnt(xmlNodePtr parent, const char *kind, int flag);

/* Over the sections of kind: the number of nodes from the Item's first
 * child named Item (with flag 1: from the first Item inside the Item's
 * Binding; a missing Binding makes the count 0) to the last sibling,
 * whatever their kind. */
int xml_v3_get_item_subnode_cnt(xmlNodePtr parent, const char *kind, int flag);

#endif
