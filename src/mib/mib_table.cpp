/*
 * The table engine: initialiser, request handler, deferred answers, row
 * lookups and the refresh worker shared by every table unit. The handler
 * and the alarm callback are the same for every table; the registration
 * and each deferred varbind carry the table they serve.
 */
#include "mib_table.h"

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "guards.h"
#include "mib_table_walk.h"
#include "mib_tgr_intfc.h"
#include "mib_tgr_kept.h"
#include "mib_trace.h"
#include "strl.h"

#define GATE_NS       (MIB_REFRESH_WINDOW_MS * 1000000LL)   /* refresh gate */
#define ANSWER_USEC   10000          /* deferred answer: 10 ms */
#define WALK_AHEAD    2              /* tables read ahead of a walk */

namespace {

/* What a deferred varbind carries to its alarm: its table and the request's user. */
struct deferred_t {
    mib_table_t *table;
    char user[MIB_USER_LEN];
};

/* Every registered table, in OID order (main thread). */
std::vector<mib_table_t *> tables_in_order;

void rank_table(mib_table_t *t)
{
    tables_in_order.push_back(t);
    std::sort(tables_in_order.begin(), tables_in_order.end(),
        [](const mib_table_t *a, const mib_table_t *b) {
            return snmp_oid_compare(a->desc->table_oid, MIB_TABLE_OID_LEN, b->desc->table_oid,
                       MIB_TABLE_OID_LEN) < 0;
        });
    for (size_t i = 0; i < tables_in_order.size(); i++)
        tables_in_order[i]->oid_rank = (int)i;
}

int row_compare_index(const void *l, const void *r, void *)
{
    uint64_t a = static_cast<const mib_row_t *>(l)->index;
    uint64_t b = static_cast<const mib_row_t *>(r)->index;
    return a < b ? -1 : (a > b ? 1 : 0);
}

mib_row_t *key_build(mib_table_t *t, uint64_t index)
{
    memset(t->key, 0, t->desc->row_size);
    t->key->index = index;
    return t->key;
}

void *update_thread(void *arg)
{
    mib_table_t *t = static_cast<mib_table_t *>(arg);
    for (;;) {
        pthread_mutex_lock(&t->update_lock);
        t->update_status = US_QUIET;
        while (t->update_status == US_QUIET)
            pthread_cond_wait(&t->update_cv, &t->update_lock);
        t->update_status = US_INPROGRESS;
        /* The rows about to be written are this user's. */
        strlcpy(t->rows_user, t->snmp_user, sizeof(t->rows_user));
        if (t->desc->refresh_without_lock) {
            pthread_mutex_unlock(&t->update_lock);
            (void)t->desc->refresh();
        } else {
            (void)t->desc->refresh();
            pthread_mutex_unlock(&t->update_lock);
        }
        /* Each worker's arena peaks with the replies of its refresh; what
         * they held goes back to the system instead of waiting there. */
        malloc_trim(0);
    }
    return nullptr;
}

int start_worker(mib_table_t *t)
{
    pthread_t tid;
    int e = pthread_create(&tid, nullptr, update_thread, t);
    if (e == 0) {
        pthread_detach(tid);
        t->worker_pid = getpid();
    }
    return e;
}

/*
 * The agent may fork after loading the module (when not kept in the
 * foreground), so the worker is started by the process that answers
 * requests, at its first request, with a fresh lock and condition. None is
 * started at load: a thread still starting when the agent forks can hold
 * a lock (the allocator's, say) that the child then never sees released.
 */
void ensure_worker(mib_table_t *t)
{
    if (!t->ready || t->worker_pid == getpid())
        return;
    pthread_mutex_init(&t->update_lock, nullptr);
    pthread_cond_init(&t->update_cv, nullptr);
    t->update_status = US_QUIET;
    int e = start_worker(t);
    if (e != 0)
        snmp_log(LOG_ERR, "tarnMIB: error creating update thread: %s\n", strerror(e));
}

/* Asks for a refresh on behalf of `user`; the lock is held. */
void request_update_locked(mib_table_t *t, const char *user)
{
    DEBUGMSGTL(("tarnMIB", "request_update: %s user=%s status=%d\n",
        t->desc->reg_name, user, t->update_status));
    if (t->update_status == US_QUIET) {
        strlcpy(t->snmp_user, user, sizeof(t->snmp_user));
        t->update_status = US_NEEDED;
        pthread_cond_signal(&t->update_cv);
    } else if (!t->desc->user_stored_only_when_idle && t->update_status == US_NEEDED) {
        /* Not taken yet: the pending refresh is for the latest user. */
        strlcpy(t->snmp_user, user, sizeof(t->snmp_user));
    }
}

/* Where a GETNEXT or GETBULK step starts in this table: its first varbind. */
bool step_position(mib_table_t *t, netsnmp_request_info *requests, mib_walk_pos_t *pos)
{
    for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
        netsnmp_table_request_info *tinfo = r->processed ? nullptr : netsnmp_extract_table_info(r);
        if (tinfo == nullptr)
            continue;
        bool indexed = tinfo->number_indexes != 0 && tinfo->indexes != nullptr &&
            tinfo->indexes->val.integer != nullptr;
        *pos = mib_walk_pos_t{t, t->oid_rank, tinfo->colnum,
            indexed ? (uint64_t)(u_long)*tinfo->indexes->val.integer : 0};
        return true;
    }
    return false;
}

