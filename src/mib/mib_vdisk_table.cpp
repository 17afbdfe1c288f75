/*
 * vdiskTable: one row per virtual disk of every domain, with the position
 * of its (volume, service) pair among every disk-server device of the
 * same refresh.
 */
#include "mib_res_tables.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

typedef struct vdisk_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    uint64_t vdsdev_index;
    char vdisk_name[TARN_TEXT_SIZE];
    int64_t timeout;
    char id[TARN_TEXT_SIZE];
} vdisk_data_t;

const mib_column_t vdisk_columns[] = {
    MIB_COLUMN(vdisk_data_t, 2, tarn_index),
    MIB_COLUMN(vdisk_data_t, 3, vdsdev_index),
    MIB_COLUMN(vdisk_data_t, 4, vdisk_name),
    MIB_COLUMN(vdisk_data_t, 5, timeout),
    MIB_COLUMN(vdisk_data_t, 6, id),
};

int vdisk_update(void);

const mib_table_desc_t vdisk_desc = {
    .reg_name = "vdiskTable",
    .prefix = "vdisk",
    .next_name = "vdiskTable_nextvdisk",
    .table_oid = TARN_MIB_OID(1, 1, 3, 6),
    .row_size = sizeof(vdisk_data_t),
    .columns = vdisk_columns,
    .ncolumns = std::size(vdisk_columns),
    .refresh = vdisk_update,
    .user_stored_only_when_idle = true,
};

mib_table_t vdisk_table = {.desc = &vdisk_desc};

/* Writes one record's row; 0, or 1 when no row could be allocated. */
int vdisk_update_one(const vdisk_info_t *rec)
{
    MIB_TRACE_HERE();
    vdisk_data_t *row = mib_table_row<vdisk_data_t>(&vdisk_table, rec->index, __FILE__, __LINE__);
    if (row == nullptr)
        return 1;
    row->tarn_index = rec->tarn_index;
    row->vdsdev_index = rec->vdsdev_index;
    mib_copy_text(row->vdisk_name, rec->vdisk_name);
    row->timeout = rec->timeout;
    mib_copy_text(row->id, rec->id);
    DEBUGMSGTL(("tarnMIB", "%s: vdisk data added: vdiskName=%s vdiskTarnIndex=%d "
        "vdiskVdsdevIndex=%d vdiskTimeout=%d vdiskID=%s\n", __func__, row->vdisk_name,
        (int)row->tarn_index, (int)row->vdsdev_index, (int)row->timeout, row->id));
    return 0;
}

/* Pass 1: one (volume, service) pair per disk-server device of every
 * domain, in domain-list order and then reply order, repeats included. */
void collect_vdsdev_pairs(tarninfo_t **tarns, int ntarn, res_names_t *pairs)
{
    for (int p = 0; p < ntarn; p++) {
        int count = 0;
        vdsdev_info_t **list = nullptr;
        if (get_vdsdev(vdisk_table.snmp_user, tarns[p]->name, &count, &list) == -1 || count <= 0) {
            DEBUGMSGTL(("tarnMIB", "%s: No vdsdev found for tarn =%s\n", "vdisk_update",
                tarns[p]->name));
            tgr_free_list(list, count);
            continue;
        }
        for (int i = 0; i < count; i++) {
            if (res_names_add(pairs, list[i]->vol_name, list[i]->service_name) == 0)
                DEBUGMSGTL(("tarnMIB", "%s: vdsdev data found with tarn=%s vdsdev_cnt=%d "
                    "vdsdev_names[%d]: serviceName=%s volumeName=%s\n", "vdisk_update",
                    tarns[p]->name, count, (int)pairs->n - 1, list[i]->service_name,
                    list[i]->vol_name));
        }
        tgr_free_list(list, count);
    }
}

/* A disk's device: the position of its (volume, service) pair, else 1. */
void join_vdsdev(const char *fn, vdisk_info_t *rec, const void *ctx)
{
    const res_names_t *pairs = static_cast<const res_names_t *>(ctx);
    rec->vdsdev_index = 1;
    size_t d = res_names_find(pairs, rec->vol_name, rec->service_name);
    if (d != 0) {
        DEBUGMSGTL(("tarnMIB", "%s: vdsdev name found. vdsdev_names[%d]:volumeName=%s "
            "serviceName=%s\n", fn, (int)d - 1, rec->vol_name, rec->service_name));
        rec->vdsdev_index = d;
    }
}

/* The refresh, on the worker with the lock held. */
int vdisk_update(void)
{
    MIB_TRACE_HERE();
    tarninfo_t **tarns;
    int rc;
    int ntarn = res_refresh_domains(&vdisk_table, __func__, &tarns, &rc);
    if (ntarn == 0)
        return rc;
    mib_table_cleanup(&vdisk_table);

    res_names_t pairs = {};
    collect_vdsdev_pairs(tarns, ntarn, &pairs);

    /* Pass 2: the disks of every domain. */
    mib_add_domain_rows<vdisk_info_t>(&vdisk_table, __func__, tarns, ntarn, get_vdisk,
        "%s: No vdisk found for tarn = %s\n", "vdisk", vdisk_update_one, join_vdsdev, &pairs);
    res_names_free(&pairs);
    res_free_domains(tarns, ntarn);
    return 0;
}

} // namespace

int vdiskTable_init(void)
{
    return mib_table_init(&vdisk_table);
}
