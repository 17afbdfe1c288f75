/*
 * spconfigTable: one row for every configuration stored on the service
 * processor; system-wide, so its rows carry no domain index.
 */
#include "mib_table.h"

#include <stdlib.h>

#include "mib_tarnMIB.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

/* The row mirrors the reply record; the record's own index is not served. */
typedef struct spconfig_data {
    mib_row_t hdr;
    spconfig_info_t rec;
} spconfig_data_t;

const mib_column_t spconfig_columns[] = {
    MIB_COLUMN(spconfig_data_t, 2, rec.spconfig_name),
    MIB_COLUMN(spconfig_data_t, 3, rec.spconfig_status),
};

int spconfig_update(void);

const mib_table_desc_t spconfig_desc = {
    .reg_name = "spconfigTable",
    .prefix = "spconfig",
    .next_name = "spconfigTable_nextspconfig",
    .table_oid = TARN_MIB_OID(1, 1, 1, 4),
    .row_size = sizeof(spconfig_data_t),
    .columns = spconfig_columns,
    .ncolumns = std::size(spconfig_columns),
    .name_offset = offsetof(spconfig_data_t, rec.spconfig_name),
    .refresh = spconfig_update,
};

mib_table_t spconfig_table = {.desc = &spconfig_desc};

int spconfig_update_one(const spconfig_info_t *rec)
{
    MIB_TRACE_HERE();
    spconfig_data_t *row =
        mib_table_store<spconfig_data_t>(&spconfig_table, rec, __FILE__, __LINE__);
    if (row == nullptr)
        return -1;
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu spconfig_name=%s spconfig_status=%s\n", __func__,
        (unsigned long)row->hdr.index, rec->spconfig_name, rec->spconfig_status));
    return 0;
}

/*
 * The rows go before the manager is asked: after a failed query the table
 * is empty rather than showing configurations that may no longer exist.
 */
int spconfig_update(void)
{
    MIB_TRACE_HERE();
    mib_table_new_generation(&spconfig_table);
    mib_table_cleanup(&spconfig_table);
    int n = 0;
    spconfig_info_t **list = nullptr;
    if (get_spconfig(spconfig_table.snmp_user, &n, &list) == -1) {
        DEBUGMSGTL(("tarnMIB", "%s: No spconfig found\n", __func__));
        return SNMP_ERR_RESOURCEUNAVAILABLE;
    }
    for (int i = 0; i < n; i++) {
        list[i]->index = (uint64_t)i + 1;
        (void)spconfig_update_one(list[i]);
        free(list[i]);
    }
    free(list);
    return 0;
}

} // namespace

int spconfigTable_init(void)
{
    return mib_table_init(&spconfig_table);
}