/*
 * From a walk's first refresh on, its tables read one state of the manager
 * and ask each question once, however long the walk runs: each step of the
 * walk keeps its user's replies from aging for the window after it.
 */
void walk_holds(const char *user)
{
    if (mib_walk_hold(user))
        tgr_kept_freeze(user, MIB_REFRESH_WINDOW_MS);
}

void walk_unholds(const char *user)
{
    tgr_kept_freeze(user, 0);
}

/*
 * A walk going on through the module's tables has entered t: the next
 * tables read their rows meanwhile, if they were not current when the walk
 * started, so the walk finds them ready. Only a few at once: refreshes of
 * thousands of domains side by side slow each other more than the walk
 * gains. A table busy refreshing is left to its gate.
 */
void refresh_next_of_walk(mib_table_t *t, const char *user, hrtime_t started, hrtime_t now)
{
    for (size_t next = (size_t)t->oid_rank + 1;
         next < tables_in_order.size() && next <= (size_t)t->oid_rank + WALK_AHEAD; next++) {
        mib_table_t *u = tables_in_order[next];
        ensure_worker(u);
        if (pthread_mutex_trylock(&u->update_lock) != 0)
            continue;
        bool current = u->last_update_time != 0 && started - u->last_update_time <= GATE_NS &&
            strcmp(u->rows_user, user) == 0;
        if (!current && u->update_status == US_QUIET) {
            walk_holds(user);
            request_update_locked(u, user);
            u->last_update_time = now;
        }
        pthread_mutex_unlock(&u->update_lock);
    }
}

const mib_column_t *find_column(const mib_table_desc_t *d, int column)
{
    for (size_t i = 0; i < d->ncolumns; i++)
        if (d->columns[i].column == column)
            return &d->columns[i];
    return nullptr;
}

