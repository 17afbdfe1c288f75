/*
 * vcpuTable: one row for every virtual CPU bound to every domain.
 */
#include "mib_table_per_domain.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

/* The row mirrors the reply record; the record's own index is not served. */
typedef struct vcpu_data {
    mib_row_t hdr;
    // Holding the whole record lets vcpu_update_one store it in one call, with no copy line per
    // field.
    vcpu_info_t rec;
} vcpu_data_t;

// Columns reach through rec into the nested record, so renaming or removing a field of vcpu_info_t
// affects this list too.
const mib_column_t vcpu_columns[] = {
    MIB_COLUMN(vcpu_data_t, 2, rec.tarn_index),
    MIB_COLUMN(vcpu_data_t, 3, rec.vid),
    MIB_COLUMN(vcpu_data_t, 4, rec.status),
    MIB_COLUMN(vcpu_data_t, 5, rec.pid),
    MIB_COLUMN(vcpu_data_t, 6, rec.phys_bind_usage),
    MIB_COLUMN(vcpu_data_t, 7, rec.cid),
    MIB_COLUMN(vcpu_data_t, 8, rec.util_percent),
};

// Needed before vcpu_desc, which takes its address; the body comes later because it uses
// vcpu_table.
int vcpu_update(void);

const mib_table_desc_t vcpu_desc = {
    .reg_name = "vcpuTable",
    .prefix = "vcpu",
    .next_name = "vcpuTable_nextvcpu",
    .table_oid = TARN_MIB_OID(1, 1, 3, 1),
    .row_size = sizeof(vcpu_data_t),
    .columns = vcpu_columns,
    .ncolumns = std::size(vcpu_columns),
    .name_offset = offsetof(vcpu_data_t, rec.vid),
    .refresh = vcpu_update,
};

mib_table_t vcpu_table = {.desc = &vcpu_desc};

int vcpu_update_one(const vcpu_info_t *rec)
{
    MIB_TRACE_HERE();
    // Stores the record under its own index; null means there is no row, and the -1 below tells
    // the caller so.
    vcpu_data_t *row = mib_table_store<vcpu_data_t>(&vcpu_table, rec, __FILE__, __LINE__);
    if (row == nullptr)
        return -1;
    // The index is read from the row header and the rest from the record. The casts make the
    // integer arguments match %lu whatever type the platform uses for 64-bit values.
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu tarn_index=%lu vid=%s pid=%s cid=%s\n", __func__,
        (unsigned long)row->hdr.index, (unsigned long)rec->tarn_index, rec->vid, rec->pid,
        rec->cid));
    return 0;
}

int vcpu_update(void)
{
    MIB_TRACE_HERE();
    // Static and constant, so it is set up once and carries nothing from one refresh to the next.
    static const mib_per_domain_t<vcpu_info_t> m = {
        .fn = "vcpu_update",
        .query = get_vcpu,
        .missing_fmt = "%s: No vcpu found for tarn = %s\n",
        .trace_domain_list = true,
        .update_one = vcpu_update_one,
    };
    return mib_refresh_per_domain(&vcpu_table, m);
}

} // namespace

// The one function here visible outside the file; the table and its helpers stay in the unnamed
// namespace.
int vcpuTable_init(void)
{
    return mib_table_init(&vcpu_table);
}
