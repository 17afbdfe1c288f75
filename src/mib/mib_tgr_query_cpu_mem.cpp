/*
 * Queries of one domain's bound virtual CPUs and memory.
 */
#include "mib_tgr_queries.h"
#include "mib_tgr_query_steps.h"
#include "mib_trace.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

// Three queries put the same "list-bindings" question for one domain and differ only in the record
// type and the reader they give to tgr_query_list. Adding another one means a matching pair of
// record type and reader.
int get_vcpu(const char *snmp_user, const char *tarn_name, int *count, vcpu_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<vcpu_info_t>(__func__, snmp_user, tarn_name, "list-bindings",
                                       parse_xml_v3_get_vcpu, count, list);
}

// __func__ is passed from here so that the shared step can name this query, not itself.
int get_vmem(const char *snmp_user, const char *tarn_name, int *count, vmem_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<vmem_info_t>(__func__, snmp_user, tarn_name, "list-bindings",
                                       parse_xml_v3_get_vmem, count, list);
}

// The template argument must match the record type that the reader fills.
int get_vmem_physbind(const char *snmp_user, const char *tarn_name, int *count,
                      vmem_physbind_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<vmem_physbind_info_t>(__func__, snmp_user, tarn_name, "list-bindings",
                                                parse_xml_v3_get_vmem_physbind, count, list);
}