/* The GETNEXT row finder: the next current row, moving on by at most one column. */
mib_row_t *next_row(mib_table_t *t, netsnmp_handler_registration *reginfo,
    netsnmp_table_request_info *tinfo)
{
    const char *name = t->desc->next_name;
    MIB_TRACE_ENTRY_AS(name);
    netsnmp_variable_list *v;
    uint64_t i;
    if (tinfo->number_indexes != 0 && tinfo->indexes != nullptr &&
        tinfo->indexes->val.integer != nullptr) {
        v = snmp_clone_varbind(tinfo->indexes);
        if (v == nullptr)
            return nullptr;
        i = (uint64_t)(u_long)*tinfo->indexes->val.integer + 1;
    } else {
        v = SNMP_MALLOC_TYPEDEF(netsnmp_variable_list);
        if (v == nullptr)
            return nullptr;
        u_long one = 1;
        snmp_set_var_typed_value(v, ASN_UNSIGNED, (u_char *)&one, sizeof(one));
        oid prefix[MIB_TABLE_OID_LEN + 2];
        memcpy(prefix, t->desc->table_oid, sizeof(t->desc->table_oid));
        prefix[MIB_TABLE_OID_LEN] = 1;
        prefix[MIB_TABLE_OID_LEN + 1] = tinfo->colnum;
        oid *built = nullptr;
        size_t built_len = 0;
        if (build_oid(&built, &built_len, prefix, MIB_TABLE_OID_LEN + 2, v) != SNMPERR_SUCCESS) {
            snmp_free_varbind(v);
            return nullptr;
        }
        snmp_set_var_objid(v, built, built_len);
        free(built);
        i = 1;
    }
    snmp_free_varbind(tinfo->indexes);
    tinfo->indexes = nullptr;
    tinfo->number_indexes = 0;

    mib_row_t *row = mib_table_lookup_nextvalid(t, i);
    if (row == nullptr) {
        DEBUGMSGTL(("tarnMIB", "%s: exact match not found for index %lu; trying next column\n",
            name, (unsigned long)i));
        netsnmp_table_registration_info *treg = netsnmp_find_table_registration_info(reginfo);
        unsigned int max_col = treg ? treg->max_column : t->max_column;
        if (tinfo->colnum >= max_col) {
            snmp_free_varbind(v);
            return nullptr;
        }
        tinfo->colnum++;
        i = 1;
        row = mib_table_lookup_nextvalid(t, i);
        if (row == nullptr) {
            DEBUGMSGTL(("tarnMIB", "%s: exact match not found for index %lu; stopping\n",
                name, (unsigned long)i));
            snmp_free_varbind(v);
            return nullptr;
        }
    }
    u_long value = (u_long)row->index;
    snmp_set_var_typed_value(v, ASN_UNSIGNED, (u_char *)&value, sizeof(value));
    tinfo->indexes = v;
    tinfo->number_indexes = 1;
    DEBUGMSGTL(("tarnMIB", "%s: matching data is %lu/%s@%p\n", name, (unsigned long)row->index,
        t->desc->name_offset ? (const char *)row + t->desc->name_offset : "", (void *)row));
    return row;
}

/* The GET row finder, also used by every SET phase. */
mib_row_t *exact_row(mib_table_t *t, netsnmp_table_request_info *tinfo)
{
    if (tinfo->indexes == nullptr || tinfo->indexes->val.integer == nullptr)
        return nullptr;
    return mib_table_lookup_exact(t, (uint64_t)(u_long)*tinfo->indexes->val.integer);
}

void build_answer(mib_table_t *t, mib_row_t *row, netsnmp_handler_registration *reginfo,
    netsnmp_request_info *request, netsnmp_table_request_info *tinfo)
{
    const mib_column_t *c = find_column(t->desc, (int)tinfo->colnum);
    if (c == nullptr)
        return;
    const char *field = (const char *)row + c->offset;
    long v = 0;
    int rc;
    switch (c->kind) {
    case MIB_COL_TEXT:
        rc = netsnmp_table_build_result(reginfo, request, tinfo, ASN_OCTET_STR,
            (u_char *)field, strnlen(field, MIB_USER_LEN - 1));
        break;
    case MIB_COL_S32: v = *(const int32_t *)field; goto integer;
    case MIB_COL_U32: v = (long)*(const uint32_t *)field; goto integer;
    case MIB_COL_S64: v = (long)*(const int64_t *)field; goto integer;
    case MIB_COL_U64: v = (long)*(const uint64_t *)field; goto integer;
    integer:
        rc = netsnmp_table_build_result(reginfo, request, tinfo, ASN_INTEGER,
            (u_char *)&v, sizeof(v));
        break;
    default:
        return;
    }
    if (rc != SNMPERR_SUCCESS)
        DEBUGMSGTL(("tarnMIB", "%s_return: netsnmp_table_build_result failed\n", t->desc->reg_name));
}

/*
 * Answers one varbind from the rows; the lock is held and the table quiet.
 * `deferred`: the answer comes from the alarm, after the agent's bulk
 * helper has already looked at the batch.
 */
