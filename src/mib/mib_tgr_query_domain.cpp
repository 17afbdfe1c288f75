/*
 * Domain queries: the domain list, one domain's and every domain's
 * details, starting and stopping a domain, and the user of an SNMP request.
 */
#include "mib_tgr_queries.h"
#include "mib_tgr_query_steps.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "mib_tgr_channel.h"
#include "mib_tgr_kept.h"
#include "mib_tgr_xml_v3_parse.h"
#include "util.h"
#include "xml_common.h"
#include "mib_trace.h"

// Asks for the domain list, counts its entries, then builds one record per "data" element holding
// only the name and state; get_all_tarninfo fills in the rest. The outputs are set only at the
// very end, so each failure path frees the reply and whatever was built and leaves the caller with
// 0 and NULL.
int get_tarn_names(const char *snmp_user, int *count, tarninfo_t ***list)
{
    MIB_TRACE_ENTRY();
    DEBUGMSGTL(("tarnMIB", "%s: snmp_user=%s tarn_name=%s\n", __func__,
                snmp_user != NULL ? snmp_user : "NULL", "NULL"));
    *count = 0;
    *list = NULL;

    tgr_ask_failure_t failure;
    // The "list-" prefix makes this a question that tgr_ask may answer from a kept reply; without
    // a domain name it is filed under an empty domain.
    xmlDocPtr reply = tgr_ask(snmp_user, NULL, "list-domain", &failure);
    if (reply == NULL && failure == TGR_ASK_NO_REQUEST) {
        DEBUGMSGTL(("tarnMIB", "Error: can not create list xml file\n"));
        return -1;
    }
    if (reply == NULL) {
        DEBUGMSGTL(("tarnMIB", "Error: xml_received is NULL\n"));
        return -1;
    }

    int n = 0;
    // n sizes the array and also bounds the loop below, so the reader's idea of a countable entry
    // and the loop's must agree.
    if (parse_xml_v3_get_tarn_cnt(reply, &n) != 0) {
        tgr_query_parse_failed(__func__, reply);
        xmlFreeDoc(reply);
        return -1;
    }
    DEBUGMSGTL(("tarnMIB", "%s: Number of tarns found =%d \n", __func__, n));

    // Zeroed slots, so an unfilled one is NULL rather than garbage.
    tarninfo_t **l = static_cast<tarninfo_t **>(calloc(n, sizeof(*l)));
    if (l == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: can't alloc memory for tarn_list\n", __func__));
        xmlFreeDoc(reply);
        return -1;
    }
    xmlNodePtr cmd = xml_find_subnode(xmlDocGetRootElement(reply), "cmd");
    if (cmd == NULL) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing <cmd> tag\n", __func__));
        free(l);
        xmlFreeDoc(reply);
        return -1;
    }
    /* The first n "data" children of cmd, in document order: the run that
     * the count covered. */
    int i = 0;
    // i counts records stored, not siblings visited. For the children data, other, data with n =
    // 2, the middle one is passed over and the two records land in slots 0 and 1.
    for (xmlNodePtr data = xml_find_subnode(cmd, "data"); i < n && data != NULL;
         data = xml_get_next_ele_node(data)) {
        if (xmlStrcmp(data->name, reinterpret_cast<const xmlChar *>("data")) != 0)
            continue;
        xmlChar *name = parse_xml_v3_get_tarn_name(data);
        if (name == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: XML Missing tarn name\n", __func__));
            // Slots 0 to i - 1 hold records at this point, so i is exactly the number to free.
            tgr_free_list(l, i);
            xmlFreeDoc(reply);
            return -1;
        }
        DEBUGMSGTL(("tarnMIB", "%s: Found name for tarn=%d tarn_name=%s\n", __func__, i, name));
        // Zeroed, so the fields this query does not fill, index among them, read as 0.
        l[i] = static_cast<tarninfo_t *>(calloc(1, sizeof(tarninfo_t)));
        if (l[i] == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: can't alloc memory for tarn_list[]\n", __func__));
            xmlFree(name);
            tgr_free_list(l, i);
            xmlFreeDoc(reply);
            return -1;
        }
        // The name is copied into the record's fixed array and cut if longer, which is why the
        // libxml2 string can be freed right after.
        tgr_copy_text(l[i]->name, sizeof(l[i]->name), reinterpret_cast<const char *>(name));
        xmlFree(name);
        l[i]->state = parse_xml_v3_get_tarn_state(data);
        i++;
    }
    // The records hold copies and nothing points into the tree any more.
    xmlFreeDoc(reply);
    *count = n;
    *list = l;
    return 0;
}

