#ifndef MIB_TGR_QUERY_DOMAIN_H
#define MIB_TGR_QUERY_DOMAIN_H
/*
 * Queries of the domain list, of each domain's details, CPUs and memory,
 * of the resource-pool totals, and the module's only write (start or stop
 * a domain).
 *
 * Each takes the user on whose behalf the manager is asked (sent as is).
 * List queries set *count 0 and *list NULL on entry and return 0 with
 * *count new records in a new array, which the caller frees record by
 * record and then the array (tgr_free_list); or -1 with nothing handed
 * out. One connection per request, no cache, no retry. Any thread may
 * call them; each blocks its caller for its whole exchange.
 */
#include <stdint.h>

#include "mib_tgr_query.h"
#include "mib_tgr_records.h"
#include "mib_tgr_xml_v3_parse_domain.h"

struct netsnmp_agent_request_info_s;

/* The domain list ("list-domain", no name): name and state of each domain
 * in the manager's order, at least one. */
int get_tarn_names(const char *snmp_user, int *count, tarninfo_t ***list);

/* One domain's details ("list-constraints" then "list-bindings"): a new
 * record with every field but index, name and state; 0, or -1 with *rec
 * NULL (a record only when both requests succeeded). */
int get_tarninfo(const char *snmp_user, const char *tarn_name, tarninfo_t **rec);

/* Every domain's full record, index 1..count in list order: 1 + 2N
 * requests. A failure on any domain fails the whole query. No domain
 * (count 0) is 0 with no list. */
int get_all_tarninfo(const char *snmp_user, int *count, tarninfo_t ***list);

/* Starts (TARN_ADMIN_START) or stops (TARN_ADMIN_STOP) a domain: 0 when
 * the manager answers "success". Any other state sends nothing, -1. */
int send_tarn_active_mgmt(const char *snmp_user, const char *tarn_name, int tarn_state);

/* The user of one SNMP request: "snmpV1", "snmpV2", the SNMPv3 security
 * name, or "unknown". A new heap text the caller frees; never fails. */
char *get_snmp_user_from_pdu(struct netsnmp_agent_request_info_s *reqinfo);

/* A domain's bound virtual CPUs ("list-bindings"); a bound domain without
 * any gives 0 with count 0 and no list. */
int get_vcpu(const char *snmp_user, const char *tarn_name, int *count, vcpu_info_t ***list);

/* A domain's number of memory blocks ("list-bindings"): count 1. */
int get_vmem(const char *snmp_user, const char *tarn_name, int *count, vmem_info_t ***list);

/* A domain's bound memory blocks ("list-bindings"). */
int get_vmem_physbind(const char *snmp_user, const char *tarn_name, int *count,
                      vmem_physbind_info_t ***list);

/* One resource-pool total: resource RP_RES_*, rp_type RP_TYPE_CAPACITY
 * ("list-devices") or any other value (reserved, "list-bindings"), no
 * domain name. 0 with *qty and *unit set, or -1 with both 0. The resource
 * is checked only after the manager answered. */
int get_rp(const char *snmp_user, int resource, int rp_type, uint64_t *qty, int *unit);

#endif
