#ifndef MIB_RES_TABLES_H
#define MIB_RES_TABLES_H
/*
 * The few steps that the refreshes of the resource tables of virtual
 * disks, virtual networks and memory share.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mib_table.h"
#include "mib_table_per_domain.h"
#include "mib_tgr_intfc.h"

/* The opening of every resource refresh (mib_refresh_domains, every
 * outcome traced); the list is freed with res_free_domains. */
inline int res_refresh_domains(mib_table_t *t, const char *fn, tarninfo_t ***list, int *rc)
{
    return mib_refresh_domains(t, fn, MIB_DOMAINS_TRACE_ALL, list, rc);
}

inline void res_free_domains(tarninfo_t **list, int count)
{
    tgr_free_list(list, count);
}

/*
 * The names a refresh joins on: one or two texts per entry (a service, or
 * a volume and its service), kept in the order added; position k (1-based)
 * is the k-th name added. Once an entry cannot be allocated, nothing more
 * is added, so the positions already handed out stay those of the tables
 * the join refers to; later names simply match nothing.
 */
typedef struct res_name {
    char first[TARN_TEXT_SIZE];
    char second[TARN_TEXT_SIZE];
} res_name_t;

typedef struct res_names {
    res_name_t *v;
    size_t n;
    size_t cap;
    int full;       /* an allocation failed: the list is closed */
} res_names_t;

/* Appends an entry (second may be NULL); 0, or -1 when the list is closed. */
inline int res_names_add(res_names_t *l, const char *first, const char *second)
{
    if (l->full)
        return -1;
    if (l->n == l->cap) {
        size_t cap = l->cap == 0 ? 16 : l->cap * 2;
        res_name_t *v = static_cast<res_name_t *>(realloc(l->v, cap * sizeof(res_name_t)));
        if (v == nullptr) {
            DEBUGMSGTL(("tarnMIB", "res_names_add: no memory for name %zu\n", l->n + 1));
            l->full = 1;
            return -1;
        }
        l->v = v;
        l->cap = cap;
    }
    mib_copy_text(l->v[l->n].first, first);
    mib_copy_text(l->v[l->n].second, second);
    l->n++;
    return 0;
}

/* The 1-based position of the first entry equal byte for byte to first
 * (and to second, when given), or 0. */
inline size_t res_names_find(const res_names_t *l, const char *first, const char *second)
{
    for (size_t i = 0; i < l->n; i++) {
        if (strcmp(l->v[i].first, first) == 0 &&
            (second == nullptr || strcmp(l->v[i].second, second) == 0))
            return i + 1;
    }
    return 0;
}

inline void res_names_free(res_names_t *l)
{
    free(l->v);
    l->v = nullptr;
    l->n = l->cap = 0;
    l->full = 0;
}

/*
 * Pass 1 of a refresh that joins on service names: the service_name of
 * every record of query (switches, disk servers), in domain-list order and
 * then reply order, as that record's own table numbers its rows; a domain
 * whose query fails or yields nothing adds none. kind names a record in
 * the traces, fn the refresh.
 */
template <typename R>
void res_collect_service_names(mib_table_t *t, const char *fn, tarninfo_t **tarns, int ntarn,
    int (*query)(const char *user, const char *tarn_name, int *count, R ***list),
    const char *kind, res_names_t *names)
{
    for (int p = 0; p < ntarn; p++) {
        int count = 0;
        R **list = nullptr;
        if (query(t->snmp_user, tarns[p]->name, &count, &list) == -1 || count <= 0) {
            DEBUGMSGTL(("tarnMIB", "%s: No %s found for tarn =%s\n", fn, kind, tarns[p]->name));
            tgr_free_list(list, count);
            continue;
        }
        for (int i = 0; i < count; i++) {
            if (res_names_add(names, list[i]->service_name, nullptr) == 0)
                DEBUGMSGTL(("tarnMIB", "%s: %s data found with tarn=%s %s_cnt=%d %s_names[%d]=%s\n",
                    fn, kind, tarns[p]->name, kind, count, kind, (int)names->n - 1,
                    list[i]->service_name));
        }
        tgr_free_list(list, count);
    }
}

#endif
