/*
 * policyTable: one row for every resource policy of every domain.
 */
#include "mib_table.h"
#include "mib_tables.h"

#include <string.h>

#include "mib_table_per_domain.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

typedef struct policy_data {
    mib_row_t hdr;
    uint64_t tarn_index;
    char policy_name[256];
    char policy_enable[256];
    int64_t policy_priority;
    int64_t policy_vcpu_min;
    int64_t policy_vcpu_max;
    int64_t policy_util_lower;
    int64_t policy_util_upper;
    char policy_tod_begin[256];
    char policy_tod_end[256];
    int64_t policy_sample_rate;
    int64_t policy_elastic_margin;
    int64_t policy_attack;
    int64_t policy_decay;
} policy_data_t;

#define COL(c, kind, field) { c, kind, offsetof(policy_data_t, field) }
const mib_column_t policy_columns[] = {
    COL(2, MIB_COL_U64, tarn_index),
    COL(3, MIB_COL_TEXT, policy_name),
    COL(4, MIB_COL_TEXT, policy_enable),
    COL(5, MIB_COL_S64, policy_priority),
    COL(6, MIB_COL_S64, policy_vcpu_min),
    COL(7, MIB_COL_S64, policy_vcpu_max),
    COL(8, MIB_COL_S64, policy_util_lower),
    COL(9, MIB_COL_S64, policy_util_upper),
    COL(10, MIB_COL_TEXT, policy_tod_begin),
    COL(11, MIB_COL_TEXT, policy_tod_end),
    COL(12, MIB_COL_S64, policy_sample_rate),
    COL(13, MIB_COL_S64, policy_elastic_margin),
    COL(14, MIB_COL_S64, policy_attack),
    COL(15, MIB_COL_S64, policy_decay),
};
#undef COL

int policy_update(void);
int policyTable_handler(netsnmp_mib_handler *, netsnmp_handler_registration *,
    netsnmp_agent_request_info *, netsnmp_request_info *);
void policyTable_return(unsigned int, void *);

const mib_table_desc_t policy_desc = {
    "policyTable", "policy", "policyTable_handler", "policyTable_return",
    "policyTable_nextpolicy",
    {1, 3, 6, 1, 4, 1, 32473, 5, 12, 1, 1, 1, 3},
    15, sizeof(policy_data_t), policy_columns, sizeof(policy_columns) / sizeof(policy_columns[0]),
    offsetof(policy_data_t, policy_name),
    policy_update, policyTable_handler, policyTable_return, nullptr,
    0, 0,
};

mib_table_t policy_table = MIB_TABLE_STATE(&policy_desc);

int policy_update_one(const policy_info_t *rec)
{
    MIB_TRACE_HERE();
    policy_data_t *row = reinterpret_cast<policy_data_t *>(
        mib_table_row_for_write(&policy_table, rec->index, __FILE__, __LINE__));
    if (row == nullptr)
        return -1;
    row->tarn_index = rec->tarn_index;
    mib_copy_text(row->policy_name, rec->policy_name);
    mib_copy_text(row->policy_enable, rec->policy_enable);
    row->policy_priority = rec->policy_priority;
    row->policy_vcpu_min = rec->policy_vcpu_min;
    row->policy_vcpu_max = rec->policy_vcpu_max;
    row->policy_util_lower = rec->policy_util_lower;
    row->policy_util_upper = rec->policy_util_upper;
    mib_copy_text(row->policy_tod_begin, rec->policy_tod_begin);
    mib_copy_text(row->policy_tod_end, rec->policy_tod_end);
    row->policy_sample_rate = rec->policy_sample_rate;
    row->policy_elastic_margin = rec->policy_elastic_margin;
    row->policy_attack = rec->policy_attack;
    row->policy_decay = rec->policy_decay;
    DEBUGMSGTL(("tarnMIB", "%s: index=%lu tarn_index=%lu policy_name=%s policy_enable=%s\n",
        __func__, (unsigned long)row->hdr.index, (unsigned long)row->tarn_index,
        row->policy_name, row->policy_enable));
    return 0;
}

/* Unlike the resource tables, the domain list's outcome is not traced. */
int policy_update(void)
{
    MIB_TRACE_HERE();
    static const mib_per_domain_t<policy_info_t> m = {
        "policy_update", get_policy, "%s: No policy found for tarn = %s\n", 0,
        policy_update_one, nullptr,
    };
    return mib_refresh_per_domain(&policy_table, m);
}

int policyTable_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    return mib_table_handler(&policy_table, handler, reginfo, reqinfo, requests);
}

void policyTable_return(unsigned int, void *cache)
{
    mib_table_return(&policy_table, cache);
}

} // namespace

int policyTable_init(void)
{
    return mib_table_init(&policy_table);
}
