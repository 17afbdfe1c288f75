/*
 * tarnTable: one row per domain, and the administrative-state column that
 * starts and stops a domain.
 */
#include "mib_tarn_table.h"
#include "mib_table_per_domain.h"

#include <stdlib.h>
#include <string.h>

#include "mib_tarnMIB.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

// Fills one row per domain from the manager and passes accepted writes of the administrative state
// back to it. tarn_desc ties the column list, the refresh and the SET handler to tarn_table for
// the shared table code. A refresh gets the domain list, queries the details of each domain,
// merges them into the list record and writes the row from that. A SET runs in phases: the first
// checks the value and keeps it with the request, and the action phase reads it back and sends the
// start or stop.
typedef struct tarn_data {
    // Must stay the first member, because tarnTable_set_phase casts a mib_row_t pointer straight
    // to this type.
    mib_row_t hdr;
    char d_tarnName[256];
    // Takes the value of an accepted SET and is put back to 0 when a refresh writes the row; it is
    // not read from the manager.
    int32_t admin_state;
    int32_t state;
    int64_t num_vcpu;
    int64_t mem_size;
    int32_t mem_unit;
    int64_t num_crypto;
    int64_t num_iobus;
    char uuid[256];
    char mac_addr[256];
    char hostid[256];
    char failure_policy[256];
    char master[256];
    char extended_mapin_space[256];
    char threading[256];
    int64_t wcore;
    char cpu_arch[256];
    int64_t shutdown_group;
} tarn_data_t;

// Numbers 2 and 4 to 7 are also spelled out in the OIDs of the notification senders, so a
// renumbering has to be made in both places.
const mib_column_t tarn_columns[] = {
    MIB_COLUMN(tarn_data_t, 2, d_tarnName),
    MIB_COLUMN(tarn_data_t, 3, admin_state),
    MIB_COLUMN(tarn_data_t, 4, state),
    MIB_COLUMN(tarn_data_t, 5, num_vcpu),
    MIB_COLUMN(tarn_data_t, 6, mem_size),
    MIB_COLUMN(tarn_data_t, 7, mem_unit),
    MIB_COLUMN(tarn_data_t, 8, num_crypto),
    MIB_COLUMN(tarn_data_t, 9, num_iobus),
    MIB_COLUMN(tarn_data_t, 10, uuid),
    MIB_COLUMN(tarn_data_t, 11, mac_addr),
    MIB_COLUMN(tarn_data_t, 12, hostid),
    MIB_COLUMN(tarn_data_t, 13, failure_policy),
    MIB_COLUMN(tarn_data_t, 14, master),
    MIB_COLUMN(tarn_data_t, 15, extended_mapin_space),
    MIB_COLUMN(tarn_data_t, 16, threading),
    MIB_COLUMN(tarn_data_t, 17, wcore),
    MIB_COLUMN(tarn_data_t, 18, cpu_arch),
    MIB_COLUMN(tarn_data_t, 19, shutdown_group),
};

// Must equal the number of admin_state in tarn_columns; the SET handler rejects every other
// column.
#define TARN_ADMIN_STATE_COLUMN 3

int tarninfo_update(void);
int tarnTable_set_phase(mib_table_t *, mib_row_t *, netsnmp_agent_request_info *,
    netsnmp_request_info *, netsnmp_table_request_info *);

const mib_table_desc_t tarn_desc = {
    .reg_name = "tarnTable",
    .prefix = "tarn",
    .next_name = "tarnTable_nexttarn",
    .table_oid = TARN_MIB_OID(1, 1, 1, 1),
    .row_size = sizeof(tarn_data_t),
    .columns = tarn_columns,
    .ncolumns = std::size(tarn_columns),
    .name_offset = offsetof(tarn_data_t, d_tarnName),
    .refresh = tarninfo_update,
    .set_phase = tarnTable_set_phase,
};

mib_table_t tarn_table = {.desc = &tarn_desc};

