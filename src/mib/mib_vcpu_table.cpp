/*
 * vcpuTable: one row for every virtual CPU bound to every domain.
 */
#include "mib_table.h"
#include "mib_tables.h"

#include <string.h>

#include "mib_table_per_domain.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

typedef struct vcpu_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char vid[256];
    int32_t status;
    char pid[256];
    int64_t phys_bind_usage;
    char cid[256];
    char util_percent[256];
} vcpu_data_t;

#define COL(c, kind, field) { c, kind, offsetof(vcpu_data_t, field) }
const mib_column_t vcpu_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, vid),
    COL(4, MIB_COL_S32, status),
    COL(5, MIB_COL_TEXT, pid),
    COL(6, MIB_COL_S64, phys_bind_usage),
    COL(7, MIB_COL_TEXT, cid),
    COL(8, MIB_COL_TEXT, util_percent),
};
#undef COL

int vcpu_update(void);
int vcpuTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void vcpuTable_return(unsigned int, void *);

const mib_table_desc_t vcpu_desc = {
    "vcpuTable", "vcpu", "vcpuTable_handler", "vcpuTable_return", "vcpuTable_nextvcpu",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 1},
    8, sizeof(vcpu_data_t), vcpu_columns, sizeof(vcpu_columns) / sizeof(vcpu_columns[0]),
    offsetof(vcpu_data_t, vid),
    vcpu_update, vcpuTable_handler, vcpuTable_return, nullptr,
    0, 0,
};

mib_table_t vcpu_table = MIB_TABLE_STATE(&vcpu_desc);

int vcpu_update_one(const vcpu_info_t *rec)
{
    MIB_TRACE_HERE();
    vcpu_data_t *row = reinterpret_cast<vcpu_data_t *>(
        mib_table_row_for_write(&vcpu_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return -1;
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->vid, rec->vid);
    row->status = rec->status;
    mib_copy_text(row->pid, rec->pid);
    row->phys_bind_usage = rec->phys_bind_usage;
    mib_copy_text(row->cid, rec->cid);
    mib_copy_text(row->util_percent, rec->util_percent);
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu tarn_index=%lu vid=%s pid=%s cid=%s\n", __func__,
        (unsigned long)row->hdr.index, (unsigned long)row->tarn_index, row->vid, row->pid,
        row->cid));
    return 0;
}

int vcpu_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<vcpu_info_t> m = {
        "vcpu_update", get_vcpu, "%s: No vcpu found for tarn = %s\n", 1, vcpu_update_one, nullptr,
    };
    return mib_refresh_per_domain(&vcpu_table, m);
}

int vcpuTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&vcpu_table, handler, reginfo, reqinfo, requests);
}

void vcpuTable_return(unsigned int, void *cache)
{
    mib_table_return(&vcpu_table, cache);
}

} // namespace

int vcpuTable_init(void)
{
    return mib_table_init(&vcpu_table);
}
