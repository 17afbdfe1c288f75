/*
 * vdsTable: one row per virtual disk server of every domain, with the
 * number of volumes it defines and of those bound to virtual disks.
 */
#include "mib_res_tables.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

typedef struct vds_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char service_name[TARN_TEXT_SIZE];
    int64_t num_avail_volumes;
    int64_t num_used_volumes;
} vds_data_t;

const mib_column_t vds_columns[] = {
    MIB_COLUMN(vds_data_t, 2, tarn_index),
    MIB_COLUMN(vds_data_t, 3, service_name),
    MIB_COLUMN(vds_data_t, 4, num_avail_volumes),
    MIB_COLUMN(vds_data_t, 5, num_used_volumes),
};

int vds_update(void);

const mib_table_desc_t vds_desc = {
    .reg_name = "vdsTable",
    .prefix = "vds",
    .next_name = "vdsTable_nextvds",
    .table_oid = TARN_MIB_OID(1, 1, 3, 4),
    .row_size = sizeof(vds_data_t),
    .columns = vds_columns,
    .ncolumns = std::size(vds_columns),
    .name_offset = offsetof(vds_data_t, service_name),
    .refresh = vds_update,
    .user_stored_only_when_idle = true,
};

mib_table_t vds_table = {.desc = &vds_desc};

/* Writes one record's row; 0, or 1 when no row could be allocated. */
int vds_update_one(const vds_info_t *rec)
{
    MIB_TRACE_HERE();
    bool fresh = mib_table_lookup_exact(&vds_table, rec->index) == nullptr;
    vds_data_t *row = mib_table_row<vds_data_t>(&vds_table, rec->index, __FILE__, __LINE__);
    if (row == nullptr)
        return 1;
    if (fresh)
        mib_copy_text(row->service_name, rec->service_name);
    row->tarn_index = rec->tarn_index;
    row->num_avail_volumes = rec->num_avail_volumes;
    row->num_used_volumes = rec->num_used_volumes;
    return 0;
}

/* The refresh, on the worker with the lock held. */
int vds_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<vds_info_t> m = {
        .fn = "vds_update",
        .query = get_vds,
        .missing_fmt = "%s: No vds found for tarn =%s\n",
        .trace_domain_list = true,
        .update_one = vds_update_one,
        .kind = "vds",
    };
    return mib_refresh_per_domain(&vds_table, m);
}

} // namespace

int vdsTable_init(void)
{
    return mib_table_init(&vds_table);
}
