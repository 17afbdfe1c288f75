/*
 * vdsdevTable: one row per distinct volume name that the disk servers of
 * all domains export, with the position of its disk server among the
 * servers of the same refresh (the vdsTable row of that server). The
 * refresh runs without the table's lock: the status alone keeps answers
 * away from the rows while they change.
 */
#include "mib_res_tables.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

typedef struct vdsdev_data {
    mib_row_t hdr;
    uint64_t vds_index;
    char vol_name[TARN_TEXT_SIZE];
    char block_dev[TARN_TEXT_SIZE];
    char vol_opts[TARN_TEXT_SIZE];
    char mpgroup[TARN_TEXT_SIZE];
} vdsdev_data_t;

const mib_column_t vdsdev_columns[] = {
    MIB_COLUMN(vdsdev_data_t, 2, vds_index),
    MIB_COLUMN(vdsdev_data_t, 3, vol_name),
    MIB_COLUMN(vdsdev_data_t, 4, block_dev),
    MIB_COLUMN(vdsdev_data_t, 5, vol_opts),
    MIB_COLUMN(vdsdev_data_t, 6, mpgroup),
};

int vdsdev_update(void);

const mib_table_desc_t vdsdev_desc = {
    .reg_name = "vdsdevTable",
    .prefix = "vdsdev",
    .next_name = "vdsdevTable_nextvdsdev",
    .table_oid = TARN_MIB_OID(1, 1, 3, 5),
    .row_size = sizeof(vdsdev_data_t),
    .columns = vdsdev_columns,
    .ncolumns = std::size(vdsdev_columns),
    .refresh = vdsdev_update,
    .user_stored_only_when_idle = true,
    .refresh_without_lock = true,
};

mib_table_t vdsdev_table = {.desc = &vdsdev_desc};

/* Writes one record's row; 0, or 1 when no row could be allocated. */
int vdsdev_update_one(const vdsdev_info_t *rec)
{
    MIB_TRACE_HERE();
    vdsdev_data_t *row = mib_table_row<vdsdev_data_t>(&vdsdev_table, rec->index, __FILE__, __LINE__);
    if (row == nullptr)
        return 1;
    row->vds_index = rec->vds_index;
    mib_copy_text(row->vol_name, rec->vol_name);
    mib_copy_text(row->block_dev, rec->block_dev);
    mib_copy_text(row->vol_opts, rec->vol_opts);
    mib_copy_text(row->mpgroup, rec->mpgroup);
    DEBUGMSGTL(("tarnMIB", "%s: vdsdev data added: vdsdevVdsIndex=%d vdsdevVolumeName=%s "
        "vdsdevDevPath=%s vdsdevOptions=%s vdsdevMPGroup=%s\n", __func__, (int)row->vds_index,
        row->vol_name, row->block_dev, row->vol_opts, row->mpgroup));
    return 0;
}

/* The refresh, on the worker with the refresh marked as running. */
int vdsdev_update(void)
{
    MIB_TRACE_HERE();
    tarninfo_t **tarns;
    int rc;
    int ntarn = res_refresh_domains(&vdsdev_table, __func__, &tarns, &rc);
    if (ntarn == 0)
        return rc;
    mib_table_cleanup(&vdsdev_table);

    res_names_t vds_names = {};
    /* Pass 1: the service names of every disk server, as vdsTable numbers its rows. */
    res_collect_service_names<vds_info_t>(&vdsdev_table, __func__, tarns, ntarn,
        get_vds, "vds", &vds_names);

    /* Pass 2: the volumes; the first volume of a name wins. */
    res_names_t taken = {};
    uint64_t nrec = 0;
    for (int p = 0; p < ntarn; p++) {
        DEBUGMSGTL(("tarnMIB", "%s: tarn =%d tarnName=%s\n", __func__, p + 1, tarns[p]->name));
        int count = 0;
        vdsdev_info_t **list = nullptr;
        if (get_vdsdev(vdsdev_table.snmp_user, tarns[p]->name, &count, &list) == -1) {
            DEBUGMSGTL(("tarnMIB", "%s: No vdsdev found for tarn =%s\n", __func__, tarns[p]->name));
            continue;
        }
        DEBUGMSGTL(("tarnMIB", "%s: found %d vdsdev(s)\n", __func__, count));
        for (int i = 0; i < count; i++) {
            vdsdev_info_t *rec = list[i];
            DEBUGMSGTL(("tarnMIB", "%s: updating vdsdev=%d\n", __func__, i));
            if (res_names_find(&taken, rec->vol_name, nullptr) != 0)
                continue;
            (void)res_names_add(&taken, rec->vol_name, nullptr);
            rec->vds_index = 1;
            size_t s = res_names_find(&vds_names, rec->service_name, nullptr);
            if (s != 0) {
                DEBUGMSGTL(("tarnMIB", "%s: vds service name found. vds_names[%d]=%s\n",
                    __func__, (int)s - 1, rec->service_name));
                rec->vds_index = s;
            }
            rec->index = ++nrec;
            (void)vdsdev_update_one(rec);
        }
        tgr_free_list(list, count);
    }
    res_names_free(&taken);
    res_names_free(&vds_names);
    res_free_domains(tarns, ntarn);
    return 0;
}

} // namespace

int vdsdevTable_init(void)
{
    return mib_table_init(&vdsdev_table);
}
