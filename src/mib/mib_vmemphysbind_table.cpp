/*
 * vmemPhysBindTable: one row per bound memory block of every domain, its
 * physical address, real address and size as one text.
 */
#include "mib_res_tables.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

/* The row mirrors the reply record; the record's own index is not served. */
typedef struct vmem_physbind_data {
    mib_row_t hdr;
    vmem_physbind_info_t rec;
} vmem_physbind_data_t;

const mib_column_t vmem_physbind_columns[] = {
    MIB_COLUMN(vmem_physbind_data_t, 2, rec.tarn_index),
    MIB_COLUMN(vmem_physbind_data_t, 3, rec.physbind),
};

int vmem_physbind_update(void);

const mib_table_desc_t vmem_physbind_desc = {
    .reg_name = "vmemPhysBindTable",
    .prefix = "vmem_physbind",
    .next_name = "vmemPhysBindTable_nextbind",
    .table_oid = TARN_MIB_OID(1, 1, 3, 3),
    .row_size = sizeof(vmem_physbind_data_t),
    .columns = vmem_physbind_columns,
    .ncolumns = std::size(vmem_physbind_columns),
    .refresh = vmem_physbind_update,
    .user_stored_only_when_idle = true,
};

mib_table_t vmem_physbind_table = {.desc = &vmem_physbind_desc};

/* Writes one block's row; 0, or 1 when no row could be allocated. */
int vmem_physbind_update_one(const vmem_physbind_info_t *rec)
{
    MIB_TRACE_HERE();
    vmem_physbind_data_t *row =
        mib_table_store<vmem_physbind_data_t>(&vmem_physbind_table, rec, __FILE__, __LINE__);
    if (row == nullptr)
        return 1;
    DEBUGMSGTL(("tarnMIB", "%s: index %lu is @%p stamp=%d\n", __func__,
        (unsigned long)row->hdr.index, (void *)row, row->hdr.stamp));
    return 0;
}

/* The refresh, on the worker with the lock held. */
int vmem_physbind_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<vmem_physbind_info_t> m = {
        .fn = "vmem_physbind_update",
        .query = get_vmem_physbind,
        .missing_fmt = "%s: No vmem found for tarn = %s\n",
        .trace_domain_list = true,
        .update_one = vmem_physbind_update_one,
        .kind = "vmem",
    };
    return mib_refresh_per_domain(&vmem_physbind_table, m);
}

} // namespace

int vmemPhysBindTable_init(void)
{
    return mib_table_init(&vmem_physbind_table);
}