/* Writes one domain's row. 0, or -1 when no row could be allocated. */
int tarninfo_update_one(const tarninfo_t *rec)
{
    MIB_TRACE_HERE();
    // Has to be asked before mib_table_row, which returns a row in either case and so would hide
    // whether it is new. Only a new row gets its name copied.
    bool fresh = mib_table_lookup_exact(&tarn_table, rec->index) == nullptr;
    tarn_data_t *row = mib_table_row<tarn_data_t>(&tarn_table, rec->index, __FILE__, __LINE__);
    if (row == nullptr)
        return -1;
    if (fresh)
        mib_copy_text(row->d_tarnName, rec->name);
    // Neither start (1) nor stop (2): the record has no requested state to show.
    row->admin_state = 0;
    row->state = rec->state;
    row->num_vcpu = rec->num_vcpu;
    row->mem_size = rec->mem_size;
    row->mem_unit = rec->mem_unit;
    row->num_crypto = rec->num_crypto;
    row->num_iobus = rec->num_iobus;
    mib_copy_text(row->uuid, rec->uuid);
    mib_copy_text(row->mac_addr, rec->mac_addr);
    mib_copy_text(row->hostid, rec->hostid);
    mib_copy_text(row->failure_policy, rec->failure_policy);
    mib_copy_text(row->master, rec->master);
    mib_copy_text(row->extended_mapin_space, rec->extended_mapin_space);
    mib_copy_text(row->threading, rec->threading);
    row->wcore = rec->wcore;
    mib_copy_text(row->cpu_arch, rec->cpu_arch);
    row->shutdown_group = rec->shutdown_group;
    return 0;
}

// Releases the records from position from onwards and then the array; earlier entries must already
// have been freed by the caller.
void free_list(tarninfo_t **list, int count, int from)
{
    for (int i = from; i < count; i++)
        free(list[i]);
    free(list);
}

/* The refresh: the worker holds the lock. */
int tarninfo_update(void)
{
    MIB_TRACE_HERE();
    tarninfo_t **list;
    int rc;
    int count = mib_refresh_domains(&tarn_table, __func__, MIB_DOMAINS_TRACE_ALL, &list, &rc);
    // Leaves before the cleanup below, and list is not touched on this path.
    if (count == 0)
        return rc;
    mib_table_cleanup(&tarn_table);
    for (int p = 0; p < count; p++) {
        tarninfo_t *rec = list[p];
        tarninfo_t *info = nullptr;
        // The details come from a second query by name and are copied into the list record, so
        // that the row is written from one record.
        if (get_tarninfo(tarn_table.snmp_user, rec->name, &info) == -1) {
            DEBUGMSGTL(("tarnMIB", "%s: failed to get tarn info for tarn_name=%s\n",
                __func__, rec->name));
            // The records before p are already freed, so freeing starts at p. If the third of five
            // domains fails, rows 1 and 2 have been written and the other three are not.
            free_list(list, count, p);
            return 0;
        }
        rec->num_vcpu = info->num_vcpu;
        rec->mem_size = info->mem_size;
        rec->mem_unit = info->mem_unit;
        rec->num_crypto = info->num_crypto;
        rec->num_iobus = info->num_iobus;
        mib_copy_text(rec->uuid, info->uuid);
        mib_copy_text(rec->mac_addr, info->mac_addr);
        mib_copy_text(rec->hostid, info->hostid);
        mib_copy_text(rec->failure_policy, info->failure_policy);
        mib_copy_text(rec->master, info->master);
        mib_copy_text(rec->extended_mapin_space, info->extended_mapin_space);
        mib_copy_text(rec->threading, info->threading);
        rec->wcore = info->wcore;
        mib_copy_text(rec->cpu_arch, info->cpu_arch);
        rec->shutdown_group = info->shutdown_group;
        // The index is the position in this fetch, counted from 1, so the first record gets 1.
        // When a domain drops out of the list, those behind it move up by one.
        rec->index = (uint64_t)p + 1;
        (void)tarninfo_update_one(rec);
        free(rec);
        list[p] = nullptr;
        free(info);
    }
    free(list);
    return 0;
}

