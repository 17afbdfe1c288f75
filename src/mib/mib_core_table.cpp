/*
 * coreTable: one row for every physical core that a domain's virtual CPUs
 * are bound to, for every domain.
 */
#include "mib_table.h"
#include "mib_tables.h"

#include <string.h>

#include "mib_table_per_domain.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

typedef struct core_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char cid[256];
    char cpuset[256];
} core_data_t;

#define COL(c, kind, field) { c, kind, offsetof(core_data_t, field) }
const mib_column_t core_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, cid),
    COL(4, MIB_COL_TEXT, cpuset),
};
#undef COL

int core_update(void);
int coreTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void coreTable_return(unsigned int, void *);

const mib_table_desc_t core_desc = {
    "coreTable", "core", "coreTable_handler", "coreTable_return", "coreTable_nextcore",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 14},
    4, sizeof(core_data_t), core_columns, sizeof(core_columns) / sizeof(core_columns[0]),
    offsetof(core_data_t, cid),
    core_update, coreTable_handler, coreTable_return, nullptr,
    0, 0,
};

mib_table_t core_table = MIB_TABLE_STATE(&core_desc);

int core_update_one(const core_info_t *rec)
{
    MIB_TRACE_HERE();
    core_data_t *row = reinterpret_cast<core_data_t *>(
        mib_table_row_for_write(&core_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return -1;
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->cid, rec->cid);
    mib_copy_text(row->cpuset, rec->cpuset);
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu tarn_index=%lu cid=%s cpuset=%s\n", __func__,
        (unsigned long)row->hdr.index, (unsigned long)row->tarn_index, row->cid, row->cpuset));
    return 0;
}

int core_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<core_info_t> m = {
        "core_update", get_core, "%s: No core found for tarn = %s\n", 1, core_update_one, nullptr,
    };
    return mib_refresh_per_domain(&core_table, m);
}

int coreTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&core_table, handler, reginfo, reqinfo, requests);
}

void coreTable_return(unsigned int, void *cache)
{
    mib_table_return(&core_table, cache);
}

} // namespace

int coreTable_init(void)
{
    return mib_table_init(&core_table);
}
