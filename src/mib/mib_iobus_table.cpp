/*
 * iobusTable: one row for every I/O bus of every domain.
 */
#include "mib_table.h"
#include "mib_tables.h"

#include <string.h>

#include "mib_table_per_domain.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

typedef struct iobus_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char name[256];
    char pseudonym[256];
    char options[256];
} iobus_data_t;

#define COL(c, kind, field) { c, kind, offsetof(iobus_data_t, field) }
const mib_column_t iobus_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, name),
    COL(4, MIB_COL_TEXT, pseudonym),
    COL(5, MIB_COL_TEXT, options),
};
#undef COL

int iobus_update(void);
int iobusTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void iobusTable_return(unsigned int, void *);

const mib_table_desc_t iobus_desc = {
    "iobusTable", "iobus", "iobusTable_handler", "iobusTable_return", "iobusTable_nextiobus",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 13},
    5, sizeof(iobus_data_t), iobus_columns, sizeof(iobus_columns) / sizeof(iobus_columns[0]),
    offsetof(iobus_data_t, name),
    iobus_update, iobusTable_handler, iobusTable_return, nullptr,
    0, 0,
};

mib_table_t iobus_table = MIB_TABLE_STATE(&iobus_desc);

int iobus_update_one(const iobus_info_t *rec)
{
    MIB_TRACE_HERE();
    iobus_data_t *row = reinterpret_cast<iobus_data_t *>(
        mib_table_row_for_write(&iobus_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return -1;
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->name, rec->name);
    mib_copy_text(row->pseudonym, rec->pseudonym);
    mib_copy_text(row->options, rec->options);
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu tarn_index=%lu name=%s path=%s options=%s\n",
        __func__, (unsigned long)row->hdr.index, (unsigned long)row->tarn_index, row->name,
        row->pseudonym, row->options));
    return 0;
}

int iobus_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<iobus_info_t> m = {
        "iobus_update", get_iobus, "%s: No iobus found for tarn = %s\n", 1, iobus_update_one,
        nullptr,
    };
    return mib_refresh_per_domain(&iobus_table, m);
}

int iobusTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&iobus_table, handler, reginfo, reqinfo, requests);
}

void iobusTable_return(unsigned int, void *cache)
{
    mib_table_return(&iobus_table, cache);
}

} // namespace

int iobusTable_init(void)
{
    return mib_table_init(&iobus_table);
}
