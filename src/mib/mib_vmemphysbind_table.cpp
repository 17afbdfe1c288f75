/*
 * vmemPhysBindTable: one row per bound memory block of every domain, its
 * physical address, real address and size as one text.
 */
#include "mib_res_tables.h"
#include "mib_trace.h"

namespace {

typedef struct vmem_physbind_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char physbind[TARN_TEXT_SIZE];
} vmem_physbind_data_t;

#define COL(c, kind, field) { c, kind, offsetof(vmem_physbind_data_t, field) }
const mib_column_t vmem_physbind_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, physbind),
};
#undef COL

int vmem_physbind_update(void);
int vmemPhysBindTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void vmemPhysBindTable_return(unsigned int, void *);

const mib_table_desc_t vmem_physbind_desc = {
    "vmemPhysBindTable", "vmem_physbind", "vmemPhysBindTable_handler",
    "vmemPhysBindTable_return", "vmemPhysBindTable_nextbind",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 3},
    3, sizeof(vmem_physbind_data_t), vmem_physbind_columns,
    sizeof(vmem_physbind_columns) / sizeof(vmem_physbind_columns[0]),
    0,
    vmem_physbind_update, vmemPhysBindTable_handler, vmemPhysBindTable_return, nullptr,
    1, 0,
};

mib_table_t vmem_physbind_table = MIB_TABLE_STATE(&vmem_physbind_desc);

/* Writes one block's row; 0, or 1 when no row could be allocated. */
int vmem_physbind_update_one(const vmem_physbind_info_t *rec)
{
    MIB_TRACE_HERE();
    vmem_physbind_data_t *row = reinterpret_cast<vmem_physbind_data_t *>(
        mib_table_row_for_write(&vmem_physbind_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return 1;
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->physbind, rec->physbind);
    DEBUGMSGTL(("tarnMIB", "%s: index %lu is @%p stamp=%d\n", __func__,
        (unsigned long)row->hdr.index, (void *)row, row->hdr.stamp));
    return 0;
}

/* The refresh, on the worker with the lock held. */
int vmem_physbind_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<vmem_physbind_info_t> m = {
        "vmem_physbind_update", get_vmem_physbind, "%s: No vmem found for tarn = %s\n", 1,
        vmem_physbind_update_one, "vmem",
    };
    return mib_refresh_per_domain(&vmem_physbind_table, m);
}

int vmemPhysBindTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&vmem_physbind_table, handler, reginfo, reqinfo, requests);
}

void vmemPhysBindTable_return(unsigned int, void *cache)
{
    mib_table_return(&vmem_physbind_table, cache);
}

} // namespace

int vmemPhysBindTable_init(void)
{
    return mib_table_init(&vmem_physbind_table);
}
