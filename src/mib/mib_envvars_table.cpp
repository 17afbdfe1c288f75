/*
 * envVarsTable: one row for every environment variable of every domain.
 */
#include "mib_table_per_domain.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

/* The row mirrors the reply record; the record's own index is not served. */
typedef struct envvars_data {
    mib_row_t hdr;
    envvar_info_t rec;
} envvars_data_t;

const mib_column_t envvars_columns[] = {
    MIB_COLUMN(envvars_data_t, 2, rec.tarn_index),
    MIB_COLUMN(envvars_data_t, 3, rec.name),
    MIB_COLUMN(envvars_data_t, 4, rec.value),
};

int envvars_update(void);

const mib_table_desc_t envvars_desc = {
    .reg_name = "envVarsTable",
    .prefix = "envvars",
    .next_name = "envVarsTable_nextenvvars",
    .table_oid = TARN_MIB_OID(1, 1, 1, 2),
    .row_size = sizeof(envvars_data_t),
    .columns = envvars_columns,
    .ncolumns = std::size(envvars_columns),
    .name_offset = offsetof(envvars_data_t, rec.name),
    .refresh = envvars_update,
};

mib_table_t envvars_table = {.desc = &envvars_desc};

int envvars_update_one(const envvar_info_t *rec)
{
    MIB_TRACE_HERE();
    return mib_table_store<envvars_data_t>(&envvars_table, rec, __FILE__, __LINE__) ? 0 : -1;
}

/* Unlike the resource tables, the domain list's outcome is not traced. */
int envvars_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<envvar_info_t> m = {
        .fn = "envvars_update",
        .query = get_envvars,
        .missing_fmt = "%s: No envvars found for tarn = %s\n",
        .update_one = envvars_update_one,
    };
    return mib_refresh_per_domain(&envvars_table, m);
}

} // namespace

int envVarsTable_init(void)
{
    return mib_table_init(&envvars_table);
}
