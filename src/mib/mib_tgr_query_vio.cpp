/*
 * Queries of a domain's virtual I/O and variables. Each is one run of the
 * shared query procedure; get_vds adds a bindings exchange for the number
 * of bound volumes of each disk server.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "mib_tgr_query_steps.h"
#include "mib_tgr_queries.h"
#include "mib_trace.h"

// Takes the disk servers from the first reply, then completes each record with a count looked up
// in the second. The caller sees the list only after both exchanges have succeeded.
int
get_vds(const char *snmp_user, const char *tarn_name, int *count, vds_info_t ***list)
{
    MIB_TRACE_ENTRY();
    // The list is held in locals because the second exchange can still fail; the caller's *count
    // and *list stay 0 and NULL until the end.
    int n = 0;
    vds_info_t **l = NULL;
    if (tgr_query_list<vds_info_t>(__func__, snmp_user, tarn_name, "list-constraints",
            parse_xml_v3_get_vds, &n, &l) != 0) {
        *count = 0;
        *list = NULL;
        return -1;
    }
    *count = 0;
    *list = NULL;
    xmlDocPtr bindings = tgr_query_exchange(__func__, snmp_user, tarn_name, "list-bindings");
    if (bindings == NULL) {
        // The records of the first exchange still belong to this function here, so they must be
        // freed before returning.
        tgr_free_list(l, n);
        return -1;
    }
    /* A bindings reply that cannot be read only costs the used counts. */
    for (int i = 0; i < n; i++) {
        // Matched by service name: a result of 3 is stored as 3, while -1 becomes 0 and then looks
        // the same as a server with no bound volume.
        int used = parse_xml_v3_get_vds_volume_bind(bindings, l[i]->service_name);
        l[i]->num_used_volumes = used == -1 ? 0 : used;
    }
    // Freed only after the loop, since each pass searches this document again.
    xmlFreeDoc(bindings);
    *count = n;
    *list = l;
    return 0;
}

int
get_vdsdev(const char *snmp_user, const char *tarn_name, int *count, vdsdev_info_t ***list)
{
    MIB_TRACE_ENTRY();
    // The record type and the reader are checked against each other by the compiler, but the
    // action is plain text: a wrong one still compiles and can only show up at run time.
    return tgr_query_list<vdsdev_info_t>(__func__, snmp_user, tarn_name, "list-constraints",
        parse_xml_v3_get_vdsdev, count, list);
}

int
get_vdisk(const char *snmp_user, const char *tarn_name, int *count, vdisk_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<vdisk_info_t>(__func__, snmp_user, tarn_name, "list-constraints",
        parse_xml_v3_get_vdisk, count, list);
}

int
get_vsw(const char *snmp_user, const char *tarn_name, int *count, vsw_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<vsw_info_t>(__func__, snmp_user, tarn_name, "list-services",
        parse_xml_v3_get_vsw, count, list);
}

int
get_vnet(const char *snmp_user, const char *tarn_name, int *count, vnet_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<vnet_info_t>(__func__, snmp_user, tarn_name, "list-bindings",
        parse_xml_v3_get_vnet, count, list);
}

int
get_envvars(const char *snmp_user, const char *tarn_name, int *count, envvar_info_t ***list)
{
    MIB_TRACE_ENTRY();
    // __func__ is passed from here so that the debug lines of the shared procedure carry this
    // query's name.
    return tgr_query_list<envvar_info_t>(__func__, snmp_user, tarn_name, "list-constraints",
        parse_xml_v3_get_envvars, count, list);
}

int
get_vcc(const char *snmp_user, const char *tarn_name, int *count, vcc_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return tgr_query_list<vcc_info_t>(__func__, snmp_user, tarn_name, "list-constraints",
        parse_xml_v3_get_vcc, count, list);
}

int
get_vcons(const char *snmp_user, const char *tarn_name, int *count, vcons_info_t ***list)
{
    MIB_TRACE_ENTRY();
    // count and list can be passed straight on, unlike in get_vds, because the one exchange is the
    // whole query and tgr_query_list clears both itself.
    return tgr_query_list<vcons_info_t>(__func__, snmp_user, tarn_name, "list-bindings",
        parse_xml_v3_get_vcons, count, list);
}
