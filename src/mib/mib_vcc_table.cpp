/*
 * vccTable: one row for every virtual console concentrator of every domain.
 */
#include "mib_table_per_domain.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

// Serves console concentrators as table rows filled from the manager's replies. vccTable_init
// hands the table to the shared table code, whose refresh hook is vcc_update. That passes get_vcc
// and vcc_update_one to the shared per-domain loop, which turns each record into a row.
typedef struct vcc_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char service_name[256];
    int64_t min_port;
    int64_t max_port;
} vcc_data_t;

const mib_column_t vcc_columns[] = {
    MIB_COLUMN(vcc_data_t, 2, tarn_index),
    MIB_COLUMN(vcc_data_t, 3, service_name),
    MIB_COLUMN(vcc_data_t, 4, min_port),
    MIB_COLUMN(vcc_data_t, 5, max_port),
};

// Declared early because vcc_desc needs its address, while its body needs vcc_table, which points
// back at vcc_desc.
int vcc_update(void);

const mib_table_desc_t vcc_desc = {
    .reg_name = "vccTable",
    .prefix = "vcc",
    .next_name = "vccTable_nextvcc",
    .table_oid = TARN_MIB_OID(1, 1, 3, 9),
    .row_size = sizeof(vcc_data_t),
    .columns = vcc_columns,
    .ncolumns = std::size(vcc_columns),
    .name_offset = offsetof(vcc_data_t, service_name),
    .refresh = vcc_update,
};

mib_table_t vcc_table = {.desc = &vcc_desc};

int vcc_update_one(const vcc_info_t *rec)
{
    MIB_TRACE_HERE();
    // Gives the row with this index, existing or new, so every served field is written again
    // below.
    vcc_data_t *row = mib_table_row<vcc_data_t>(&vcc_table, rec->index, __FILE__, __LINE__);
    if (row == nullptr)
        return -1;
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->service_name, rec->service_name);
    row->min_port = rec->min_port;
    row->max_port = rec->max_port;
    return 0;
}

// vconsvccrel_update derives its vcc_index by counting the same query's records, so skipping or
// reordering records here would break that link.
int vcc_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<vcc_info_t> m = {
        .fn = "vcc_update",
        .query = get_vcc,
        .missing_fmt = "%s: No vcc found for tarn =%s\n",
        .trace_domain_list = true,
        .update_one = vcc_update_one,
    };
    return mib_refresh_per_domain(&vcc_table, m);
}

} // namespace

int vccTable_init(void)
{
    return mib_table_init(&vcc_table);
}
