/*
 * vswTable: one row per virtual switch service of every domain.
 */
#include "mib_res_tables.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

// Serves the virtual switch services of the domains as rows of an SNMP table. A refresh enters at
// vsw_update, which hands the shared per-domain walk the get_vsw query and vsw_update_one as the
// callback that turns a reply record into a row keyed by the record's index. The descriptor ties
// row layout, columns and refresh together for the table code, and vswTable_init must hand the
// table over before it can be served.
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

const mib_column_t vsw_columns[] = {
    MIB_COLUMN(vsw_data_t, 2, tarn_index),
    MIB_COLUMN(vsw_data_t, 3, service_name),
    MIB_COLUMN(vsw_data_t, 4, mac_addr),
    MIB_COLUMN(vsw_data_t, 5, dev_path),
    MIB_COLUMN(vsw_data_t, 6, mode),
    MIB_COLUMN(vsw_data_t, 7, default_vlan_id),
    MIB_COLUMN(vsw_data_t, 8, pvid),
    MIB_COLUMN(vsw_data_t, 9, vid),
    MIB_COLUMN(vsw_data_t, 10, linkprop),
    MIB_COLUMN(vsw_data_t, 11, mtu),
    MIB_COLUMN(vsw_data_t, 12, id),
    MIB_COLUMN(vsw_data_t, 13, inter_vnet_link),
};

// Declared ahead because the descriptor needs its address, while its body needs vsw_table, which
// in turn points at the descriptor.
int vsw_update(void);

const mib_table_desc_t vsw_desc = {
    .reg_name = "vswTable",
    .prefix = "vsw",
    .next_name = "vswTable_nextvsw",
    .table_oid = TARN_MIB_OID(1, 1, 3, 7),
    .row_size = sizeof(vsw_data_t),
    .columns = vsw_columns,
    .ncolumns = std::size(vsw_columns),
    .name_offset = offsetof(vsw_data_t, service_name),
    .refresh = vsw_update,
    .user_stored_only_when_idle = true,
};

mib_table_t vsw_table = {.desc = &vsw_desc};

/* Writes one record's row; 0, or 1 when no row could be allocated. */
int vsw_update_one(const vsw_info_t *rec)
{
    MIB_TRACE_HERE();
    // Must be asked before mib_table_row, which supplies a row for this index either way;
    // afterwards a new row could not be told from an old one.
    bool fresh = mib_table_lookup_exact(&vsw_table, rec->index) == nullptr;
    vsw_data_t *row = mib_table_row<vsw_data_t>(&vsw_table, rec->index, __FILE__, __LINE__);
    if (row == nullptr)
        return 1;
    // The service name is written only when the row is new; a row that already existed keeps its
    // name while the other columns are overwritten.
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
        .fn = "vsw_update",
        .query = get_vsw,
        .missing_fmt = "%s: No vsw found for tarn =%s\n",
        .trace_domain_list = true,
        .update_one = vsw_update_one,
        .kind = "vsw",
    };
    // vnet_update queries get_vsw over the domains too and uses a service name's position as the
    // row number here, so a change in order or filtering must be made on both sides.
    return mib_refresh_per_domain(&vsw_table, m);
}

} // namespace

int vswTable_init(void)
{
    return mib_table_init(&vsw_table);
}
