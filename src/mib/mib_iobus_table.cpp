/*
 * iobusTable: one row for every I/O bus of every domain.
 */
#include "mib_table_per_domain.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

/* The row mirrors the reply record; the record's own index is not served. */
typedef struct iobus_data {
    mib_row_t hdr;
    iobus_info_t rec;
} iobus_data_t;

// Each entry pairs a column number with the row field that supplies it, so a field moved within
// the record needs no change here, but a renumbered column changes what a manager reads.
const mib_column_t iobus_columns[] = {
    MIB_COLUMN(iobus_data_t, 2, rec.tarn_index),
    MIB_COLUMN(iobus_data_t, 3, rec.name),
    MIB_COLUMN(iobus_data_t, 4, rec.pseudonym),
    MIB_COLUMN(iobus_data_t, 5, rec.options),
};

// Declared early because the descriptor needs its address, while its body needs the table, which
// in turn points to the descriptor.
int iobus_update(void);

const mib_table_desc_t iobus_desc = {
    .reg_name = "iobusTable",
    .prefix = "iobus",
    .next_name = "iobusTable_nextiobus",
    .table_oid = TARN_MIB_OID(1, 1, 3, 13),
    .row_size = sizeof(iobus_data_t),
    .columns = iobus_columns,
    .ncolumns = std::size(iobus_columns),
    .name_offset = offsetof(iobus_data_t, rec.name),
    .refresh = iobus_update,
};

mib_table_t iobus_table = {.desc = &iobus_desc};

// Called once per record through the update_one hook; -1 tells the caller that no row was stored.
int iobus_update_one(const iobus_info_t *rec)
{
    MIB_TRACE_HERE();
    iobus_data_t *row = mib_table_store<iobus_data_t>(&iobus_table, rec, __FILE__, __LINE__);
    // This check must precede the trace, which reads the index from the stored row rather than
    // from the record.
    if (row == nullptr)
        return -1;
    // The pseudonym is printed under the label "path".
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu tarn_index=%lu name=%s path=%s options=%s\n",
        __func__, (unsigned long)row->hdr.index, (unsigned long)rec->tarn_index, rec->name,
        rec->pseudonym, rec->options));
    return 0;
}

int iobus_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<iobus_info_t> m = {
        .fn = "iobus_update",
        .query = get_iobus,
        .missing_fmt = "%s: No iobus found for tarn = %s\n",
        .trace_domain_list = true,
        .update_one = iobus_update_one,
    };
    return mib_refresh_per_domain(&iobus_table, m);
}

} // namespace

// Outside the unnamed namespace, so other source files can link to it; the table itself stays
// private.
int iobusTable_init(void)
{
    return mib_table_init(&iobus_table);
}
