/*
 * vmemTable: one row per domain with bound memory, giving the number of
 * memory blocks bound to it.
 */
#include "mib_res_tables.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

/* The row mirrors the reply record; the record's own index is not served. */
typedef struct vmem_data {
    mib_row_t hdr;
    vmem_info_t rec;
} vmem_data_t;

const mib_column_t vmem_columns[] = {
    MIB_COLUMN(vmem_data_t, 2, rec.tarn_index),
    MIB_COLUMN(vmem_data_t, 3, rec.num_mblocks),
};

int vmem_update(void);

const mib_table_desc_t vmem_desc = {
    .reg_name = "vmemTable",
    .prefix = "vmem",
    .next_name = "vmemTable_nextvmem",
    .table_oid = TARN_MIB_OID(1, 1, 3, 2),
    .row_size = sizeof(vmem_data_t),
    .columns = vmem_columns,
    .ncolumns = std::size(vmem_columns),
    .refresh = vmem_update,
    .user_stored_only_when_idle = true,
};

mib_table_t vmem_table = {.desc = &vmem_desc};

/* Writes one domain's row; 0, or 1 when no row could be allocated. */
int vmem_update_one(const vmem_info_t *rec)
{
    MIB_TRACE_HERE();
    vmem_data_t *row = mib_table_store<vmem_data_t>(&vmem_table, rec, __FILE__, __LINE__);
    if (row == nullptr)
        return 1;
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

} // namespace

int vmemTable_init(void)
{
    return mib_table_init(&vmem_table);
}
