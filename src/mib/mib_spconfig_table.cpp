/*
 * spconfigTable: one row for every configuration stored on the service
 * processor; system-wide, so its rows carry no domain index.
 */
#include "mib_table.h"
#include "mib_tables.h"

#include <stdlib.h>
#include <string.h>

#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

typedef struct spconfig_data {
    mib_row_t hdr;
    char spconfig_name[256];
    char spconfig_status[256];
} spconfig_data_t;

#define COL(c, kind, field) { c, kind, offsetof(spconfig_data_t, field) }
const mib_column_t spconfig_columns[] = {
    COL(2, MIB_COL_TEXT, spconfig_name),
    COL(3, MIB_COL_TEXT, spconfig_status),
};
#undef COL

int spconfig_update(void);
int spconfigTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void spconfigTable_return(unsigned int, void *);

const mib_table_desc_t spconfig_desc = {
    "spconfigTable", "spconfig", "spconfigTable_handler", "spconfigTable_return",
    "spconfigTable_nextspconfig",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 1, 4},
    3, sizeof(spconfig_data_t), spconfig_columns,
    sizeof(spconfig_columns) / sizeof(spconfig_columns[0]),
    offsetof(spconfig_data_t, spconfig_name),
    spconfig_update, spconfigTable_handler, spconfigTable_return, nullptr,
    0, 0,
};

mib_table_t spconfig_table = MIB_TABLE_STATE(&spconfig_desc);

int spconfig_update_one(const spconfig_info_t *rec)
{
    MIB_TRACE_HERE();
    spconfig_data_t *row = reinterpret_cast<spconfig_data_t *>(
        mib_table_row_for_write(&spconfig_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return -1;
    mib_copy_text(row->spconfig_name, rec->spconfig_name);
    mib_copy_text(row->spconfig_status, rec->spconfig_status);
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu spconfig_name=%s spconfig_status=%s\n", __func__,
        (unsigned long)row->hdr.index, row->spconfig_name, row->spconfig_status));
    return 0;
}

/*
 * The rows go before the manager is asked: after a failed query the table
 * is empty rather than showing configurations that may no longer exist.
 */
int spconfig_update(void)
{
    MIB_TRACE_HERE();
    mib_table_new_generation(&spconfig_table);
    mib_table_cleanup(&spconfig_table);
    int n = 0;
    spconfig_info_t **list = nullptr;
    if (get_spconfig(spconfig_table.snmp_user, &n, &list) == -1) {
        DEBUGMSGTL(("tarnMIB", "%s: No spconfig found\n", __func__));
        return SNMP_ERR_RESOURCEUNAVAILABLE;
    }
    for (int i = 0; i < n; i++) {
        list[i]->index = (uint64_t)i + 1;
        (void)spconfig_update_one(list[i]);
        free(list[i]);
    }
    free(list);
    return 0;
}

int spconfigTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&spconfig_table, handler, reginfo, reqinfo, requests);
}

void spconfigTable_return(unsigned int, void *cache)
{
    mib_table_return(&spconfig_table, cache);
}

} // namespace

int spconfigTable_init(void)
{
    return mib_table_init(&spconfig_table);
}
