/*
 * Walks a subtree of the agent on 127.0.0.1:161 with SNMPv2c GETNEXT or
 * GETBULK requests, one PDU at a time, and prints the number of varbinds,
 * the number of PDUs, the whole walk's seconds and the longest PDU's.
 *
 *   walk_timer next|bulk COMMUNITY OID [MAX_REPETITIONS]
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Each request asks for what follows cur, the last OID accepted from the previous reply, so a
// reply must be scanned before the next PDU can be built. Returns 0 after a full walk, 1 when the
// session or a request fails, 2 for bad arguments.
int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: walk_timer next|bulk COMMUNITY OID [MAX_REPETITIONS]\n");
        return 2;
    }
    bool bulk = strcmp(argv[1], "bulk") == 0;
    int reps = argc > 4 ? atoi(argv[4]) : 10;
    // Set before init_snmp, which would otherwise read the library's configuration files and let
    // them change the session.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    init_snmp("walk_timer");
    netsnmp_session s;
    snmp_sess_init(&s);
    char peer[] = "127.0.0.1:161";
    s.peername = peer;
    s.version = SNMP_VERSION_2c;
    s.community = (u_char *)argv[2];
    s.community_len = strlen(argv[2]);
    // The library counts in microseconds, so this is 30 seconds.
    s.timeout = 30 * 1000000L;
    // Without retries a lost packet ends the walk with an error instead of being hidden inside a
    // PDU's time.
    s.retries = 0;
    netsnmp_session *ss = snmp_open(&s);
    if (ss == nullptr) {
        snmp_perror("snmp_open");
        return 1;
    }
    oid root[MAX_OID_LEN], cur[MAX_OID_LEN];
    size_t root_len = MAX_OID_LEN;
    if (!read_objid(argv[3], root, &root_len)) {
        fprintf(stderr, "bad OID %s\n", argv[3]);
        return 2;
    }
    memcpy(cur, root, root_len * sizeof(oid));
    size_t cur_len = root_len;
    long varbinds = 0, pdus = 0;
    double longest = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (bool done = false; !done;) {
        netsnmp_pdu *pdu = snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT);
        if (bulk) {
            pdu->non_repeaters = 0;
            pdu->max_repetitions = reps;
        }
        snmp_add_null_var(pdu, cur, cur_len);
        netsnmp_pdu *resp = nullptr;
        auto p0 = std::chrono::steady_clock::now();
        // The library takes over the request PDU here; only resp is left for this loop to free.
        int st = snmp_synch_response(ss, pdu, &resp);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
        pdus++;
        if (dt > longest)
            longest = dt;
        if (st != STAT_SUCCESS || resp == nullptr || resp->errstat != SNMP_ERR_NOERROR) {
            fprintf(stderr, "request failed (status %d)\n", st);
            if (resp)
                snmp_free_pdu(resp);
            snmp_close(ss);
            return 1;
        }
        // Assume the end until a varbind inside the subtree clears it, so that a reply with no
        // varbinds also stops the walk.
        done = true;
        for (netsnmp_variable_list *v = resp->variables; v != nullptr; v = v->next_variable) {
            // The length test comes before memcmp, so a name shorter than the root is never
            // compared past its end.
            if (v->type == SNMP_ENDOFMIBVIEW || v->type == SNMP_NOSUCHOBJECT ||
                v->type == SNMP_NOSUCHINSTANCE || v->name_length < root_len ||
                memcmp(v->name, root, root_len * sizeof(oid)) != 0) {
                done = true;
                break;
            }
            varbinds++;
            // Copied because the names belong to resp, which is freed before the next request uses
            // cur.
            memcpy(cur, v->name, v->name_length * sizeof(oid));
            cur_len = v->name_length;
            done = false;
        }
        snmp_free_pdu(resp);
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%ld %ld %.6f %.6f\n", varbinds, pdus, total, longest);
    snmp_close(ss);
    return 0;
}
