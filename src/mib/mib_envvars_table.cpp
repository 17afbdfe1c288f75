/*
 * envVarsTable: one row for every environment variable of every domain.
 */
#include "mib_table.h"
#include "mib_tables.h"

#include <string.h>

#include "mib_table_per_domain.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

typedef struct envvars_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char name[256];
    char value[256];
} envvars_data_t;

#define COL(c, kind, field) { c, kind, offsetof(envvars_data_t, field) }
const mib_column_t envvars_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, name),
    COL(4, MIB_COL_TEXT, value),
};
#undef COL

int envvars_update(void);
int envVarsTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void envVarsTable_return(unsigned int, void *);

const mib_table_desc_t envvars_desc = {
    "envVarsTable", "envvars", "envVarsTable_handler", "envVarsTable_return",
    "envVarsTable_nextenvvars",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 1, 2},
    4, sizeof(envvars_data_t), envvars_columns,
    sizeof(envvars_columns) / sizeof(envvars_columns[0]),
    offsetof(envvars_data_t, name),
    envvars_update, envVarsTable_handler, envVarsTable_return, nullptr,
    0, 0,
};

mib_table_t envvars_table = MIB_TABLE_STATE(&envvars_desc);

int envvars_update_one(const envvar_info_t *rec)
{
    MIB_TRACE_HERE();
    envvars_data_t *row = reinterpret_cast<envvars_data_t *>(
        mib_table_row_for_write(&envvars_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return -1;
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->name, rec->name);
    mib_copy_text(row->value, rec->value);
    return 0;
}

/* Unlike the resource tables, the domain list's outcome is not traced. */
int envvars_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<envvar_info_t> m = {
        "envvars_update", get_envvars, "%s: No envvars found for tarn = %s\n", 0,
        envvars_update_one, nullptr,
    };
    return mib_refresh_per_domain(&envvars_table, m);
}

int envVarsTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&envvars_table, handler, reginfo, reqinfo, requests);
}

void envVarsTable_return(unsigned int, void *cache)
{
    mib_table_return(&envvars_table, cache);
}

} // namespace

int envVarsTable_init(void)
{
    return mib_table_init(&envvars_table);
}
