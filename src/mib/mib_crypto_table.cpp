/*
 * cryptoTable: one row for every crypto unit bound to every domain.
 */
#include "mib_table.h"
#include "mib_tables.h"

#include <string.h>

#include "mib_table_per_domain.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

typedef struct crypto_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char cpuset[256];
} crypto_data_t;

#define COL(c, kind, field) { c, kind, offsetof(crypto_data_t, field) }
const mib_column_t crypto_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, cpuset),
};
#undef COL

int crypto_update(void);
int cryptoTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void cryptoTable_return(unsigned int, void *);

const mib_table_desc_t crypto_desc = {
    "cryptoTable", "crypto", "cryptoTable_handler", "cryptoTable_return",
    "cryptoTable_nextcrypto",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 3, 12},
    3, sizeof(crypto_data_t), crypto_columns, sizeof(crypto_columns) / sizeof(crypto_columns[0]),
    offsetof(crypto_data_t, cpuset),
    crypto_update, cryptoTable_handler, cryptoTable_return, nullptr,
    0, 0,
};

mib_table_t crypto_table = MIB_TABLE_STATE(&crypto_desc);

int crypto_update_one(const crypto_info_t *rec)
{
    MIB_TRACE_HERE();
    crypto_data_t *row = reinterpret_cast<crypto_data_t *>(
        mib_table_row_for_write(&crypto_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return -1;
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->cpuset, rec->cpuset);
    return 0;
}

int crypto_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<crypto_info_t> m = {
        "crypto_update", get_crypto, "%s: No crypto found for tarn = %s\n", 1,
        crypto_update_one, nullptr,
    };
    return mib_refresh_per_domain(&crypto_table, m);
}

int cryptoTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&crypto_table, handler, reginfo, reqinfo, requests);
}

void cryptoTable_return(unsigned int, void *cache)
{
    mib_table_return(&crypto_table, cache);
}

} // namespace

int cryptoTable_init(void)
{
    return mib_table_init(&crypto_table);
}
