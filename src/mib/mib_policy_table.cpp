/*
 * policyTable: one row for every resource policy of every domain.
 */
#include "mib_table_per_domain.h"
#include "mib_tarnMIB.h"
#include "mib_trace.h"

namespace {

/* The row mirrors the reply record; the record's own index is not served. */
typedef struct policy_data {
    mib_row_t hdr;
    policy_info_t rec;
} policy_data_t;

// Columns 2 to 15 without a gap, one per served field. The descriptor takes its count from this
// array with std::size, so an added entry is counted without a further edit.
const mib_column_t policy_columns[] = {
    MIB_COLUMN(policy_data_t, 2, rec.tarn_index),
    MIB_COLUMN(policy_data_t, 3, rec.policy_name),
    MIB_COLUMN(policy_data_t, 4, rec.policy_enable),
    MIB_COLUMN(policy_data_t, 5, rec.policy_priority),
    MIB_COLUMN(policy_data_t, 6, rec.policy_vcpu_min),
    MIB_COLUMN(policy_data_t, 7, rec.policy_vcpu_max),
    MIB_COLUMN(policy_data_t, 8, rec.policy_util_lower),
    MIB_COLUMN(policy_data_t, 9, rec.policy_util_upper),
    MIB_COLUMN(policy_data_t, 10, rec.policy_tod_begin),
    MIB_COLUMN(policy_data_t, 11, rec.policy_tod_end),
    MIB_COLUMN(policy_data_t, 12, rec.policy_sample_rate),
    MIB_COLUMN(policy_data_t, 13, rec.policy_elastic_margin),
    MIB_COLUMN(policy_data_t, 14, rec.policy_attack),
    MIB_COLUMN(policy_data_t, 15, rec.policy_decay),
};

int policy_update(void);

// The name offset selects the policy name, the same field that column 3 serves; the two must be
// changed together if another field is to name the row.
const mib_table_desc_t policy_desc = {
    .reg_name = "policyTable",
    .prefix = "policy",
    .next_name = "policyTable_nextpolicy",
    .table_oid = TARN_MIB_OID(1, 1, 1, 3),
    .row_size = sizeof(policy_data_t),
    .columns = policy_columns,
    .ncolumns = std::size(policy_columns),
    .name_offset = offsetof(policy_data_t, rec.policy_name),
    .refresh = policy_update,
};

mib_table_t policy_table = {.desc = &policy_desc};

// Stores one policy record as a row of policy_table, giving 0 on success and -1 when the store
// yields no row.
int policy_update_one(const policy_info_t *rec)
{
    MIB_TRACE_HERE();
    policy_data_t *row = mib_table_store<policy_data_t>(&policy_table, rec, __FILE__, __LINE__);
    if (row == nullptr)
        return -1;
    // Only the name and the enable field are traced besides the two indexes; limits, times and
    // rates have to be read from the table.
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu tarn_index=%lu policy_name=%s policy_enable=%s\n",
        __func__, (unsigned long)row->hdr.index, (unsigned long)rec->tarn_index,
        rec->policy_name, rec->policy_enable));
    return 0;
}

/* Unlike the resource tables, the domain list's outcome is not traced. */
int policy_update(void)
{
    MIB_TRACE_HERE();
    // Static and const, so the description is shared by all refreshes and carries nothing from one
    // to the next. It supplies only what is particular to policies: the query, the message for a
    // domain without any, and the row writer.
    static const mib_per_domain_t<policy_info_t> m = {
        .fn = "policy_update",
        .query = get_policy,
        .missing_fmt = "%s: No policy found for tarn = %s\n",
        .update_one = policy_update_one,
    };
    // The shared routine's result is passed on unchanged as the outcome of the refresh.
    return mib_refresh_per_domain(&policy_table, m);
}

} // namespace

int policyTable_init(void)
{
    return mib_table_init(&policy_table);
}
