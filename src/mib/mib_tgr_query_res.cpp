/*
 * Queries of a domain's crypto units, I/O buses, policies and cores, and
 * of the configurations stored on the service processor: one run of the
 * shared query procedure each.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "mib_tgr_query_steps.h"
#include "mib_tgr_queries.h"
#include "mib_trace.h"

int
get_crypto(const char *snmp_user, const char *tarn_name, int *count, crypto_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<crypto_info_t>(__func__, snmp_user, tarn_name, "list-bindings",
        parse_xml_v3_get_crypto, count, list);
}

int
get_iobus(const char *snmp_user, const char *tarn_name, int *count, iobus_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<iobus_info_t>(__func__, snmp_user, tarn_name, "list-bindings",
        parse_xml_v3_get_iobus, count, list);
}

int
get_policy(const char *snmp_user, const char *tarn_name, int *count, policy_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<policy_info_t>(__func__, snmp_user, tarn_name, "list-constraints",
        parse_xml_v3_get_policy, count, list);
}

int
get_spconfig(const char *snmp_user, int *count, spconfig_info_t ***list)
{
    MIB_TRACE_ENTRY();
    /* system-wide: no domain name is sent */
    return tgr_query_list<spconfig_info_t>(__func__, snmp_user, NULL, "list-spconfig",
        parse_xml_v3_get_spconfig, count, list, TGR_TRACE_SYSTEM_WIDE);
}

int
get_core(const char *snmp_user, const char *tarn_name, int *count, core_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<core_info_t>(__func__, snmp_user, tarn_name, "list-bindings",
        parse_xml_v3_get_core, count, list);
}