void answer_one(mib_table_t *t, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request, bool deferred)
{
    netsnmp_table_request_info *tinfo = netsnmp_extract_table_info(request);
    request->delegated = 0;
    if (tinfo == nullptr)
        return;
    mib_row_t *row = nullptr;
    int answer = 1;
    switch (reqinfo->mode) {
    case MODE_GET:
        row = exact_row(t, tinfo);
        break;
    case MODE_GETNEXT:
    case MODE_GETBULK:
        row = next_row(t, reginfo, tinfo);
        break;
    case MODE_SET_RESERVE1:
    case MODE_SET_RESERVE2:
    case MODE_SET_ACTION:
    case MODE_SET_COMMIT:
    case MODE_SET_FREE:
    case MODE_SET_UNDO:
        if (t->desc->set_phase != nullptr) {
            row = exact_row(t, tinfo);
            answer = t->desc->set_phase(t, row, reqinfo, request, tinfo);
            break;
        }
        /* fall through */
    default:
        snmp_log(LOG_ERR, "tarnMIB: Unsupported request mode %d\n", reqinfo->mode);
        return;
    }
    if (row == nullptr || !answer)
        return;
    build_answer(t, row, reginfo, request, tinfo);
    if (deferred)
        mib_count_bulk_repetition(reqinfo, request);
}

void release_deferred(netsnmp_delegated_cache *cache)
{
    free(cache->localinfo);
    cache->localinfo = nullptr;
    netsnmp_free_delegated_cache(cache);
}

void mib_table_return(unsigned int, void *arg);

/* Arms the 10 ms answer alarm; when it cannot be armed, the varbind is
 * handed back unanswered instead of left hanging. */
void arm_answer(mib_table_t *t, netsnmp_delegated_cache *cache)
{
    struct timeval tv = {0, ANSWER_USEC};
    if (snmp_alarm_register_hr(tv, 0, mib_table_return, cache) == 0) {
        DEBUGMSGTL(("tarnMIB", "%s_return: answer alarm not registered\n", t->desc->reg_name));
        if (cache->requests != nullptr)
            cache->requests->delegated = 0;
        release_deferred(cache);
    }
}

} // namespace

void mib_count_bulk_repetition(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request)
{
    if (reqinfo->mode != MODE_GETBULK)
        return;
    /* The bulk helper counted this varbind's repetitions before it had a
     * value; count this one now so the agent asks for the next. */
    netsnmp_request_info *next = request->next;
    request->next = nullptr;
    netsnmp_bulk_to_next_fix_requests(request);
    request->next = next;
}

void mib_copy_text(char *dst, const char *src)
{
    strlcpy(dst, src != nullptr ? src : "", MIB_USER_LEN);
}

void mib_table_new_generation(mib_table_t *t)
{
    t->valid_stamp++;
}

mib_row_t *mib_table_lookup_exact(mib_table_t *t, uint64_t index)
{
    return static_cast<mib_row_t *>(uu_avl_find(t->tree, key_build(t, index), nullptr, nullptr));
}

mib_row_t *mib_table_lookup_nextvalid(mib_table_t *t, uint64_t index)
{
    uu_avl_index_t where;
    mib_row_t *row = static_cast<mib_row_t *>(uu_avl_find(t->tree, key_build(t, index), nullptr, &where));
    if (row != nullptr && row->stamp == t->valid_stamp)
        return row;
    row = static_cast<mib_row_t *>(uu_avl_nearest_next(t->tree, where));
    while (row != nullptr && row->stamp != t->valid_stamp)
        row = static_cast<mib_row_t *>(uu_avl_next(t->tree, row));
    return row;
}

void mib_table_cleanup(mib_table_t *t)
{
    t->max_index = 0;
    uu_avl_walk_t *w = uu_avl_walk_start(t->tree, UU_WALK_ROBUST);
    if (w == nullptr)
        return;
    while (void *row = uu_avl_walk_next(w)) {
        uu_avl_remove(t->tree, row);
        free(row);
    }
    uu_avl_walk_end(w);
}

mib_row_t *mib_table_row_for_write(mib_table_t *t, uint64_t index, const char *file, int line)
{
    mib_row_t *row = mib_table_lookup_exact(t, index);
    if (row == nullptr) {
        row = static_cast<mib_row_t *>(calloc(1, t->desc->row_size));
        if (row == nullptr) {
            snmp_log(LOG_ERR, "tarnMIB: Out of memory for new tarn data at %s:%d\n", file, line);
            return nullptr;
        }
        row->index = ++t->max_index;
        uu_avl_node_init(row, &row->node, t->pool);
        uu_avl_index_t where;
        (void)uu_avl_find(t->tree, row, nullptr, &where);
        uu_avl_insert(t->tree, row, where);
    }
    row->stamp = t->valid_stamp;
    return row;
}

