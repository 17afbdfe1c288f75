#ifndef MIB_TGR_QUERIES_H
#define MIB_TGR_QUERIES_H
/*
 * The queries of the manager interface: the domain list, each domain's
 * details and resources, the resource-pool totals and the service
 * processor's configurations, and the module's only write (start or stop
 * a domain).
 *
 * Each takes the user on whose behalf the manager is asked (sent as is).
 * List queries set *count 0 and *list NULL on entry and return 0 with
 * *count new records in a new array, which the caller frees record by
 * record and then the array (tgr_free_list); or -1 with nothing handed
 * out. The resource queries give at least one record (get_crypto and
 * get_spconfig may give 0 with no list); a domain without any resource of
 * the kind is -1 as well. One connection per request, no cache, no retry.
 * Any thread may call them; each blocks its caller for its whole exchange.
 */

#include <stdint.h>

#include "mib_tgr_records.h"
#include "mib_tgr_xml_v3_parse.h"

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

/* Every resource's total of one pool type from one request: rc[r], qty[r]
 * and unit[r] as get_rp gives them for RP_RES_CPU..RP_RES_IOBUS. -1 (every
 * rc -1) when the manager could not be asked. */
int get_rp_all(const char *snmp_user, int rp_type, int rc[RP_RES_IOBUS + 1],
               uint64_t qty[RP_RES_IOBUS + 1], int unit[RP_RES_IOBUS + 1]);

/* ---- virtual I/O, variables, crypto units, I/O buses, policies, cores,
 * service-processor configurations ---- */

/* Disk servers: "list-constraints", then one "list-bindings" for the used
 * volume counts (a bindings reply that cannot be read gives counts of 0;
 * a bindings exchange that fails fails the query). */
int get_vds(const char *snmp_user, const char *tarn_name, int *count, vds_info_t ***list);
/* Disk-server volumes: "list-constraints". */
int get_vdsdev(const char *snmp_user, const char *tarn_name, int *count, vdsdev_info_t ***list);
/* Virtual disks: "list-constraints". */
int get_vdisk(const char *snmp_user, const char *tarn_name, int *count, vdisk_info_t ***list);
/* Virtual switches: "list-services". */
int get_vsw(const char *snmp_user, const char *tarn_name, int *count, vsw_info_t ***list);
/* Virtual network devices: "list-bindings". */
int get_vnet(const char *snmp_user, const char *tarn_name, int *count, vnet_info_t ***list);
/* Environment variables: "list-constraints". */
int get_envvars(const char *snmp_user, const char *tarn_name, int *count, envvar_info_t ***list);
/* Console concentrators: "list-constraints". */
int get_vcc(const char *snmp_user, const char *tarn_name, int *count, vcc_info_t ***list);
/* Consoles: "list-bindings". */
int get_vcons(const char *snmp_user, const char *tarn_name, int *count, vcons_info_t ***list);

/* Bound crypto units: "list-bindings". */
int get_crypto(const char *snmp_user, const char *tarn_name, int *count, crypto_info_t ***list);
/* I/O buses: "list-bindings". */
int get_iobus(const char *snmp_user, const char *tarn_name, int *count, iobus_info_t ***list);
/* Resource policies: "list-constraints". */
int get_policy(const char *snmp_user, const char *tarn_name, int *count, policy_info_t ***list);
/* Service-processor configurations: "list-spconfig", no domain name. */
int get_spconfig(const char *snmp_user, int *count, spconfig_info_t ***list);
/* Cores of the domain's bound virtual CPUs: "list-bindings". */
int get_core(const char *snmp_user, const char *tarn_name, int *count, core_info_t ***list);

#endif
