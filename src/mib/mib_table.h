#ifndef MIB_TABLE_H
#define MIB_TABLE_H
/*
 * The table engine every MIB table of the module is built on. A table unit
 * keeps its rows in a tree ordered by row index, rebuilds them on a worker
 * thread of its own, and answers the agent from the tree:
 *
 *  - the request handler opens a refresh gate when no refresh was asked yet,
 *    when the last refresh request is more than 5 s old, or when the rows
 *    were read for another SNMP user than the request's;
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
 * as its file-scope state; its refresh and row writer use the helpers below
 * with the worker holding the lock (or, for a table refreshed without its
 * lock, with the status marking the refresh as running).
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "hrtime.h"
#include "uu_avl.h"

/* Refresh status. */
#define US_QUIET      0
#define US_NEEDED     1
#define US_INPROGRESS 2

#define MIB_TABLE_OID_LEN 13
#define MIB_USER_LEN      256

/* The header every row record opens with. */
typedef struct mib_row {
    uint64_t index;         /* row index and tree key, 1..N */
    int32_t stamp;          /* valid_stamp of the refresh that wrote the row */
    uu_avl_node_t node;     /* link in the table's tree */
} mib_row_t;

/* How a column is answered from a row. */
typedef enum {
    MIB_COL_S32,    /* signed 32-bit field, widened with its sign */
    MIB_COL_U32,    /* unsigned 32-bit field, widened with zeros */
    MIB_COL_S64,    /* signed 64-bit field */
    MIB_COL_U64,    /* unsigned 64-bit field, passed as it stands */
    MIB_COL_TEXT    /* 256-byte text buffer, answered without its NUL */
} mib_col_kind_t;

typedef struct mib_column {
    int column;
    mib_col_kind_t kind;
    size_t offset;          /* of the field in the row record */
} mib_column_t;

struct mib_table;

/*
 * A SET phase of a writable table, run with the table's lock held. Returns
 * 1 when the varbind is to be answered from the row (the column's value),
 * 0 when it is only released.
 */
typedef int mib_set_phase_fn(struct mib_table *t, mib_row_t *row,
    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request,
    netsnmp_table_request_info *tinfo);

typedef struct mib_table_desc {
    const char *reg_name;       /* registration name, "coreTable" */
    const char *prefix;         /* unit prefix, "core": pool "core_index" */
    const char *handler_name;   /* "coreTable_handler", for traces */
    const char *return_name;    /* "coreTable_return" */
    const char *next_name;      /* "coreTable_nextcore" */
    oid table_oid[MIB_TABLE_OID_LEN];
    int max_column;             /* columns served: 2..max_column */
    size_t row_size;            /* size of the unit's row record */
    const mib_column_t *columns;
    size_t ncolumns;
    size_t name_offset;         /* a text field traced with matches, or 0 */
    /* The unit's refresh; 0, or 13 when the domain list failed. */
    int (*refresh)(void);
    /* The unit's request handler and alarm callback (re-armed as itself). */
    Netsnmp_Node_Handler *handler_cb;
    SNMPAlarmCallback *return_cb;
    /* Writable tables: the SET phases; NULL for a read-only table. */
    mib_set_phase_fn *set_phase;
    /* The user is stored only while the worker is idle, and a user name of
     * 256 bytes or more is not stored at all (else: cut to 255 and stored). */
    int user_when_idle;
    /* The worker marks the refresh as running under the lock, then
     * refreshes without holding it. */
    int refresh_unlocked;
} mib_table_desc_t;

typedef struct mib_table {
    const mib_table_desc_t *desc;
    char snmp_user[MIB_USER_LEN];   /* user of the next (or running) refresh */
    char rows_user[MIB_USER_LEN];   /* user the current rows were read for */
    hrtime_t last_update_time;      /* main thread only */
    int32_t valid_stamp;
    uint64_t max_index;
    pthread_mutex_t update_lock;
    pthread_cond_t update_cv;
    int32_t update_status;
    uu_avl_pool_t *pool;
    uu_avl_t *tree;
    pid_t worker_pid;               /* process the worker runs in */
    int ready;                      /* lock and condition initialised */
    mib_row_t *key;                 /* search key, one zero-filled row */
} mib_table_t;

/* The initial state of a unit's table, with "snmp" as user. */
#define MIB_TABLE_STATE(descp) { (descp), "snmp", "", 0, 0, 0, \
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, US_QUIET, \
    NULL, NULL, 0, 0, NULL }

/*
 * The table initialiser: lock, condition, worker, registration, index, tree
 * and pool, then the agent's table registration. Returns 0, the agent's
 * registration code (-1 duplicate), or -2 for any other failure, with the
 * error-priority texts of the module. Main thread, once.
 */
int mib_table_init(mib_table_t *t);

/* The request handler body; always returns SNMP_ERR_NOERROR. Main thread. */
int mib_table_handler(mib_table_t *t, netsnmp_mib_handler *handler,
    netsnmp_handler_registration *reginfo, netsnmp_agent_request_info *reqinfo,
    netsnmp_request_info *requests);

/* The alarm callback body for one deferred varbind. Main thread. */
void mib_table_return(mib_table_t *t, void *cache);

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

/* Copies a text into a 256-byte field, bounded (at most 255 characters). */
void mib_copy_text(char *dst, const char *src);

#endif