/* A table description being built: its index list, then itself. */
static void free_table_info(netsnmp_table_registration_info *tinfo)
{
    snmp_free_varbind(tinfo->indexes);
    SNMP_FREE(tinfo);
}

typedef c_ptr<netsnmp_table_registration_info, free_table_info> table_info_ptr;
typedef c_ptr<netsnmp_handler_registration, netsnmp_handler_registration_free> registration_ptr;
typedef c_ptr<uu_avl_pool_t, uu_avl_pool_destroy> avl_pool_ptr;
typedef c_ptr<uu_avl_t, uu_avl_destroy> avl_tree_ptr;

namespace {

/* The request handler of every table; the registration carries the table. */
int mib_table_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    mib_table_t *t = static_cast<mib_table_t *>(reginfo->my_reg_void);
    const mib_table_desc_t *d = t->desc;
    /* One handler for all: its entry names the table's own. */
    MIB_TRACE("%s_handler\n", d->reg_name);
    ensure_worker(t);

    hrtime_t now = gethrtime();
    char *user = get_snmp_user_from_pdu(reqinfo);
    if (strlen(user) >= MIB_USER_LEN) {
        /* Too long to query for: nothing is asked, deferred or answered. */
        if (!d->user_stored_only_when_idle && pthread_mutex_trylock(&t->update_lock) == 0) {
            strlcpy(t->snmp_user, user, sizeof(t->snmp_user));
            pthread_mutex_unlock(&t->update_lock);
        }
        free(user);
        return SNMP_ERR_NOERROR;
    }

    /* A step of a walk under way is judged by the walk's start. */
    hrtime_t judged_at = now;
    bool walk_step = false;
    mib_walk_pos_t pos;
    if ((reqinfo->mode == MODE_GETNEXT || reqinfo->mode == MODE_GETBULK) &&
        step_position(t, requests, &pos)) {
        mib_walk_step_t step = mib_walk_record(user, &pos, now, GATE_NS);
        judged_at = step.judged_at;
        if (step.holds)
            walk_holds(user);
        /* Every table walk ends by stepping into the next table, a bulk
         * one maybe a little further; a walk entering a second table goes
         * on through the module. */
        if (step.tables_entered >= 2)
            refresh_next_of_walk(t, user, judged_at, now);
        walk_step = true;
    }

    bool locked = pthread_mutex_trylock(&t->update_lock) == 0;
    bool same_user = locked && strcmp(user, t->rows_user) == 0;
    if (t->last_update_time == 0 || judged_at - t->last_update_time > GATE_NS ||
        (locked && !same_user)) {
        DEBUGMSGTL(("tarnMIB", "%s_handler: getting snmp_user=%s from PDU\n", d->reg_name, user));
        if (locked && walk_step)
            walk_holds(user);
        if (locked)
            request_update_locked(t, user);
        t->last_update_time = gethrtime();
    }
    /* Quiet, and the rows are this user's: answer now, as the alarm would. */
    bool answer_now = locked && same_user && t->update_status == US_QUIET;

    for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
        if (r->processed || netsnmp_extract_table_info(r) == nullptr)
            continue;
        if (answer_now) {
            answer_one(t, reginfo, reqinfo, r, false);
            continue;
        }
        deferred_t *data = static_cast<deferred_t *>(calloc(1, sizeof(deferred_t)));
        if (data == nullptr)
            continue;
        data->table = t;
        strlcpy(data->user, user, sizeof(data->user));
        r->delegated = 1;
        netsnmp_delegated_cache *cache =
            netsnmp_create_delegated_cache(handler, reginfo, reqinfo, r, data);
        if (cache == nullptr) {
            r->delegated = 0;
            free(data);
            continue;
        }
        arm_answer(t, cache);
    }
    if (locked)
        pthread_mutex_unlock(&t->update_lock);
    free(user);
    return SNMP_ERR_NOERROR;
}

