/*
 * A tiny agent module serving an in-memory table at once, with the agent's
 * own table-data helper: the yardstick that the module's walks are
 * measured against, and a module that takes a table's OID first to provoke
 * a duplicate registration.
 *
 *   MEMTABLE_OID   dotted OID of the table (required)
 *   MEMTABLE_ROWS  rows, default 10
 *   MEMTABLE_COLS  INTEGER columns 2..COLS+1, default 10
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdlib>
#include <cstring>

namespace {

int env_int(const char *name, int dflt)
{
    const char *v = getenv(name);
    return v != nullptr && *v != '\0' ? atoi(v) : dflt;
}

int memtable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    if (reqinfo->mode != MODE_GET)
        return SNMP_ERR_NOERROR;
    for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
        if (r->processed)
            continue;
        netsnmp_table_request_info *ti = netsnmp_extract_table_info(r);
        netsnmp_tdata_row *row = netsnmp_tdata_extract_row(r);
        if (ti == nullptr || row == nullptr || row->indexes == nullptr)
            continue;
        long v = (long)*row->indexes->val.integer * 100 + (long)ti->colnum;
        snmp_set_var_typed_value(r->requestvb, ASN_INTEGER, (u_char *)&v, sizeof(v));
    }
    return SNMP_ERR_NOERROR;
}

} // namespace

extern "C" void init_memtable(void)
{
    const char *text = getenv("MEMTABLE_OID");
    if (text == nullptr)
        return;
    oid name[MAX_OID_LEN];
    size_t len = MAX_OID_LEN;
    if (read_objid(text, name, &len) == 0) {
        snmp_log(LOG_ERR, "memtable: bad MEMTABLE_OID '%s'\n", text);
        return;
    }
    int rows = env_int("MEMTABLE_ROWS", 10);
    int cols = env_int("MEMTABLE_COLS", 10);
    netsnmp_tdata *table = netsnmp_tdata_create_table("memtable", 0);
    netsnmp_table_registration_info *tinfo = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    netsnmp_table_helper_add_indexes(tinfo, ASN_UNSIGNED, 0);
    tinfo->min_column = 2;
    tinfo->max_column = (unsigned int)cols + 1;
    netsnmp_handler_registration *reg = netsnmp_create_handler_registration(
        "memtable", memtable_handler, name, len, HANDLER_CAN_RONLY);
    for (int r = 1; r <= rows; r++) {
        netsnmp_tdata_row *row = netsnmp_tdata_create_row();
        u_long idx = (u_long)r;
        netsnmp_tdata_row_add_index(row, ASN_UNSIGNED, &idx, sizeof(idx));
        netsnmp_tdata_add_row(table, row);
    }
    int rc = netsnmp_tdata_register(reg, table, tinfo);
    snmp_log(LOG_INFO, "memtable: registered %s rows=%d cols=%d rc=%d\n", text, rows, cols, rc);
}
