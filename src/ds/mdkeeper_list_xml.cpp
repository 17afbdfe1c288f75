/*
 * The listing in the daemon's XML reply: the "2.0" form (one "spconfig"
 * per configuration) and the "3.0" form (one "Item" per configuration in
 * an "Envelope"'s "Section"), degraded configurations included.
 */
#include <string.h>

#include "mdkeeper_internal.h"

// Turns a sorted configuration list into child elements of a caller's node. mds_list_xml picks the
// form from the node's "version" attribute, asks mds_set_status about each entry, and passes the
// resulting word to list_v2 or list_v3. A NULL word means neither current nor next, and the status
// element is then left out.
static const xmlChar *x(const char *s)
{
    return (const xmlChar *)s;
}

static const char *status_word(mds_set_status_t st)
{
    return st == MDS_SET_CURRENT ? "current" : st == MDS_SET_NEXT ? "next" : NULL;
}

/* Names come from the service processor: added as text, never parsed as
 * markup. */
static void list_v2(xmlNodePtr node, const md_set_t *s, const char *status)
{
    xmlNodePtr cfg = xmlNewChild(node, NULL, x("spconfig"), NULL);
    xmlNewTextChild(cfg, NULL, x("spconfig_name"), x(s->name));
    if (status != NULL)
        xmlNewTextChild(cfg, NULL, x("spconfig_status"), x(status));
}

static void add_property(xmlNodePtr item, const char *key, const char *value)
{
    // The prefix is simply part of the element name here, as no namespace is passed.
    xmlNodePtr p = xmlNewTextChild(item, NULL, x("gprop:GenericProperty"), x(value));
    xmlNewProp(p, x("key"), x(key));
}

static void list_v3(xmlNodePtr section, const md_set_t *s, const char *status)
{
    xmlNodePtr item = xmlNewChild(section, NULL, x("Item"), NULL);
    xmlNewChild(item, NULL, x("rasd:OtherResourceType"), x("spconfig"));
    add_property(item, "spconfig_name", s->name);
    if (status != NULL)
        add_property(item, "spconfig_status", status);
}

void mds_list_xml(xmlNodePtr node, const md_set_list_t *list, const mds_list_hdr_t *hdr)
{
    // xmlGetProp returns a copy, so both comparisons are made before it is freed.
    xmlChar *version = xmlGetProp(node, x("version"));
    bool v2 = version != NULL && strcmp((const char *)version, "2.0") == 0;
    bool v3 = version != NULL && strcmp((const char *)version, "3.0") == 0;
    xmlFree(version);
    xmlNodePtr section = NULL;
    // With neither form chosen, the loop ends before its first pass and node stays unchanged.
    for (const md_set_t *s = list->head; s != NULL && (v2 || v3); s = s->next) {
        const char *status = status_word(mds_set_status(s, hdr));
        if (v2) {
            list_v2(node, s, status);
            continue;
        }
        // The wrapper is created on the first entry and reused after that, so an empty list adds
        // no Envelope and three entries share one Section.
        if (section == NULL) {
            xmlNodePtr envelope = xmlNewChild(node, NULL, x("Envelope"), NULL);
            xmlNewChild(envelope, NULL, x("References"), NULL);
            section = xmlNewChild(envelope, NULL, x("Section"), NULL);
        }
        list_v3(section, s, status);
    }
}
