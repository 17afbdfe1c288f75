/*
 * vmemTable: one row per domain with bound memory, giving the number of
 * memory blocks bound to it.
 */
#include "mib_res_tables.h"
#include "mib_trace.h"

namespace {

typedef struct vmem_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    int64_t num_mblocks;
} vmem_data_t;

#define COL(c, kind, field) { c, kind, offsetof(vmem_data_t, field) }
const mib_column_t vmem_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_S64, num_mblocks),
};
#undef COL

int vmem_update(void);
int vmemTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void vmemTable_return(unsigned int, void *);

const mib_table_desc_t vmem_desc = {
    "vmemTable", "vmem", "vmemTable_handler", "vmemTable_return", "vmemTable_nextvmem",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 2},
    3, sizeof(vmem_data_t), vmem_columns, sizeof(vmem_columns) / sizeof(vmem_columns[0]),
    0,
    vmem_update, vmemTable_handler, vmemTable_return, nullptr,
    1, 0,
};

mib_table_t vmem_table = MIB_TABLE_STATE(&vmem_desc);

/* Writes one domain's row; 0, or 1 when no row could be allocated. */
int vmem_update_one(const vmem_info_t *rec)
{
    MIB_TRACE_HERE();
    vmem_data_t *row = reinterpret_cast<vmem_data_t *>(
        mib_table_row_for_write(&vmem_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return 1;
    row->tarn_index = rec->tarn_index;
    row->num_mblocks = rec->num_mblocks;
    DEBUGMSGTL(("tarnMIB", "%s: index %lu is @%p stamp=%d\n", __func__,
        (unsigned long)row->hdr.index, (void *)row, row->hdr.stamp));
    return 0;
}

/* The refresh, on the worker with the lock held: one row per domain, the
 * block count in its column, never further rows. */
int vmem_update(void)
{
    MIB_TRACE_HERE();
    tarninfo_t **tarns;
    int rc;
    int ntarn = res_refresh_domains(&vmem_table, __func__, &tarns, &rc);
    if (ntarn == 0)
        return rc;
    mib_table_cleanup(&vmem_table);
    uint64_t nrec = 0;
    for (int p = 0; p < ntarn; p++) {
        int count = 0;
        vmem_info_t **list = nullptr;
        if (get_vmem(vmem_table.snmp_user, tarns[p]->name, &count, &list) == -1 ||
            count <= 0 || list == nullptr) {
            DEBUGMSGTL(("tarnMIB", "%s: No vmem found for tarn = %s\n", __func__, tarns[p]->name));
            tgr_free_list(list, count);
            continue;
        }
        vmem_info_t *rec = list[0];
        rec->tarn_index = (uint64_t)p + 1;
        DEBUGMSGTL(("tarnMIB", "%s: adding tarnIndex=%d\n", __func__, p + 1));
        rec->index = ++nrec;
        (void)vmem_update_one(rec);
        tgr_free_list(list, count);
    }
    res_free_domains(tarns, ntarn);
    return 0;
}

int vmemTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&vmem_table, handler, reginfo, reqinfo, requests);
}

void vmemTable_return(unsigned int, void *cache)
{
    mib_table_return(&vmem_table, cache);
}

} // namespace

int vmemTable_init(void)
{
    return mib_table_init(&vmem_table);
}
