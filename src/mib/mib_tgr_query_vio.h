#ifndef MIB_TGR_QUERY_VIO_H
#define MIB_TGR_QUERY_VIO_H
/*
 * Queries of a domain's virtual I/O, variables, crypto units, I/O buses,
 * policies and cores, and of the service processor's configurations.
 *
 * Each takes the user on whose behalf the manager is asked (sent as is),
 * sets *count to 0 and *list to NULL on entry, and returns 0 with *count
 * (at least 1, except get_crypto and get_spconfig, which may give 0 with no
 * list) new records in a new array, which the caller frees record by
 * record and then the array; or -1 with nothing handed out. A domain
 * without any resource of the kind is -1 as well. One connection per
 * request, no cache, no retry. Any thread may call them.
 */
#include "mib_tgr_records_vio.h"
#include "mib_tgr_xml_v3_parse_vio.h"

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
