#ifndef MIB_TABLE_PER_DOMAIN_H
#define MIB_TABLE_PER_DOMAIN_H
/*
 * The refresh shared by the tables that hold one row per resource of every
 * domain: the domain list, then the table's query once per domain, rows
 * numbered 1..N over the whole refresh in domain-list order and, within a
 * domain, in reply order. Run by the table's worker with its lock held.
 */
#include <stdlib.h>

#include "mib_table.h"
#include "mib_tgr_intfc.h"

/* Which outcomes of the domain list a refresh traces. */
#define MIB_DOMAINS_TRACE_ERRORS 1  /* the failed and the empty list */
#define MIB_DOMAINS_TRACE_FOUND 2   /* the number of domains */
#define MIB_DOMAINS_TRACE_ALL (MIB_DOMAINS_TRACE_ERRORS | MIB_DOMAINS_TRACE_FOUND)

/*
 * The opening of every refresh over the domains: a new generation, then the
 * domain list on behalf of the table's user. Returns the number of domains
 * (at least 1) with *list to free with tgr_free_list; or 0 with *list NULL
 * and *rc the refresh's result (13 when the list could not be read, 0 when
 * it is empty), the rows left as they were, all stale now. fn names the
 * refresh in the traces that traces (MIB_DOMAINS_TRACE_*) selects.
 */
inline int mib_refresh_domains(mib_table_t *t, const char *fn, int traces, tarninfo_t ***list,
                               int *rc)
{
    mib_table_new_generation(t);
    int count = 0;
    *list = nullptr;
    if (get_tarn_names(t->snmp_user, &count, list) == -1) {
        if (traces & MIB_DOMAINS_TRACE_ERRORS)
            DEBUGMSGTL(("tarnMIB", "%s: Error in getting tarn names\n", fn));
        tgr_free_list(*list, count);
        *list = nullptr;
        *rc = SNMP_ERR_RESOURCEUNAVAILABLE;
        return 0;
    }
    if (count <= 0) {
        if (traces & MIB_DOMAINS_TRACE_ERRORS)
            DEBUGMSGTL(("tarnMIB", "%s: Error: No tarn found\n", fn));
        tgr_free_list(*list, count);
        *list = nullptr;
        *rc = 0;
        return 0;
    }
    if (traces & MIB_DOMAINS_TRACE_FOUND)
        DEBUGMSGTL(("tarnMIB", "%s: found =%d tarn(s)\n", fn, count));
    *rc = 0;
    return count;
}

/* Numbers one record: its domain index (p + 1) and its row index. */
template <typename R>
inline void mib_number_record(R *rec, int p, uint64_t index)
{
    rec->tarn_index = (uint64_t)p + 1;
    rec->index = index;
}

/* A console record carries no domain index. */
inline void mib_number_record(vcons_info_t *rec, int, uint64_t index)
{
    rec->index = index;
}

/*
 * The rows pass of a refresh, after the table's cleanup: query once per
 * domain of domains (missing_fmt, taking fn and the domain's name, traced
 * for a domain whose query fails), each record numbered (mib_number_record:
 * rows 1..N over the whole pass), traced as added to kind when kind is not
 * NULL, given its references to other tables by join (when not NULL, with
 * ctx), then written by update_one and freed.
 */
template <typename R>
void mib_add_domain_rows(mib_table_t *t, const char *fn, tarninfo_t **domains, int ndom,
                         int (*query)(const char *user, const char *tarn_name, int *count,
                                      R ***list),
                         const char *missing_fmt, const char *kind,
                         int (*update_one)(const R *rec),
                         void (*join)(const char *fn, R *rec, const void *ctx) = nullptr,
                         const void *ctx = nullptr)
{
    uint64_t rows = 0;
    for (int p = 0; p < ndom; p++) {
        int n = 0;
        R **list = nullptr;
        if (query(t->snmp_user, domains[p]->name, &n, &list) == -1) {
            DEBUGMSGTL(("tarnMIB", missing_fmt, fn, domains[p]->name));
            continue;
        }
        for (int i = 0; i < n; i++) {
            mib_number_record(list[i], p, ++rows);
            if (kind != nullptr)
                DEBUGMSGTL(("tarnMIB", "%s: adding tarnIndex=%d to %s=%d\n", fn, p + 1, kind, i));
            if (join != nullptr)
                join(fn, list[i], ctx);
            (void)update_one(list[i]);
        }
        tgr_free_list(list, n);
    }
}

/* A plain member's refresh, filled by field name. */
template <typename R>
struct mib_per_domain_t {
    const char *fn = nullptr;           /* the refresh's name, for debug texts */
    /* The table's query of one domain: 0 with count records, or -1. */
    int (*query)(const char *user, const char *tarn_name, int *count, R ***list) = nullptr;
    const char *missing_fmt = nullptr;  /* "%s: No vcpu found for tarn = %s\n" */
    bool trace_domain_list = false;     /* the outcome of the domain list, as most members do */
    /* The unit's row writer: 0, or a failure code when no row could be allocated. */
    int (*update_one)(const R *rec) = nullptr;
    const char *kind = nullptr;         /* traces each record added, when not NULL */
};

/*
 * The refresh: 13 (resourceUnavailable) when the domain list fails and 0
 * otherwise; a failed or empty domain list leaves every row stale, else the
 * rows are rebuilt, a domain whose query fails contributing none.
 */
template <typename R>
int mib_refresh_per_domain(mib_table_t *t, const mib_per_domain_t<R> &m)
{
    tarninfo_t **domains;
    int rc;
    int ndom = mib_refresh_domains(t, m.fn, m.trace_domain_list ? MIB_DOMAINS_TRACE_ALL : 0,
                                   &domains, &rc);
    if (ndom == 0)
        return rc;
    mib_table_cleanup(t);
    mib_add_domain_rows<R>(t, m.fn, domains, ndom, m.query, m.missing_fmt, m.kind,
                           m.update_one);
    tgr_free_list(domains, ndom);
    return 0;
}

#endif
