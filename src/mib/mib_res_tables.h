#ifndef MIB_RES_TABLES_H
#define MIB_RES_TABLES_H
/*
 * The resource tables of virtual disks, virtual networks and memory, and
 * the few steps their refreshes share.
 *
 * Each *_init registers its table with the agent and starts its worker:
 * 0, the agent's registration code (-1 duplicate) or -2. Main thread, once,
 * from the module's table list.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mib_table.h"
#include "mib_tgr_intfc.h"

int vmemTable_init(void);
int vmemPhysBindTable_init(void);
int vdsTable_init(void);
int vdsdevTable_init(void);
int vdiskTable_init(void);
int vswTable_init(void);
int vnetTable_init(void);

/*
 * The opening of every resource refresh, with the refresh running: a new
 * generation, then the domain list on behalf of the table's user. Returns
 * the number of domains (at least 1) with *list to free with
 * res_free_domains; or 0 with *rc the refresh's result (13 when the list
 * could not be read, 0 when it is empty), the rows left as they were, all
 * stale now. fn names the refresh in traces.
 */
inline int res_refresh_domains(mib_table_t *t, const char *fn, tarninfo_t ***list, int *rc)
{
    mib_table_new_generation(t);
    int count = 0;
    *list = nullptr;
    if (get_tarn_names(t->snmp_user, &count, list) == -1) {
        DEBUGMSGTL(("tarnMIB", "%s: Error in getting tarn names\n", fn));
        tgr_free_list(*list, count);
        *list = nullptr;
        *rc = SNMP_ERR_RESOURCEUNAVAILABLE;
        return 0;
    }
    if (count <= 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error: No tarn found\n", fn));
        tgr_free_list(*list, count);
        *list = nullptr;
        *rc = 0;
        return 0;
    }
    DEBUGMSGTL(("tarnMIB", "%s: found =%d tarn(s)\n", fn, count));
    *rc = 0;
    return count;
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

#endif
