#ifndef MIB_TGR_CHANNEL_H
#define MIB_TGR_CHANNEL_H
/*
 * The SNMP module's XML exchange over the manager daemon's port 5311
 * channel; the channel's layouts and codec are in tgr_proto.h.
 */
#include <libxml/tree.h>

#include "tgr_proto.h"

/* Bound, in seconds, on connecting, on each send and on each receive. */
#define TGR_IO_TIMEOUT_SEC 10

/*
 * The SNMP module's XML exchange: opens a new connection to the daemon,
 * negotiates as CLIENT_CLASS_XML 1.0, sends the request document as one
 * TGR_XML_REQ, reads one TGR_XML_RESP and closes the connection.
 * Returns the parsed reply document, which the caller frees with
 * xmlFreeDoc, or NULL when any step failed or the reply did not parse.
 * The request document is never changed or freed; it stays the caller's.
 * Failures of the connection and the negotiation are logged at error
 * priority; later failures are traced only. Any thread may call it; each
 * call uses its own connection. Connect, every send and every receive are
 * bounded by TGR_IO_TIMEOUT_SEC.
 */
xmlDocPtr send_xml_to_tgr(xmlDocPtr request);

/*
 * Channel steps behind send_xml_to_tgr, visible for its tests.
 *
 * open_tgr_connection: a connected socket whose negotiation as an XML client
 * was accepted, or -1 after logging the cause. close_tgr_connection closes it.
 */
int open_tgr_connection(void);
void close_tgr_connection(int sock);

/*
 * tgr_create_pkt_buf: a new TGR_XML_REQ packet of n + 16 bytes holding the
 * n bytes of text (no NUL added) with request id 1, stored in *pkt_buf; the
 * caller frees it with free(). Returns n + 16, or -1 with *pkt_buf NULL
 * when n is negative or too large, or memory runs out.
 */
int tgr_create_pkt_buf(unsigned char **pkt_buf, const unsigned char *xml, int n);

#endif
