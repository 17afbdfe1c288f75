/*
 * vswTable: one row per virtual switch service of every domain.
 */
#include "mib_res_tables.h"
#include "mib_trace.h"

namespace {

typedef struct vsw_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char service_name[TARN_TEXT_SIZE];
    char mac_addr[TARN_TEXT_SIZE];
    char dev_path[TARN_TEXT_SIZE];
    char mode[TARN_TEXT_SIZE];
    char default_vlan_id[TARN_TEXT_SIZE];
    char pvid[TARN_TEXT_SIZE];
    char vid[TARN_TEXT_SIZE];
    char linkprop[TARN_TEXT_SIZE];
    int64_t mtu;
    char id[TARN_TEXT_SIZE];
    char inter_vnet_link[TARN_TEXT_SIZE];
} vsw_data_t;

#define COL(c, kind, field) { c, kind, offsetof(vsw_data_t, field) }
const mib_column_t vsw_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, service_name),
    COL(4, MIB_COL_TEXT, mac_addr),
    COL(5, MIB_COL_TEXT, dev_path),
    COL(6, MIB_COL_TEXT, mode),
    COL(7, MIB_COL_TEXT, default_vlan_id),
    COL(8, MIB_COL_TEXT, pvid),
    COL(9, MIB_COL_TEXT, vid),
    COL(10, MIB_COL_TEXT, linkprop),
    COL(11, MIB_COL_S64, mtu),
    COL(12, MIB_COL_TEXT, id),
    COL(13, MIB_COL_TEXT, inter_vnet_link),
};
#undef COL

int vsw_update(void);
int vswTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void vswTable_return(unsigned int, void *);

const mib_table_desc_t vsw_desc = {
    "vswTable", "vsw", "vswTable_handler", "vswTable_return", "vswTable_nextvsw",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 7},
    13, sizeof(vsw_data_t), vsw_columns, sizeof(vsw_columns) / sizeof(vsw_columns[0]),
    offsetof(vsw_data_t, service_name),
    vsw_update, vswTable_handler, vswTable_return, nullptr,
    1, 0,
};

mib_table_t vsw_table = MIB_TABLE_STATE(&vsw_desc);

/* Writes one record's row; 0, or 1 when no row could be allocated. */
int vsw_update_one(const vsw_info_t *rec)
{
    MIB_TRACE_HERE();
    bool fresh = mib_table_lookup_exact(&vsw_table, rec->index) == nullptr;
    vsw_data_t *row = reinterpret_cast<vsw_data_t *>(
        mib_table_row_for_write(&vsw_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return 1;
    if (fresh)
        mib_copy_text(row->service_name, rec->service_name);
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->mac_addr, rec->mac_addr);
    mib_copy_text(row->dev_path, rec->dev_path);
    mib_copy_text(row->mode, rec->mode);
    mib_copy_text(row->default_vlan_id, rec->default_vlan_id);
    mib_copy_text(row->pvid, rec->pvid);
    mib_copy_text(row->vid, rec->vid);
    mib_copy_text(row->linkprop, rec->linkprop);
    row->mtu = rec->mtu;
    mib_copy_text(row->id, rec->id);
    mib_copy_text(row->inter_vnet_link, rec->inter_vnet_link);
    DEBUGMSGTL(("tarnMIB", "%s: vsw data added vswTarnIndex=%d vswServiceName=%s "
        "vswMacAddress=%s vswPhysDevPath=%s vswMode=%s vswDefaultVlanID=%s vswPortVlanID=%s "
        "vswVlanID=%s vswLinkprop=%s vswMtu=%d vswID=%s\n", __func__, (int)row->tarn_index,
        row->service_name, row->mac_addr, row->dev_path, row->mode, row->default_vlan_id,
        row->pvid, row->vid, row->linkprop, (int)row->mtu, row->id));
    return 0;
}

/* The refresh, on the worker with the lock held. */
int vsw_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<vsw_info_t> m = {
        "vsw_update", get_vsw, "%s: No vsw found for tarn =%s\n", 1, vsw_update_one, "vsw",
    };
    return mib_refresh_per_domain(&vsw_table, m);
}

int vswTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&vsw_table, handler, reginfo, reqinfo, requests);
}

void vswTable_return(unsigned int, void *cache)
{
    mib_table_return(&vsw_table, cache);
}

} // namespace

int vswTable_init(void)
{
    return mib_table_init(&vsw_table);
}
