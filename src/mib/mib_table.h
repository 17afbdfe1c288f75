#ifndef MIB_TABLE_H
#define MIB_TABLE_H
/*
 * The table engine every MIB table of the module is built on. A table unit
 * keeps its rows in a tree ordered by row index, rebuilds them on a worker
 * thread of its own, and answers the agent from the tree:
 *
 *  - the request handler opens a refresh gate when no refresh was asked yet,
 *    when the last refresh request is more than 5 s old, or when the rows
 *    were read for another SNMP user than the request's; a GETNEXT or
 *    GETBULK step that continues its user's walk (mib_table_walk.h) is
 *    judged by the time that walk started instead; a walk that opens a
 *    gate holds its user's kept replies until it ends, and once it goes on
 *    through a second table, each table it enters has the next two read
 *    their rows meanwhile;
 *  - while a refresh is asked or running, each varbind is deferred to a
 *    10 ms one-shot alarm that re-arms itself until the table is quiet;
 *    when the table is quiet and the gate stays closed, the handler answers
 *    at once from the rows, exactly as the alarm would have;
 *  - GET answers any row, GETNEXT and GETBULK only rows of the current
 *    refresh generation.
 *
 * The agent's main thread never waits for a refresh: where the worker holds
 * the table's lock, main-thread code tries the lock and defers instead.
 *
 * A unit describes itself with a mib_table_desc_t and keeps one mib_table_t
 * as its file-scope state. The engine's one request handler and one alarm
 * callback serve every table: the registration carries the unit's state
 * (my_reg_void), and so does every deferred varbind. The unit's refresh and
 * row writer use the helpers below with the worker holding the lock (or,
 * for a table refreshed without its lock, with the status marking the
 * refresh as running).
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <iterator>
#include <utility>

#include "hrtime.h"
#include "uu_avl.h"

/* Refresh status. */
#define US_QUIET      0
#define US_NEEDED     1
#define US_INPROGRESS 2

/* Rows, and the manager's replies they are read from, answer this long. */
#define MIB_REFRESH_WINDOW_MS 5000

#define MIB_TABLE_OID_LEN 13
#define MIB_USER_LEN      256
#define MIB_TEXT_LEN      256

/* The header every row record opens with. */
typedef struct mib_row {
    uint64_t index;         /* row index and tree key, 1..N */
    int32_t stamp;          /* valid_stamp of the refresh that wrote the row */
    uu_avl_node_t node;     /* link in the table's tree */
} mib_row_t;

/* How a column is answered from a row: by the type of its field. */
typedef enum {
    MIB_COL_S32,    /* signed 32-bit field, widened with its sign */
    MIB_COL_U32,    /* unsigned 32-bit field, widened with zeros */
    MIB_COL_S64,    /* signed 64-bit field */
    MIB_COL_U64,    /* unsigned 64-bit field, passed as it stands */
    MIB_COL_TEXT    /* text buffer of MIB_TEXT_LEN bytes, answered without its NUL */
} mib_col_kind_t;

template <typename Field> struct mib_col_kind_of;
template <> struct mib_col_kind_of<int32_t> {
    static constexpr mib_col_kind_t value = MIB_COL_S32;
};
template <> struct mib_col_kind_of<uint32_t> {
    static constexpr mib_col_kind_t value = MIB_COL_U32;
};
template <> struct mib_col_kind_of<int64_t> {
    static constexpr mib_col_kind_t value = MIB_COL_S64;
};
template <> struct mib_col_kind_of<uint64_t> {
    static constexpr mib_col_kind_t value = MIB_COL_U64;
};
template <> struct mib_col_kind_of<char[MIB_TEXT_LEN]> {
    static constexpr mib_col_kind_t value = MIB_COL_TEXT;
};

typedef struct mib_column {
    int column;
    mib_col_kind_t kind;
    size_t offset;          /* of the field in the row record */
} mib_column_t;

/*
 * Column c of the table whose rows are row_t, answered from field (a member
 * of row_t, or a path into it such as rec.vid); a field of any other type
 * than those of mib_col_kind_t does not compile.
 */
#define MIB_COLUMN(row_t, c, field)                                                                \
    {(c), mib_col_kind_of<decltype(std::declval<row_t &>().field)>::value, offsetof(row_t, field)}

struct mib_table;

/*
 * A SET phase of a writable table, run with the table's lock held. Returns
 * 1 when the varbind is to be answered from the row (the column's value),
 * 0 when it is only released.
 */
typedef int mib_set_phase_fn(struct mib_table *t, mib_row_t *row,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request,
    netsnmp_table_request_info *tinfo);

/*
 * What a unit tells the engine about its table; filled by field name, what
 * a table does not use left out. Traces name the table's functions after
 * its registration name ("coreTable_handler", "coreTable_return").
 */
