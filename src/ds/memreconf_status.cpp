/*
 * The progress of a removal: a thread that asks the domain every 2 s how
 * much it has collected, and the progress value both it and the removal
 * publish to the daemon's clients.
 */
#include <stdlib.h>

#include "memreconf_internal.h"
#include "thr.h"
#include "util.h"

#define STATUS_INTERVAL_S 2

struct status_query {
    mutex_t mp;                  /* guards total and the domain's progress */
    cond_t cvp;                  /* wakes the thread to stop */
    int done;
    thread_t tid;
    tarn_t *tarnp;
    uint64_t total;              /* bytes of the blocks removed so far */
    uint64_t size;               /* bytes requested, never 0 */
};

/* With mp held: the progress of total plus collected, told to the
 * daemon's clients. */
static void publish_locked(status_query_t *sq, uint64_t collected)
{
    /* 128 bits: collected is the domain's figure and may be anything. */
    unsigned __int128 pct = ((unsigned __int128)sq->total + collected) * 100 / sq->size;
    sq->tarnp->mem_dr_state.progress = pct > 0x7fffffff ? 0x7fffffff : (int)pct;
    event_send_progress_event("memdr-progress", sq->tarnp, "ongoing");
}

void dr_mem_progress_removed(status_query_t *sq, uint64_t removed)
{
    mutex_lock(&sq->mp);
    sq->total += removed;
    publish_locked(sq, 0);
    mutex_unlock(&sq->mp);
}

/* One STATUS: a reply with a status record moves the progress on. */
static void dr_mem_ustat(status_query_t *sq)
{
    dr_mem_reply_t reply;
    if (dr_mem_send_request(sq->tarnp, MEMDR_STATUS, 0, NULL, &reply) != 0)
        return;
    wire_reader_t r;
    uint64_t total, managed, collected;
    if (dr_mem_record(&reply, 0, DR_MEM_USTAT_LEN, &r) == 0 && wire_get_u64(&r, &total) == 0 &&
        wire_get_u64(&r, &managed) == 0 && wire_get_u64(&r, &collected) == 0) {
        mutex_lock(&sq->mp);
        publish_locked(sq, collected);
        mutex_unlock(&sq->mp);
    }
    dr_mem_reply_free(&reply);
}

static void *dr_mem_do_ucfg_stat(void *arg)
{
    status_query_t *sq = (status_query_t *)arg;
    timestruc_t interval = { STATUS_INTERVAL_S, 0 };
    mutex_lock(&sq->mp);
    while (!sq->done) {
        if (cond_reltimedwait(&sq->cvp, &sq->mp, &interval) != THR_ETIME || sq->done)
            continue;
        /* The request waits for the domain: the removal must be able to
         * publish its own progress meanwhile. */
        mutex_unlock(&sq->mp);
        dr_mem_ustat(sq);
        mutex_lock(&sq->mp);
    }
    mutex_unlock(&sq->mp);
    return NULL;
}

status_query_t *dr_mem_status_query_init(tarn_t *tarnp, uint64_t size)
{
    status_query_t *sq = (status_query_t *)xcalloc(1, sizeof(*sq), __LINE__, __FILE__);
    mutex_init(&sq->mp, USYNC_THREAD, NULL);
    cond_init(&sq->cvp, USYNC_THREAD, NULL);
    sq->tarnp = tarnp;
    sq->size = size;
    __atomic_fetch_and(&tarnp->mem_dr_state.flag, ~MEM_DR_FLAG_CANCEL, __ATOMIC_SEQ_CST);
    tarnp->mem_dr_state.progress = 0;
    /* A cancel on another thread looks at statp. */
    __atomic_store_n(&tarnp->mem_dr_state.statp, sq, __ATOMIC_SEQ_CST);
    /* Joinable: the removal waits for the thread before it frees sq. */
    if (thr_create(NULL, 0, dr_mem_do_ucfg_stat, sq, 0, &sq->tid) != 0)
        fatal("Could not create dr_mem_ustat thread");
    return sq;
}

void dr_mem_status_query_fini(status_query_t *sq)
{
    mutex_lock(&sq->mp);
    sq->done = 1;
    cond_signal(&sq->cvp);
    mutex_unlock(&sq->mp);
    thr_join(sq->tid, NULL, NULL);
    /* No removal is under way any more: a cancel must not find one. */
    __atomic_store_n(&sq->tarnp->mem_dr_state.statp, (status_query_t *)NULL, __ATOMIC_SEQ_CST);
    mutex_destroy(&sq->mp);
    cond_destroy(&sq->cvp);
    free(sq);
}
