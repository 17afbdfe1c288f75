/*
 * The poll thread of a root domain: a few fetches of its agent MDs some
 * seconds apart, ended early when the domain's agent unregisters. While
 * one runs, the domain's iov_disable_async_refresh keeps a state change
 * from starting another; the domain's iov_cv_lock guards that flag.
 */
#include <stdlib.h>

#include "dioagent_internal.h"
#include "ds_errno.h"
#include "util.h"

static void set_polling(tarn_t *tarnp, int on)
{
    mutex_lock(&tarnp->iov_cv_lock);
    tarnp->flag.iov_disable_async_refresh = on ? 1 : 0;
    mutex_unlock(&tarnp->iov_cv_lock);
}

/* Sleeps interval seconds unless the agent unregistered, also before the
 * sleep began: a signal sent while the thread was fetching is not lost.
 * THR_ETIME when the whole interval passed. */
static int dsdio_poll_sleep(tarn_t *tarnp, int interval)
{
    timestruc_t t = { interval, 0 };
    mutex_lock(&tarnp->iov_cv_lock);
    int rc = __atomic_load_n(&tarnp->iov_capab, __ATOMIC_SEQ_CST) == IOV_CAPAB_NONE
                 ? 0
                 : cond_reltimedwait(&tarnp->iov_cv, &tarnp->iov_cv_lock, &t);
    mutex_unlock(&tarnp->iov_cv_lock);
    return rc;
}

static void *dsdio_getinfo_thread(void *argp)
{
    iov_getinfo_poll_t *arg = (iov_getinfo_poll_t *)argp;
    tarn_t *tarnp = arg->tarnp;
    int repetitions = arg->poll_repetitions;
    int interval = arg->poll_interval;
    free(arg);
    if (tarnp == NULL)
        return NULL;

    set_polling(tarnp, 1);
    for (int i = 0; i < repetitions; i++) {
        if (tarnp->state == TARN_STATE_ACTIVE) {
            int rc = dsdio_get_io_info(tarnp, 1);
            if (rc != 0 && rc != DS_ETIME)
                break;
        }
        if (dsdio_poll_sleep(tarnp, interval) != THR_ETIME)
            break;
    }
    /* The domain's record is not touched after the flag is cleared. */
    mutex_lock(&tarnp->iov_cv_lock);
    __atomic_store_n(&tarnp->dsdio_done, 1, __ATOMIC_SEQ_CST);
    tarnp->flag.iov_disable_async_refresh = 0;
    mutex_unlock(&tarnp->iov_cv_lock);
    return NULL;
}

static iov_getinfo_poll_t *build_getinfo_poll(tarn_t *tarnp, int repetitions, int interval)
{
    iov_getinfo_poll_t *arg = (iov_getinfo_poll_t *)xmalloc(sizeof(*arg), __LINE__, __FILE__);
    arg->tarnp = tarnp;
    arg->poll_repetitions = repetitions;
    arg->poll_interval = interval;
    return arg;
}

int dsdio_start_poll(tarn_t *tarnp, int repetitions, int interval, int only_if_idle)
{
    /* The flag is set before the thread exists: a second state change
     * right behind the first must find it set. */
    mutex_lock(&tarnp->iov_cv_lock);
    int busy = tarnp->flag.iov_disable_async_refresh;
    if (!(busy && only_if_idle))
        tarnp->flag.iov_disable_async_refresh = 1;
    mutex_unlock(&tarnp->iov_cv_lock);
    if (busy && only_if_idle)
        return 0;

    iov_getinfo_poll_t *arg = build_getinfo_poll(tarnp, repetitions, interval);
    if (thr_create(NULL, 0, dsdio_getinfo_thread, arg, THR_DAEMON, NULL) != 0) {
        free(arg);
        if (!busy)
            set_polling(tarnp, 0);
        warning("Could not create %s getinfo thread", DSDIO_SVC);
        return -1;
    }
    return 1;
}
