#ifndef MIB_TGR_INTFC_H
#define MIB_TGR_INTFC_H
/*
 * The SNMP module's road to the manager daemon: the port 5311 channel, the
 * request documents, the queries of each resource kind and their records.
 * Consumers (tables, scalars, poller) include this header only.
 */
#include "mib_tgr_channel.h"
#include "mib_tgr_xml_v3_parse.h"
#include "mib_tgr_records.h"
#include "mib_tgr_queries.h"
#endif
