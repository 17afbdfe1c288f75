/*
 * coreTable: one row for every physical core that a domain's virtual CPUs
 * are bound to, for every domain.
 */
#include "mib_table_per_domain.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

/* The row mirrors the reply record; the record's own index is not served. */
typedef struct core_data {
    mib_row_t hdr;
    core_info_t rec;
} core_data_t;

const mib_column_t core_columns[] = {
    MIB_COLUMN(core_data_t, 2, rec.tarn_index),
    MIB_COLUMN(core_data_t, 3, rec.cid),
    MIB_COLUMN(core_data_t, 4, rec.cpuset),
};

int core_update(void);

const mib_table_desc_t core_desc = {
    .reg_name = "coreTable",
    .prefix = "core",
    .next_name = "coreTable_nextcore",
    .table_oid = TARN_MIB_OID(1, 1, 3, 14),
    .row_size = sizeof(core_data_t),
    .columns = core_columns,
    .ncolumns = std::size(core_columns),
    .name_offset = offsetof(core_data_t, rec.cid),
    .refresh = core_update,
};

mib_table_t core_table = {.desc = &core_desc};

int core_update_one(const core_info_t *rec)
{
    MIB_TRACE_HERE();
    core_data_t *row = mib_table_store<core_data_t>(&core_table, rec, __FILE__, __LINE__);
    if (row == nullptr)
        return -1;
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu tarn_index=%lu cid=%s cpuset=%s\n", __func__,
        (unsigned long)row->hdr.index, (unsigned long)rec->tarn_index, rec->cid, rec->cpuset));
    return 0;
}

int core_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<core_info_t> m = {
        .fn = "core_update",
        .query = get_core,
        .missing_fmt = "%s: No core found for tarn = %s\n",
        .trace_domain_list = true,
        .update_one = core_update_one,
    };
    return mib_refresh_per_domain(&core_table, m);
}

} // namespace

int coreTable_init(void)
{
    return mib_table_init(&core_table);
}
