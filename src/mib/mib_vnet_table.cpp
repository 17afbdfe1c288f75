/*
 * vnetTable: one row per virtual network device of every domain, with the
 * row number vswTable gives the switch service the device names.
 */
#include "mib_res_tables.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

typedef struct vnet_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    uint64_t vsw_index;
    char vnet_name[TARN_TEXT_SIZE];
    char mac_addr[TARN_TEXT_SIZE];
    char mode[TARN_TEXT_SIZE];
    char pvid[TARN_TEXT_SIZE];
    char vid[TARN_TEXT_SIZE];
    char linkprop[TARN_TEXT_SIZE];
    int64_t mtu;
    char id[TARN_TEXT_SIZE];
} vnet_data_t;

const mib_column_t vnet_columns[] = {
    MIB_COLUMN(vnet_data_t, 2, tarn_index),
    MIB_COLUMN(vnet_data_t, 3, vsw_index),
    MIB_COLUMN(vnet_data_t, 4, vnet_name),
    MIB_COLUMN(vnet_data_t, 5, mac_addr),
    MIB_COLUMN(vnet_data_t, 6, mode),
    MIB_COLUMN(vnet_data_t, 7, pvid),
    MIB_COLUMN(vnet_data_t, 8, vid),
    MIB_COLUMN(vnet_data_t, 9, linkprop),
    MIB_COLUMN(vnet_data_t, 10, mtu),
    MIB_COLUMN(vnet_data_t, 11, id),
};

int vnet_update(void);

const mib_table_desc_t vnet_desc = {
    .reg_name = "vnetTable",
    .prefix = "vnet",
    .next_name = "vnetTable_nextvnet",
    .table_oid = TARN_MIB_OID(1, 1, 3, 8),
    .row_size = sizeof(vnet_data_t),
    .columns = vnet_columns,
    .ncolumns = std::size(vnet_columns),
    .refresh = vnet_update,
    .user_stored_only_when_idle = true,
};

mib_table_t vnet_table = {.desc = &vnet_desc};

/* Writes one record's row; 0, or 1 when no row could be allocated. */
int vnet_update_one(const vnet_info_t *rec)
{
    MIB_TRACE_HERE();
    vnet_data_t *row = mib_table_row<vnet_data_t>(&vnet_table, rec->index, __FILE__, __LINE__);
    if (row == nullptr)
        return 1;
    row->tarn_index = rec->tarn_index;
    row->vsw_index = rec->vsw_index;
    mib_copy_text(row->vnet_name, rec->vnet_name);
    mib_copy_text(row->mac_addr, rec->mac_addr);
    mib_copy_text(row->mode, rec->mode);
    mib_copy_text(row->pvid, rec->pvid);
    mib_copy_text(row->vid, rec->vid);
    mib_copy_text(row->linkprop, rec->linkprop);
    row->mtu = rec->mtu;
    mib_copy_text(row->id, rec->id);
    DEBUGMSGTL(("tarnMIB", "%s: vnet data added vnetTarnIndex=%d vnetVswIndex=%d "
        "vnetDevName=%s vnetDevMacAddress=%s vnetMode=%s vnetPortVlanID=%s vnetVlanID=%s "
        "vnetLinkprop=%s vnetMtu=%d vnetID=%s\n", __func__, (int)row->tarn_index,
        (int)row->vsw_index, row->vnet_name, row->mac_addr, row->mode, row->pvid, row->vid,
        row->linkprop, (int)row->mtu, row->id));
    return 0;
}

/* A device's switch: the position of its service name, else 1. */
void join_vsw(const char *fn, vnet_info_t *rec, const void *ctx)
{
    const res_names_t *vsw_names = static_cast<const res_names_t *>(ctx);
    rec->vsw_index = 1;
    size_t k = res_names_find(vsw_names, rec->service_name, nullptr);
    if (k != 0) {
        DEBUGMSGTL(("tarnMIB", "%s: vsw service name found. vsw_names[%d]=%s\n",
            fn, (int)k - 1, rec->service_name));
        rec->vsw_index = k;
    }
}

/* The refresh, on the worker with the lock held. */
int vnet_update(void)
{
    MIB_TRACE_HERE();
    tarninfo_t **tarns;
    int rc;
    int ntarn = res_refresh_domains(&vnet_table, __func__, &tarns, &rc);
    if (ntarn == 0)
        return rc;
    mib_table_cleanup(&vnet_table);

    res_names_t vsw_names = {};
    /* Pass 1: the service names of every switch, as vswTable numbers its rows. */
    res_collect_service_names<vsw_info_t>(&vnet_table, __func__, tarns, ntarn,
        get_vsw, "vsw", &vsw_names);

    /* Pass 2: the devices; exact, case-sensitive match, first switch wins. */
    mib_add_domain_rows<vnet_info_t>(&vnet_table, __func__, tarns, ntarn, get_vnet,
        "%s: No vnet found for tarn =%s\n", "vnet", vnet_update_one, join_vsw, &vsw_names);
    res_names_free(&vsw_names);
    res_free_domains(tarns, ntarn);
    return 0;
}

} // namespace

int vnetTable_init(void)
{
    return mib_table_init(&vnet_table);
}
