#ifndef MIB_TABLE_WALK_H
#define MIB_TABLE_WALK_H
/*
 * The walks the tables follow. A walk is the sequence of GETNEXT and
 * GETBULK steps one SNMP user makes forward through the module's tables:
 * each step starts past where the user's previous step started, or enters
 * a table after the one that step was in, and comes within the window of
 * it. A walk is judged by the time it started: the rows a table had then
 * answer the whole walk, so a walk longer than the window neither sees
 * row sets replaced under it nor makes every table it reaches refresh
 * again. Any other step (the first of a walk, a step back or in place, a
 * pause longer than the window) starts a new walk, judged at once.
 *
 * A walk may hold its user's kept replies, so that the tables it has
 * refreshed on the way all read one state of the manager; the hold is
 * released when the walk ends.
 *
 * Main thread only, as are the request handlers that call it.
 */
#include <stdint.h>

#include "hrtime.h"

/* Where a step starts: its table (ordered by oid_rank) and the position in it. */
typedef struct mib_walk_pos {
    const void *table;
    int oid_rank;            /* the table's place in OID order */
    unsigned int column;
    uint64_t index;          /* 0: the step enters the column before its first row */
} mib_walk_pos_t;

typedef struct mib_walk_step {
    hrtime_t judged_at;      /* rows requested within the window before this are current */
    int tables_entered;      /* tables the walk moved on into; 0 as it starts, or steps within one */
    bool holds;              /* the walk goes on holding its user's kept replies */
} mib_walk_step_t;

/* What releases a user's hold when a walk that holds ends before its
 * window: a step back or in place, or a record pushed out. */
void mib_walk_set_release(void (*release)(const char *user));

/* Records a user's step; `window` as the tables' gate. */
mib_walk_step_t mib_walk_record(const char *user, const mib_walk_pos_t *pos, hrtime_t now,
    hrtime_t window);

/* A step of the user's walk is still being answered (its table was
 * refreshing): the walk goes on meanwhile, its time as of now. True when
 * the walk holds. */
bool mib_walk_waits(const char *user, hrtime_t now);

/* Marks the user's walk as holding; false without a walk. */
bool mib_walk_hold(const char *user);

/* Ends the walks with no step within the window, releasing their holds. */
void mib_walk_expire(hrtime_t now, hrtime_t window);

/* Ends every walk (tests), releasing their holds. */
void mib_walk_forget(void);

#endif