typedef struct mib_table_desc {
    const char *reg_name = nullptr;     /* registration name, "coreTable" */
    const char *prefix = nullptr;       /* unit prefix, "core": pool "core_index" */
    const char *next_name = nullptr;    /* GETNEXT row finder in traces, "coreTable_nextcore" */
    oid table_oid[MIB_TABLE_OID_LEN] = {};
    size_t row_size = 0;                /* size of the unit's row record */
    /* The served columns, 2 up to the highest listed; std::size of the array. */
    const mib_column_t *columns = nullptr;
    size_t ncolumns = 0;
    size_t name_offset = 0;             /* a text field traced with matches, or 0 */
    /* The unit's refresh; 0, or 13 when the domain list failed. */
    int (*refresh)(void) = nullptr;
    /* Writable tables: the SET phases; a table without them is read-only. */
    mib_set_phase_fn *set_phase = nullptr;
    /* Without it, a request that opens the gate while a refresh waits for
     * the worker hands that refresh its user, and a user name too long to
     * query for is still stored, cut to 255 characters. */
    bool user_stored_only_when_idle = false;
    /* The status alone then keeps answers away from rows being rewritten,
     * so the main thread never waits for this table's manager exchanges. */
    bool refresh_without_lock = false;
} mib_table_desc_t;

/* A unit's file-scope state: {.desc = &the_unit_desc}, user "snmp". */
typedef struct mib_table {
    const mib_table_desc_t *desc = nullptr;
    char snmp_user[MIB_USER_LEN] = "snmp";  /* user of the next (or running) refresh */
    char rows_user[MIB_USER_LEN] = "";      /* user the current rows were read for */
    hrtime_t last_update_time = 0;          /* main thread only */
    int32_t valid_stamp = 0;
    uint64_t max_index = 0;
    pthread_mutex_t update_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t update_cv = PTHREAD_COND_INITIALIZER;
    int32_t update_status = US_QUIET;
    uu_avl_pool_t *pool = nullptr;
    uu_avl_t *tree = nullptr;
    pid_t worker_pid = 0;                   /* process the worker runs in */
    int ready = 0;                          /* lock and condition initialised */
    unsigned int max_column = 0;            /* highest column of desc->columns */
    int oid_rank = 0;                       /* place among the tables in OID order */
    mib_row_t *key = nullptr;               /* search key, one zero-filled row */
} mib_table_t;

/*
 * The table initialiser: lock, condition, registration, index, tree and
 * pool, then the agent's table registration; the worker is started by the
 * table's first request, in the process that serves. Returns 0, the agent's
 * registration code (-1 duplicate), or -2 for any other failure, with the
 * error-priority texts of the module. Main thread, once.
 */
int mib_table_init(mib_table_t *t);

/* --- for the unit's refresh and row writer (lock held or refresh running) --- */

/* Starts a refresh generation: every existing row becomes stale. */
void mib_table_new_generation(mib_table_t *t);
/* Removes and frees every row; max_index = 0. */
void mib_table_cleanup(mib_table_t *t);
/* The row with this index, of any generation, or NULL. */
mib_row_t *mib_table_lookup_exact(mib_table_t *t, uint64_t index);
/* The current row with the smallest index not below `index`, or NULL. */
mib_row_t *mib_table_lookup_nextvalid(mib_table_t *t, uint64_t index);
/*
 * The row to write the record with this index into: the existing row, or a
 * new zero-filled one numbered max_index + 1 and linked into the tree. The
 * row is stamped current. NULL after logging the out-of-memory text with
 * the caller's file and line.
 */
mib_row_t *mib_table_row_for_write(mib_table_t *t, uint64_t index,
    const char *file, int line);

/* mib_table_row_for_write as the unit's row type (which opens with mib_row_t). */
template <typename Row>
Row *mib_table_row(mib_table_t *t, uint64_t index, const char *file, int line)
{
    return reinterpret_cast<Row *>(mib_table_row_for_write(t, index, file, line));
}

/*
 * For a row that embeds its reply record as `rec`: the record's row
 * (mib_table_row_for_write by the record's index), the record copied into
 * it whole; NULL as mib_table_row_for_write.
 */
template <typename Row, typename Rec>
Row *mib_table_store(mib_table_t *t, const Rec *rec, const char *file, int line)
{
    Row *row = mib_table_row<Row>(t, rec->index, file, line);
    if (row != nullptr)
        row->rec = *rec;
    return row;
}

/*
 * After a deferred answer set a varbind's value: in a GETBULK, counts that
 * repetition as the agent's bulk helper does for an answer given at once,
 * so the agent goes on with the next one. Main thread.
 */
void mib_count_bulk_repetition(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request);

/* Copies a text into a 256-byte field, bounded (at most 255 characters). */
void mib_copy_text(char *dst, const char *src);

#endif
