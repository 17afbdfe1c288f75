/*
 * vconsTable: one row for every console of every domain. The rows carry no
 * domain index; vconsvccrelTable relates each console to its domain.
 */
#include "mib_table.h"
#include "mib_tables.h"

#include <string.h>

#include "mib_table_per_domain.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

typedef struct vcons_data {
    mib_row_t hdr;
    char group[256];
    int64_t port;
    char enable_log[256];
} vcons_data_t;

#define COL(c, kind, field) { c, kind, offsetof(vcons_data_t, field) }
const mib_column_t vcons_columns[] = {
    COL(2, MIB_COL_TEXT, group),
    COL(3, MIB_COL_S64, port),
    COL(4, MIB_COL_TEXT, enable_log),
};
#undef COL

int vcons_update(void);
int vconsTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void vconsTable_return(unsigned int, void *);

const mib_table_desc_t vcons_desc = {
    "vconsTable", "vcons", "vconsTable_handler", "vconsTable_return", "vconsTable_nextbind",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 10},
    4, sizeof(vcons_data_t), vcons_columns, sizeof(vcons_columns) / sizeof(vcons_columns[0]),
    offsetof(vcons_data_t, group),
    vcons_update, vconsTable_handler, vconsTable_return, nullptr,
    0, 0,
};

mib_table_t vcons_table = MIB_TABLE_STATE(&vcons_desc);

int vcons_update_one(const vcons_info_t *rec)
{
    MIB_TRACE_HERE();
    vcons_data_t *row = reinterpret_cast<vcons_data_t *>(
        mib_table_row_for_write(&vcons_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return -1;
    mib_copy_text(row->group, rec->group);
    row->port = rec->port;
    mib_copy_text(row->enable_log, rec->enable_log);
    return 0;
}

int vcons_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<vcons_info_t> m = {
        "vcons_update", get_vcons, "%s: No vcons found for tarn = %s\n", 1, vcons_update_one,
        nullptr,
    };
    return mib_refresh_per_domain(&vcons_table, m);
}

int vconsTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&vcons_table, handler, reginfo, reqinfo, requests);
}

void vconsTable_return(unsigned int, void *cache)
{
    mib_table_return(&vcons_table, cache);
}

} // namespace

int vconsTable_init(void)
{
    return mib_table_init(&vcons_table);
}
