#ifndef MIB_TGR_XML_V3_PARSE_DATA_H
#define MIB_TGR_XML_V3_PARSE_DATA_H
/*
 * A lookup shared by the domain and pool readers, private to them (not part
 * of the manager interface).
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <libxml/tree.h>

#include "xml_common.h"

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

#endif
