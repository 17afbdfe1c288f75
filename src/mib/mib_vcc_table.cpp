/*
 * vccTable: one row for every virtual console concentrator of every domain.
 */
#include "mib_table.h"
#include "mib_tables.h"

#include <string.h>

#include "mib_table_per_domain.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

typedef struct vcc_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char service_name[256];
    int64_t min_port;
    int64_t max_port;
} vcc_data_t;

#define COL(c, kind, field) { c, kind, offsetof(vcc_data_t, field) }
const mib_column_t vcc_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, service_name),
    COL(4, MIB_COL_S64, min_port),
    COL(5, MIB_COL_S64, max_port),
};
#undef COL

int vcc_update(void);
int vccTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void vccTable_return(unsigned int, void *);

const mib_table_desc_t vcc_desc = {
    "vccTable", "vcc", "vccTable_handler", "vccTable_return", "vccTable_nextvcc",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 9},
    5, sizeof(vcc_data_t), vcc_columns, sizeof(vcc_columns) / sizeof(vcc_columns[0]),
    offsetof(vcc_data_t, service_name),
    vcc_update, vccTable_handler, vccTable_return, nullptr,
    0, 0,
};

mib_table_t vcc_table = MIB_TABLE_STATE(&vcc_desc);

int vcc_update_one(const vcc_info_t *rec)
{
    MIB_TRACE_HERE();
    vcc_data_t *row = reinterpret_cast<vcc_data_t *>(
        mib_table_row_for_write(&vcc_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return -1;
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->service_name, rec->service_name);
    row->min_port = rec->min_port;
    row->max_port = rec->max_port;
    return 0;
}

int vcc_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<vcc_info_t> m = {
        "vcc_update", get_vcc, "%s: No vcc found for tarn =%s\n", 1, vcc_update_one, nullptr,
    };
    return mib_refresh_per_domain(&vcc_table, m);
}

int vccTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&vcc_table, handler, reginfo, reqinfo, requests);
}

void vccTable_return(unsigned int, void *cache)
{
    mib_table_return(&vcc_table, cache);
}

} // namespace

int vccTable_init(void)
{
    return mib_table_init(&vcc_table);
}
