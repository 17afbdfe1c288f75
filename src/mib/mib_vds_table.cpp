/*
 * vdsTable: one row per virtual disk server of every domain, with the
 * number of volumes it defines and of those bound to virtual disks.
 */
#include "mib_res_tables.h"
#include "mib_trace.h"

namespace {

typedef struct vds_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char service_name[TARN_TEXT_SIZE];
    int64_t num_avail_volumes;
    int64_t num_used_volumes;
} vds_data_t;

#define COL(c, kind, field) { c, kind, offsetof(vds_data_t, field) }
const mib_column_t vds_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, service_name),
    COL(4, MIB_COL_S64, num_avail_volumes),
    COL(5, MIB_COL_S64, num_used_volumes),
};
#undef COL

int vds_update(void);
int vdsTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void vdsTable_return(unsigned int, void *);

const mib_table_desc_t vds_desc = {
    "vdsTable", "vds", "vdsTable_handler", "vdsTable_return", "vdsTable_nextvds",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 4},
    5, sizeof(vds_data_t), vds_columns, sizeof(vds_columns) / sizeof(vds_columns[0]),
    offsetof(vds_data_t, service_name),
    vds_update, vdsTable_handler, vdsTable_return, nullptr,
    1, 0,
};

mib_table_t vds_table = MIB_TABLE_STATE(&vds_desc);

/* Writes one record's row; 0, or 1 when no row could be allocated. */
int vds_update_one(const vds_info_t *rec)
{
    MIB_TRACE_HERE();
    bool fresh = mib_table_lookup_exact(&vds_table, rec->index) == nullptr;
    vds_data_t *row = reinterpret_cast<vds_data_t *>(
        mib_table_row_for_write(&vds_table, rec->index, __FILE__, __LINE__));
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
        "vds_update", get_vds, "%s: No vds found for tarn =%s\n", 1, vds_update_one, "vds",
    };
    return mib_refresh_per_domain(&vds_table, m);
}

int vdsTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&vds_table, handler, reginfo, reqinfo, requests);
}

void vdsTable_return(unsigned int, void *cache)
{
    mib_table_return(&vds_table, cache);
}

} // namespace

int vdsTable_init(void)
{
    return mib_table_init(&vds_table);
}