/* One request of get_tarninfo: 0 with *rec from reader, or -1. */
static int get_tarninfo_part(const char *fn, const char *snmp_user, const char *tarn_name,
                             const char *action, int (*reader)(xmlDocPtr, tarninfo_t **),
                             tarninfo_t **rec)
{
    return tgr_query_one<tarninfo_t>(fn, snmp_user, tarn_name, action, reader, rec);
}

// Builds one record from two replies: the "list-constraints" record is the base, and the
// "list-bindings" record gives only the MAC address and host id. The first is kept private until
// the second has succeeded, so the caller never sees a half-filled record.
int get_tarninfo(const char *snmp_user, const char *tarn_name, tarninfo_t **rec)
{
    MIB_TRACE_ENTRY();
    *rec = NULL;
    tarninfo_t *info = NULL, *bind = NULL;
    if (get_tarninfo_part(__func__, snmp_user, tarn_name, "list-constraints",
                          parse_xml_v3_get_tarninfo, &info) != 0)
        return -1;
    if (get_tarninfo_part(__func__, snmp_user, tarn_name, "list-bindings",
                          parse_xml_v3_get_tarninfo_bind, &bind) != 0) {
        // The first record already exists here and would leak without this.
        free(info);
        return -1;
    }
    // Whole arrays are copied, terminators included; both sides are the same struct field, so the
    // sizes match.
    memcpy(info->mac_addr, bind->mac_addr, sizeof(info->mac_addr));
    memcpy(info->hostid, bind->hostid, sizeof(info->hostid));
    free(bind);
    *rec = info;
    return 0;
}

// Takes the list from get_tarn_names and completes each record in place through get_tarninfo.
// Three domains make 1 + 2 * 3 = 7 questions, though some may be answered from kept replies. The
// outputs are assigned only after the last domain, so a failure halfway hands out nothing.
int get_all_tarninfo(const char *snmp_user, int *count, tarninfo_t ***list)
{
    MIB_TRACE_ENTRY();
    *count = 0;
    *list = NULL;
    int n = 0;
    tarninfo_t **l = NULL;
    if (get_tarn_names(snmp_user, &n, &l) != 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: get_tarn_names failed\n", __func__));
        return -1;
    }
    // An empty list is a success with count 0, unlike a failed list query, which returned -1
    // above.
    if (n <= 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: No tarn found\n", __func__));
        tgr_free_list(l, n);
        return 0;
    }
    DEBUGMSGTL(("tarnMIB", "%s: Number of tarns found =%d \n", __func__, n));

    for (int p = 0; p < n; p++) {
        // r is borrowed from the list and stays there; d is a temporary record that this loop
        // frees after copying.
        tarninfo_t *r = l[p], *d = NULL;
        if (get_tarninfo(snmp_user, r->name, &d) != 0) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: Failed to get tarninfo for tarn_name=%s\n",
                        __func__, r->name));
            // Frees all n records, the completed ones too. d needs no freeing, because
            // get_tarninfo leaves it NULL when it fails.
            tgr_free_list(l, n);
            return -1;
        }
        // Copied field by field, since assigning the whole struct would overwrite the name and
        // state that came from the list. A field added to the record and filled by get_tarninfo
        // must be added here too, or it stays 0.
        r->num_vcpu = d->num_vcpu;
        r->mem_size = d->mem_size;
        r->mem_unit = d->mem_unit;
        r->num_crypto = d->num_crypto;
        r->num_iobus = d->num_iobus;
        memcpy(r->uuid, d->uuid, sizeof(r->uuid));
        memcpy(r->mac_addr, d->mac_addr, sizeof(r->mac_addr));
        memcpy(r->hostid, d->hostid, sizeof(r->hostid));
        memcpy(r->failure_policy, d->failure_policy, sizeof(r->failure_policy));
        memcpy(r->master, d->master, sizeof(r->master));
        memcpy(r->extended_mapin_space, d->extended_mapin_space, sizeof(r->extended_mapin_space));
        memcpy(r->threading, d->threading, sizeof(r->threading));
        r->wcore = d->wcore;
        memcpy(r->cpu_arch, d->cpu_arch, sizeof(r->cpu_arch));
        r->shutdown_group = d->shutdown_group;
        // Indexes start at 1: p = 0 gives 1. They follow list position, so a domain's index can
        // change when the list does.
        r->index = static_cast<uint64_t>(p) + 1;
        free(d);
    }
    *count = n;
    *list = l;
    return 0;
}