/* The value a varbind's reserve phase accepted, kept for its action phase. */
int32_t *kept_value(netsnmp_request_info *request)
{
    return static_cast<int32_t *>(netsnmp_request_get_list_data(request, "tarnAdminState"));
}

/*
 * The SET phases of tarnAdminState. A value other than start (1) or stop
 * (2), a missing row and a start or stop that the manager refuses are
 * errors to the SNMP manager, not silent successes.
 */
int tarnTable_set_phase(mib_table_t *, mib_row_t *r, netsnmp_agent_request_info *reqinfo,
    netsnmp_request_info *request, netsnmp_table_request_info *tinfo)
{
    tarn_data_t *row = reinterpret_cast<tarn_data_t *>(r);
    switch (reqinfo->mode) {
    case MODE_SET_RESERVE1: {
        // The checks run from column to type, row and value, and the first that fails decides the
        // error: a wrong type on a missing row is reported as a wrong type.
        if (tinfo->colnum != TARN_ADMIN_STATE_COLUMN) {
            /* readOnly is SNMPv1's status; v2c and v3 say notWritable. */
            bool v1 = reqinfo->asp != nullptr && reqinfo->asp->pdu != nullptr &&
                      reqinfo->asp->pdu->version == SNMP_VERSION_1;
            netsnmp_set_request_error(reqinfo, request,
                v1 ? SNMP_ERR_READONLY : SNMP_ERR_NOTWRITABLE);
            return 0;
        }
        if (request->requestvb->type != ASN_INTEGER || request->requestvb->val.integer == nullptr) {
            netsnmp_set_request_error(reqinfo, request, SNMP_ERR_WRONGTYPE);
            return 0;
        }
        int32_t value = (int32_t)*request->requestvb->val.integer;
        if (row == nullptr) {
            netsnmp_set_request_error(reqinfo, request, SNMP_ERR_NOCREATION);
            return 0;
        }
        if (value != TARN_ADMIN_START && value != TARN_ADMIN_STOP) {
            netsnmp_set_request_error(reqinfo, request, SNMP_ERR_WRONGVALUE);
            return 0;
        }
        // The value has to outlive this call, so it goes on the heap; the free given to the data
        // list releases it together with the request's data.
        int32_t *kept = static_cast<int32_t *>(malloc(sizeof(int32_t)));
        if (kept == nullptr) {
            netsnmp_set_request_error(reqinfo, request, SNMP_ERR_RESOURCEUNAVAILABLE);
            return 0;
        }
        *kept = value;
        netsnmp_request_add_list_data(request,
            netsnmp_create_data_list("tarnAdminState", kept, free));
        row->admin_state = value;
        return 1;
    }
    // Nothing is left to check or send in these phases; the result only tells whether the row
    // exists.
    case MODE_SET_RESERVE2:
    case MODE_SET_COMMIT:
        return row != nullptr;
    case MODE_SET_ACTION: {
        if (row == nullptr)
            return 0;
        int32_t *kept = kept_value(request);
        if (kept != nullptr && (*kept == TARN_ADMIN_START || *kept == TARN_ADMIN_STOP)) {
            // The command is sent on behalf of the requesting SNMP user; the returned string is
            // owned here and freed after the call.
            char *user = get_snmp_user_from_pdu(reqinfo);
            // Sent in the action phase, which comes before commit, so a refusal can still fail the
            // SET.
            if (send_tarn_active_mgmt(user, row->d_tarnName, *kept) != 0)
                netsnmp_set_request_error(reqinfo, request, SNMP_ERR_COMMITFAILED);
            free(user);
        }
        return 1;
    }
    default:    /* free, undo */
        return 0;
    }
}

} // namespace

// The descriptor inside tarn_table brings the refresh and SET handlers along, so both are set up
// by this one call.
int tarnTable_init(void)
{
    return mib_table_init(&tarn_table);
}
