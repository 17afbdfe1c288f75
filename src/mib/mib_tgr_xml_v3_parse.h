#ifndef MIB_TGR_XML_V3_PARSE_H
#define MIB_TGR_XML_V3_PARSE_H
/*
 * The manager daemon's XML interface documents: the request builder, the
 * success rule of a reply and the navigators from a reply's root element
 * to its first data, Envelope and Content. The reply readers of each
 * resource kind build on these (and on xml_common.h).
 */
#include <libxml/tree.h>

#include "xml_common.h"

/* A new request document (xmlFreeDoc by the caller):
 *   <TGR_interface version="1.3" + interface attributes>
 *     <cmd>[<snmp_user>snmp_user</snmp_user>]<action>action</action>
 *       <data version="3.0">[<Envelope><References/>
 *         <Content xsi:type="ovf:VirtualSystem_Type" ovf:id="tarn_name"/>
 *       </Envelope>]</data></cmd></TGR_interface>
 * snmp_user and tarn_name may be NULL (the element, or the Envelope, is
 * then left out). Texts are stored as plain text. NULL when the document
 * cannot be built. Any thread may call it. */
xmlDocPtr create_xml_v3_file(const char *snmp_user, const char *tarn_name,
                             const char *action);

/* 0 when root's first response has a first status whose whole text is
 * exactly "success"; -1 otherwise (also for a NULL root). */
int parse_xml_v3_get_response_status(xmlNodePtr root);

/* Navigators of a successful reply: root's first cmd's first data, its
 * first Envelope, and that one's first Content. NULL for a NULL root, a
 * reply that is not a success, or the first missing step. They allocate
 * nothing; results live as long as the reply document. */
xmlNodePtr xml_v3_get_data_from_root(xmlNodePtr root);
xmlNodePtr xml_v3_get_envelope_from_root(xmlNodePtr root);
xmlNodePtr xml_v3_get_content_from_root(xmlNodePtr root);

#endif
