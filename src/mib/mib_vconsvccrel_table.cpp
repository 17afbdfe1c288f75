/*
 * vconsvccrelTable: one row for every console, relating it to its row of
 * vconsTable, to its domain and to the row of vccTable that holds the
 * concentrator serving it. The refresh makes its own queries (concentrators
 * of every domain, then consoles of every domain) and joins them by name;
 * it numbers consoles and concentrators exactly as those two tables number
 * their rows.
 */
#include "mib_table_per_domain.h"

#include <stdlib.h>
#include <string.h>

#include "mib_tarnMIB.h"
#include "mib_tgr_intfc.h"
#include "mib_trace.h"

namespace {

/* One console's relation, made by the refresh and freed once written. */
typedef struct vconsvccrel_info {
    uint64_t index;
    uint32_t vcons_index;
    uint32_t tarn_index;    /* 0 when the console's domain is not listed */
    uint32_t vcc_index;     /* 1 when no concentrator bears its service name */
} vconsvccrel_info_t;

typedef struct vconsvccrel_data {
    mib_row_t hdr;
    uint64_t vcons_index;
    uint64_t tarn_index;
    uint64_t vcc_index;
} vconsvccrel_data_t;

const mib_column_t vconsvccrel_columns[] = {
    MIB_COLUMN(vconsvccrel_data_t, 2, vcons_index),
    MIB_COLUMN(vconsvccrel_data_t, 3, tarn_index),
    MIB_COLUMN(vconsvccrel_data_t, 4, vcc_index),
};

int vconsvccrel_update(void);

const mib_table_desc_t vconsvccrel_desc = {
    .reg_name = "vconsvccrelTable",
    .prefix = "vconsvccrel",
    .next_name = "vconsvccrelTable_nextbind",
    .table_oid = TARN_MIB_OID(1, 1, 3, 11),
    .row_size = sizeof(vconsvccrel_data_t),
    .columns = vconsvccrel_columns,
    .ncolumns = std::size(vconsvccrel_columns),
    .refresh = vconsvccrel_update,
};

mib_table_t vconsvccrel_table = {.desc = &vconsvccrel_desc};

int vconsvccrel_update_one(const vconsvccrel_info_t *rec)
{
    vconsvccrel_data_t *row = mib_table_row<vconsvccrel_data_t>(&vconsvccrel_table, rec->index, __FILE__, __LINE__);
    if (row == nullptr)
        return -1;
    row->vcons_index = rec->vcons_index;
    row->tarn_index = rec->tarn_index;
    row->vcc_index = rec->vcc_index;
    return 0;
}

/* The service names of every concentrator, in vccTable's row order. */
struct vcc_names_t {
    char **names;
    int count;
};

void free_vcc_names(vcc_names_t *v)
{
    for (int i = 0; i < v->count; i++)
        free(v->names[i]);
    free(v->names);
    v->names = nullptr;
    v->count = 0;
}

/* Appends the concentrator names of one domain; false when out of memory. */
bool add_vcc_names(vcc_names_t *v, vcc_info_t **list, int n)
{
    char **grown = static_cast<char **>(realloc(v->names, sizeof(char *) * (size_t)(v->count + n)));
    if (grown == nullptr)
        return false;
    v->names = grown;
    for (int i = 0; i < n; i++) {
        char *name = static_cast<char *>(malloc(TARN_TEXT_SIZE));
        if (name == nullptr)
            return false;
        mib_copy_text(name, list[i]->service_name);
        v->names[v->count++] = name;
        DEBUGMSGTL(("tarnMIB", "vconsvccrel_update: vcc_names[%d]=%s\n", v->count - 1, name));
    }
    return true;
}

/* 1-based position of the first equal text, or 0. */
uint32_t position_of(const char *name, char *const *names, int count)
{
    for (int k = 0; k < count; k++)
        if (strcmp(name, names[k]) == 0)
            return (uint32_t)k + 1;
    return 0;
}

uint32_t domain_position(const char *name, tarninfo_t **domains, int ndom)
{
    for (int k = 0; k < ndom; k++)
        if (strcmp(name, domains[k]->name) == 0)
            return (uint32_t)k + 1;
    return 0;
}

int vconsvccrel_update(void)
{
    MIB_TRACE_HERE();
    mib_table_t *t = &vconsvccrel_table;
    tarninfo_t **domains;
    int rc;
    int ndom = mib_refresh_domains(t, __func__, MIB_DOMAINS_TRACE_ERRORS, &domains, &rc);
    if (ndom == 0)
        return rc;
    mib_table_cleanup(t);

    /* Pass 1: the concentrator names. */
    vcc_names_t vcc_names = {nullptr, 0};
    for (int p = 0; p < ndom; p++) {
        int n = 0;
        vcc_info_t **list = nullptr;
        if (get_vcc(t->snmp_user, domains[p]->name, &n, &list) == -1) {
            DEBUGMSGTL(("tarnMIB", "%s: No vcc found for tarn =%s\n", __func__, domains[p]->name));
            continue;
        }
        bool ok = add_vcc_names(&vcc_names, list, n);
        tgr_free_list(list, n);
        if (!ok) {
            DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for vcc_names\n", __func__));
            free_vcc_names(&vcc_names);
            tgr_free_list(domains, ndom);
            return SNMP_ERR_RESOURCEUNAVAILABLE;
        }
    }

    /* Pass 2: the consoles, related by name. */
    uint32_t consoles = 0;
    for (int p = 0; p < ndom; p++) {
        int n = 0;
        vcons_info_t **list = nullptr;
        if (get_vcons(t->snmp_user, domains[p]->name, &n, &list) == -1) {
            DEBUGMSGTL(("tarnMIB", "%s: No vcons found for tarn = %s\n", __func__,
                domains[p]->name));
            continue;
        }
        if (n <= 0) {
            tgr_free_list(list, n);
            continue;
        }
        vconsvccrel_info_t **r_list =
            static_cast<vconsvccrel_info_t **>(calloc((size_t)n, sizeof(*r_list)));
        if (r_list == nullptr) {
            DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for r_list\n", __func__));
            free_vcc_names(&vcc_names);
            tgr_free_list(domains, ndom);
            tgr_free_list(list, n);
            return SNMP_ERR_RESOURCEUNAVAILABLE;
        }
        for (int i = 0; i < n; i++) {
            const vcons_info_t *cons = list[i];
            consoles++;
            r_list[i] = static_cast<vconsvccrel_info_t *>(calloc(1, sizeof(vconsvccrel_info_t)));
            if (r_list[i] == nullptr) {
                /* This console gets no row; the others keep their numbers. */
                DEBUGMSGTL(("tarnMIB", "%s: Can't alloc memory for r_list[%d]\n", __func__, i));
                continue;
            }
            vconsvccrel_info_t *rel = r_list[i];
            rel->tarn_index = domain_position(cons->tarn_name, domains, ndom);
            uint32_t vcc = position_of(cons->service_name, vcc_names.names, vcc_names.count);
            rel->vcc_index = vcc != 0 ? vcc : 1;
            rel->index = consoles;
            rel->vcons_index = consoles;
            DEBUGMSGTL(("tarnMIB", "%s: vcons %u group=%s tarn=%s(%u) service=%s vcc_index=%u\n",
                __func__, consoles, cons->group, cons->tarn_name, rel->tarn_index,
                cons->service_name, rel->vcc_index));
            (void)vconsvccrel_update_one(rel);
        }
        for (int i = 0; i < n; i++)
            free(r_list[i]);
        free(r_list);
        tgr_free_list(list, n);
    }
    tgr_free_list(domains, ndom);
    free_vcc_names(&vcc_names);
    return 0;
}

} // namespace

int vconsVccRelTable_init(void)
{
    return mib_table_init(&vconsvccrel_table);
}
