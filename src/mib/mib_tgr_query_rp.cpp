/*
 * Resource-pool totals: one request without a domain name, read by the
 * reader of the resource and of capacity or reserved.
 */
#include "mib_tgr_queries.h"
#include "mib_tgr_query_steps.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "mib_tgr_channel.h"
#include "mib_tgr_kept.h"
#include "mib_tgr_xml_v3_parse.h"
#include "mib_trace.h"

/* Runs the reader of resource and rp_type on reply: its result, or -2 for
 * a resource without readers. */
static int read_rp(xmlDocPtr reply, int resource, int rp_type, uint64_t *qty, int *unit)
{
    // Every value other than RP_TYPE_CAPACITY counts as reserved. ask_rp makes the same test when
    // it picks the action, so both must change together or a reader would get the wrong kind of
    // reply.
    bool capacity = rp_type == RP_TYPE_CAPACITY;
    switch (resource) {
    case RP_RES_CPU:
        return capacity ? parse_xml_v3_get_cpu_rp_capacity(reply, qty, unit)
                        : parse_xml_v3_get_cpu_rp_reserved(reply, qty, unit);
    case RP_RES_MEM:
        return capacity ? parse_xml_v3_get_mem_rp_capacity(reply, qty, unit)
                        : parse_xml_v3_get_mem_rp_reserved(reply, qty, unit);
    // The crypto and I/O bus readers take no unit, so *unit keeps whatever the caller preset,
    // which is 1 from figure_rp.
    case RP_RES_CRYPTO:
        return capacity ? parse_xml_v3_get_crypto_rp_capacity(reply, qty)
                        : parse_xml_v3_get_crypto_rp_reserved(reply, qty);
    case RP_RES_IOBUS:
        return capacity ? parse_xml_v3_get_iobus_rp_capacity(reply, qty)
                        : parse_xml_v3_get_iobus_rp_reserved(reply, qty);
    default:
        // Kept apart from -1 so that figure_rp can tell an unknown resource from a reply that
        // could not be read.
        return -2;
    }
}

/* The request of one pool type: its reply document, or NULL after the
 * debug line of the failing step. */
static xmlDocPtr ask_rp(const char *fn, const char *snmp_user, int rp_type)
{
    const char *action = rp_type == RP_TYPE_CAPACITY ? "list-devices" : "list-bindings";
    tgr_ask_failure_t failure;
    xmlDocPtr reply = tgr_ask(snmp_user, NULL, action, &failure);
    // failure is looked at only when there is no reply; it separates a request that could not be
    // built from an exchange that brought nothing back.
    if (reply == NULL && failure == TGR_ASK_NO_REQUEST)
        DEBUGMSGTL(("tarnMIB", "%s: Error: Failed to create XML for action=%s\n", fn, action));
    else if (reply == NULL)
        DEBUGMSGTL(("tarnMIB", "%s: Error: xml_received is NULL\n", fn));
    return reply;
}

/* One resource's figure from the reply: 0 with *qty and *unit, or -1. */
static int figure_rp(const char *fn, xmlDocPtr reply, int resource, int rp_type, uint64_t *qty,
                     int *unit)
{
    // The reader works on local copies, so a reader that fails halfway cannot leave a partial
    // figure in *qty or *unit; both callers have set those to 0 beforehand.
    uint64_t work_qty = 0;
    int work_unit = 1;
    int rc = read_rp(reply, resource, rp_type, &work_qty, &work_unit);
    if (rc == -2) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: unsupported resource\n", fn));
        return -1;
    }
    if (rc != 0) {
        tgr_query_parse_failed(fn, reply);
        return -1;
    }
    DEBUGMSGTL(("tarnMIB", "%s: rp_type=%d rp_qty=%llu unit=%d\n", fn, rp_type,
                static_cast<unsigned long long>(work_qty), work_unit));
    *qty = work_qty;
    *unit = work_unit;
    return 0;
}

int get_rp(const char *snmp_user, int resource, int rp_type, uint64_t *qty, int *unit)
{
    MIB_TRACE_ENTRY();
    DEBUGMSGTL(("tarnMIB", "%s: snmp_user=%s resource=%d rp_type=%d\n", __func__,
                snmp_user != NULL ? snmp_user : "NULL", resource, rp_type));
    *qty = 0;
    *unit = 0;
    xmlDocPtr reply = ask_rp(__func__, snmp_user, rp_type);
    if (reply == NULL)
        return -1;
    int rc = figure_rp(__func__, reply, resource, rp_type, qty, unit);
    // Freed whether or not the figure was read; the results are plain numbers, so nothing refers
    // to the document afterwards.
    xmlFreeDoc(reply);
    return rc;
}

// Reads the totals of all resources from a single exchange, where get_rp would need one for each.
// The arrays are indexed by the RP_RES_* value itself. A return of 0 means only that a reply came,
// so the caller must check rc[r] before using qty[r] and unit[r].
int get_rp_all(const char *snmp_user, int rp_type, int rc[RP_RES_IOBUS + 1],
               uint64_t qty[RP_RES_IOBUS + 1], int unit[RP_RES_IOBUS + 1])
{
    MIB_TRACE_ENTRY();
    DEBUGMSGTL(("tarnMIB", "%s: snmp_user=%s rp_type=%d\n", __func__,
                snmp_user != NULL ? snmp_user : "NULL", rp_type));
    // Filled before the exchange, so that an early return leaves each resource marked as failed
    // with zero figures.
    for (int r = RP_RES_CPU; r <= RP_RES_IOBUS; r++) {
        rc[r] = -1;
        qty[r] = 0;
        unit[r] = 0;
    }
    xmlDocPtr reply = ask_rp(__func__, snmp_user, rp_type);
    if (reply == NULL)
        return -1;
    // One failure does not end the loop: if only the memory reader fails, rc[RP_RES_MEM] is -1
    // with quantity and unit 0, and the other resources still get their figures.
    for (int r = RP_RES_CPU; r <= RP_RES_IOBUS; r++)
        rc[r] = figure_rp(__func__, reply, r, rp_type, &qty[r], &unit[r]);
    xmlFreeDoc(reply);
    return 0;
}
