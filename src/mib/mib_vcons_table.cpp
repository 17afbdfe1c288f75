/*
 * vconsTable: one row for every console of every domain. The rows carry no
 * domain index; vconsvccrelTable relates each console to its domain.
 */
#include "mib_table_per_domain.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

// Serves consoles as table rows, each holding a group, a port and a log setting. The descriptor
// ties the columns to the row layout and names vcons_update as the refresh. That function gives
// the shared per-domain loop its query and vcons_update_one, which copies one record into its row.
typedef struct vcons_data {
    mib_row_t hdr;
    char group[256];
    int64_t port;
    char enable_log[256];
} vcons_data_t;

const mib_column_t vcons_columns[] = {
    MIB_COLUMN(vcons_data_t, 2, group),
    MIB_COLUMN(vcons_data_t, 3, port),
    MIB_COLUMN(vcons_data_t, 4, enable_log),
};

int vcons_update(void);

const mib_table_desc_t vcons_desc = {
    .reg_name = "vconsTable",
    .prefix = "vcons",
    .next_name = "vconsTable_nextbind",
    .table_oid = TARN_MIB_OID(1, 1, 3, 10),
    .row_size = sizeof(vcons_data_t),
    .columns = vcons_columns,
    .ncolumns = std::size(vcons_columns),
    .name_offset = offsetof(vcons_data_t, group),
    .refresh = vcons_update,
};

mib_table_t vcons_table = {.desc = &vcons_desc};

// The record's domain and service names are not stored here; vconsvccrel_update reads them from a
// query of its own. Returns -1 when no row can be had, before any field is touched.
int vcons_update_one(const vcons_info_t *rec)
{
    MIB_TRACE_HERE();
    vcons_data_t *row = mib_table_row<vcons_data_t>(&vcons_table, rec->index, __FILE__, __LINE__);
    if (row == nullptr)
        return -1;
    mib_copy_text(row->group, rec->group);
    row->port = rec->port;
    mib_copy_text(row->enable_log, rec->enable_log);
    return 0;
}

// Row numbers must match the running console count in vconsvccrel_update: with 2 consoles in the
// first domain and 3 in the second, the second domain's first console is number 3 in both tables.
int vcons_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<vcons_info_t> m = {
        .fn = "vcons_update",
        .query = get_vcons,
        .missing_fmt = "%s: No vcons found for tarn = %s\n",
        .trace_domain_list = true,
        .update_one = vcons_update_one,
    };
    return mib_refresh_per_domain(&vcons_table, m);
}

} // namespace

int vconsTable_init(void)
{
    return mib_table_init(&vcons_table);
}