/* The alarm callback of every deferred varbind; its cache carries the table. */
void mib_table_return(unsigned int, void *arg)
{
    netsnmp_delegated_cache *given = static_cast<netsnmp_delegated_cache *>(arg);
    deferred_t *data = static_cast<deferred_t *>(given->localinfo);
    mib_table_t *t = data->table;
    const mib_table_desc_t *d = t->desc;
    MIB_TRACE("%s_return\n", d->reg_name);
    netsnmp_delegated_cache *cache = netsnmp_handler_check_cache(given);
    if (cache == nullptr) {
        DEBUGMSGTL(("tarnMIB", "%s_return: netsnmp_handler_check_cache(cache) == NULL\n",
            d->reg_name));
        /* The agent dropped the request; the cache and our data are still ours. */
        release_deferred(given);
        return;
    }
    /* A walk waiting for this answer is not over, nor is its hold. */
    if (mib_walk_waits(data->user, gethrtime()))
        tgr_kept_freeze(data->user, MIB_REFRESH_WINDOW_MS);
    if (pthread_mutex_trylock(&t->update_lock) != 0) {
        arm_answer(t, cache);      /* the worker is refreshing: never wait for it */
        return;
    }
    if (t->update_status != US_QUIET) {
        arm_answer(t, cache);
    } else if (strcmp(data->user, t->rows_user) != 0) {
        /* The rows are another user's: read them again for this one. */
        request_update_locked(t, data->user);
        arm_answer(t, cache);
    } else {
        answer_one(t, cache->reginfo, cache->reqinfo, cache->requests, true);
        release_deferred(cache);
    }
    pthread_mutex_unlock(&t->update_lock);
}

/* The highest column a table serves. */
unsigned int highest_column(const mib_table_desc_t *d)
{
    int max = 0;
    for (size_t i = 0; i < d->ncolumns; i++)
        if (d->columns[i].column > max)
            max = d->columns[i].column;
    return (unsigned int)max;
}

} // namespace

int mib_table_init(mib_table_t *t)
{
    const mib_table_desc_t *d = t->desc;
    MIB_TRACE_ENTRY_AS(d->reg_name);
    int e;
    if ((e = pthread_mutex_init(&t->update_lock, nullptr)) != 0) {
        snmp_log(LOG_ERR, "tarnMIB: mutex_init failure: %s\n", strerror(e));
        return -2;
    }
    if ((e = pthread_cond_init(&t->update_cv, nullptr)) != 0) {
        snmp_log(LOG_ERR, "tarnMIB: cond_init failure: %s\n", strerror(e));
        return -2;
    }
    t->max_column = highest_column(d);
    t->key = static_cast<mib_row_t *>(calloc(1, d->row_size));
    if (t->key == nullptr)
        return -2;
    t->ready = 1;

    /* From here on what was built is released by its holder. */
    table_info_ptr tinfo(SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info));
    if (!tinfo)
        return -2;
    registration_ptr reg(netsnmp_create_handler_registration(d->reg_name,
        mib_table_handler, d->table_oid, MIB_TABLE_OID_LEN,
        d->set_phase != nullptr ? HANDLER_CAN_RWRITE : HANDLER_CAN_RONLY));
    if (!reg)
        return -2;
    reg->my_reg_void = t;
    if (snmp_varlist_add_variable(&tinfo->indexes, nullptr, 0, ASN_UNSIGNED, nullptr, 0) == nullptr)
        return -2;
    tinfo->min_column = 2;
    tinfo->max_column = t->max_column;

    char pool_name[64];
    snprintf(pool_name, sizeof(pool_name), "%s_index", d->prefix);
    avl_pool_ptr pool(uu_avl_pool_create(pool_name, d->row_size, offsetof(mib_row_t, node),
        row_compare_index, UU_AVL_POOL_DEBUG));
    if (!pool)
        return -2;
    avl_tree_ptr tree(uu_avl_create(pool.get(), nullptr, UU_AVL_DEBUG));
    if (!tree) {
        snmp_log(LOG_ERR, "tarnMIB: %s_index_avl creation failed: %s\n", d->prefix,
            uu_strerror(uu_error()));
        return -2;
    }
    /* The agent takes the registration and its handlers whatever the
     * outcome; the table description and the tree stay ours until it
     * succeeds. */
    int rc = netsnmp_register_table(reg.release(), tinfo.get());
    if (rc != MIB_REGISTERED_OK)
        return rc;
    tinfo.release();
    t->pool = pool.release();
    t->tree = tree.release();
    rank_table(t);
    mib_walk_set_release(walk_unholds);
    return 0;
}
