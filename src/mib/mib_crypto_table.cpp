/*
 * cryptoTable: one row for every crypto unit bound to every domain.
 */
#include "mib_table_per_domain.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

/* The row mirrors the reply record; the record's own index is not served. */
typedef struct crypto_data {
    mib_row_t hdr;
    crypto_info_t rec;
} crypto_data_t;

const mib_column_t crypto_columns[] = {
    MIB_COLUMN(crypto_data_t, 2, rec.tarn_index),
    MIB_COLUMN(crypto_data_t, 3, rec.cpuset),
};

int crypto_update(void);

const mib_table_desc_t crypto_desc = {
    .reg_name = "cryptoTable",
    .prefix = "crypto",
    .next_name = "cryptoTable_nextcrypto",
    .table_oid = TARN_MIB_OID(1, 1, 3, 12),
    .row_size = sizeof(crypto_data_t),
    .columns = crypto_columns,
    .ncolumns = std::size(crypto_columns),
    .name_offset = offsetof(crypto_data_t, rec.cpuset),
    .refresh = crypto_update,
};

mib_table_t crypto_table = {.desc = &crypto_desc};

/* Unlike the other CPU tables, the rows written are not listed. */
int crypto_update_one(const crypto_info_t *rec)
{
    MIB_TRACE_HERE();
    return mib_table_store<crypto_data_t>(&crypto_table, rec, __FILE__, __LINE__) ? 0 : -1;
}

int crypto_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<crypto_info_t> m = {
        .fn = "crypto_update",
        .query = get_crypto,
        .missing_fmt = "%s: No crypto found for tarn = %s\n",
        .trace_domain_list = true,
        .update_one = crypto_update_one,
    };
    return mib_refresh_per_domain(&crypto_table, m);
}

} // namespace

int cryptoTable_init(void)
{
    return mib_table_init(&crypto_table);
}