// Maps the state to an action, sends it and reduces the answer to 0 or -1. An unsupported state is
// refused before anything is sent, so it also leaves the kept replies alone.
int send_tarn_active_mgmt(const char *snmp_user, const char *tarn_name, int tarn_state)
{
    MIB_TRACE_ENTRY();
    DEBUGMSGTL(("tarnMIB", "%s: snmp_user=%s tarn_name=%s tarn_state=%d\n", __func__,
                snmp_user != NULL ? snmp_user : "NULL", tarn_name != NULL ? tarn_name : "NULL",
                tarn_state));
    const char *action;
    if (tarn_state == TARN_ADMIN_START)
        action = "start-domain";
    else if (tarn_state == TARN_ADMIN_STOP)
        action = "stop-domain";
    else {
        DEBUGMSGTL(("tarnMIB", "%s: Error: tarn_state=%d not supported\n", __func__, tarn_state));
        return -1;
    }
    // These actions do not start with "list-", so tgr_ask sends them each time and never answers
    // from a kept reply.
    xmlDocPtr reply = tgr_query_exchange(__func__, snmp_user, tarn_name, action);
    /* Whatever the answer, what was kept may no longer hold. */
    tgr_kept_forget();
    // Without a reply it is unknown whether the daemon acted on the command; the caller gets the
    // same -1 as for a refusal.
    if (reply == NULL)
        return -1;
    int rc = 0;
    // The status reader returns 0 for success; any other value becomes -1.
    if (parse_xml_v3_get_response_status(xmlDocGetRootElement(reply)) != 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: failure response from xml_received\n", __func__));
        rc = -1;
    }
    xmlFreeDoc(reply);
    return rc;
}

// Chooses the user text from the PDU's protocol version and returns it as a heap copy.
char *get_snmp_user_from_pdu(netsnmp_agent_request_info *reqinfo)
{
    MIB_TRACE_ENTRY();
    netsnmp_pdu *pdu = reqinfo != NULL && reqinfo->asp != NULL ? reqinfo->asp->pdu : NULL;
    // -1 stands for a missing PDU because 0 is SNMP_VERSION_1 in Net-SNMP. It leads to the default
    // case, so the version 3 case can use pdu without a check.
    long version = pdu != NULL ? pdu->version : -1;
    std::string user;
    switch (version) {
    case SNMP_VERSION_1:
        user = "snmpV1";
        break;
    case SNMP_VERSION_2c:
        user = "snmpV2";
        break;
    case SNMP_VERSION_3:
        /* The name may not be terminated within its length. */
        if (pdu->securityName != NULL)
            user.assign(pdu->securityName, strnlen(pdu->securityName, pdu->securityNameLen));
        break;
    default:
        DEBUGMSGTL(("tarnMIB", "%s: Error: incorrect snmp_version from pdu=%ld\n", __func__,
                    version));
        user = "unknown";
        break;
    }
    // The local string is destroyed on return, so the caller needs a copy of its own.
    return xstrdup(user.c_str(), __LINE__, __FILE__);
}
