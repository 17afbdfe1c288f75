/*
 * Maps threads with small integer ids, mutexes and conditions onto pthreads, turning Linux error
 * numbers into the platform's through plat_err. thr_create passes the id to the new thread in a
 * heap-held start record and enters joinable threads in a table, from which thr_join takes them
 * out. Both timed waits end in cond_reltimedwait, which scales the duration and waits for a
 * monotonic deadline, so a condition must first pass through cond_init, where that clock is
 * chosen. One lock guards the table and the id counter; the two host switches are accessed
 * atomically.
 */
#include "thr.h"

#include <errno.h>

#include <map>
#include <mutex>

namespace {

struct thr_rec {
    pthread_t pt;
    bool joinable;
};

std::mutex thr_table_lock;
std::map<thread_t, thr_rec> thr_table;   /* joinable threads only */
// Starts at 1 because 0 means "no id yet" in thr_my_id and is refused by thr_join.
thread_t thr_next_id = 1;
/* Real milliseconds per second of the timed waits (a host's time scale). */
unsigned thr_ms_per_second = 1000;
/* The result the next thr_create gives without starting a thread, 0: none. */
int thr_create_fails_with = 0;
thread_local thread_t thr_my_id = 0;

struct thr_start {
    void *(*fn)(void *);
    void *arg;
    thread_t id;
};

thread_t alloc_id()
{
    std::lock_guard<std::mutex> g(thr_table_lock);
    return thr_next_id++;
}

// Runs first on the new thread: copies the record, frees it, and sets the id before calling the
// start function, so thr_self gives the id thr_create reports.
void *thr_trampoline(void *p)
{
    thr_start s = *static_cast<thr_start *>(p);
    delete static_cast<thr_start *>(p);
    thr_my_id = s.id;
    return s.fn(s.arg);
}

/* Maps the Linux numbers pthreads give to the platform's. */
int plat_err(int e)
{
    // The numbers differ: on x86 Linux ETIMEDOUT is 110, here 62. Codes without a case, such as
    // EPERM, become THR_EINVAL.
    switch (e) {
    case 0: return 0;
    case EAGAIN: return THR_EAGAIN;
    case ESRCH: return THR_ESRCH;
    case EDEADLK: return THR_EDEADLK;
    case ETIMEDOUT: return THR_ETIME;
    default: return THR_EINVAL;
    }
}

} // namespace

extern "C" {

int thr_create(void *stack_base, size_t stack_size, void *(*start_func)(void *),
               void *arg, long flags, thread_t *new_id)
{
    if (stack_base != NULL || start_func == NULL)
        return THR_EINVAL;
    // Swapping in 0 uses up the forced failure, so one call takes it. The argument check comes
    // first, so a call rejected there leaves it armed.
    int forced = __atomic_exchange_n(&thr_create_fails_with, 0, __ATOMIC_SEQ_CST);
    if (forced != 0)
        return forced;
    bool detached = (flags & (THR_DAEMON | THR_DETACHED)) != 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_size != 0 && pthread_attr_setstacksize(&attr, stack_size) != 0) {
        pthread_attr_destroy(&attr);
        return THR_EINVAL;
    }
    if (detached)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

    // alloc_id locks thr_table_lock, which is not recursive, so the id is drawn before that lock
    // is taken below.
    thr_start *s = new thr_start{start_func, arg, alloc_id()};
    // Once the thread runs it may already have freed s, so the id is saved first.
    thread_t id = s->id;
    pthread_t pt;
    /* Hold the table lock across creation so a fast joiner finds it. */
    std::unique_lock<std::mutex> g(thr_table_lock);
    int rc = pthread_create(&pt, &attr, thr_trampoline, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete s;
        return plat_err(rc);
    }
    if (!detached)
        thr_table[id] = thr_rec{pt, true};
    g.unlock();
    if (new_id != NULL)
        *new_id = id;
    return 0;
}

void thr_fail_next_create(int err)
{
    __atomic_store_n(&thr_create_fails_with, err, __ATOMIC_SEQ_CST);
}

int thr_join(thread_t id, thread_t *departed, void **status)
{
    if (id == 0)
        return THR_EINVAL;
    if (id == thr_self())
        return THR_EDEADLK;
    pthread_t pt;
    {
        std::lock_guard<std::mutex> g(thr_table_lock);
        auto it = thr_table.find(id);
        if (it == thr_table.end())
            return THR_ESRCH;
        pt = it->second.pt;
        // Taking the entry out under the lock gives the pthread to one joiner; a later call for
        // the same id gets THR_ESRCH, as a detached thread's id does.
        thr_table.erase(it);
    }
    void *st = NULL;
    int rc = pthread_join(pt, &st);
    if (rc != 0)
        return plat_err(rc);
    if (departed != NULL)
        *departed = id;
    if (status != NULL)
        *status = st;
    return 0;
}

thread_t thr_self(void)
{
    if (thr_my_id == 0)
        thr_my_id = alloc_id();
    return thr_my_id;
}

void thr_exit(void *status)
{
    pthread_exit(status);
}

int mutex_init(mutex_t *mp, int type, void *arg)
{
    (void)arg;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    if (type & LOCK_RECURSIVE)
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&mp->m, &a);
    pthread_mutexattr_destroy(&a);
    return plat_err(rc);
}

int mutex_destroy(mutex_t *mp) { return plat_err(pthread_mutex_destroy(&mp->m)); }
int mutex_lock(mutex_t *mp) { return plat_err(pthread_mutex_lock(&mp->m)); }
// plat_err would turn EBUSY into THR_EINVAL, so a held mutex is reported before it gets there.
int mutex_trylock(mutex_t *mp)
{
    int rc = pthread_mutex_trylock(&mp->m);
    return rc == EBUSY ? 16 /* the platform's EBUSY */ : plat_err(rc);
}
int mutex_unlock(mutex_t *mp) { return plat_err(pthread_mutex_unlock(&mp->m)); }

int cond_init(cond_t *cvp, int type, void *arg)
{
    (void)type;
    (void)arg;
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    /* Relative waits are measured on the monotonic clock. */
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&cvp->c, &a);
    pthread_condattr_destroy(&a);
    return plat_err(rc);
}

int cond_destroy(cond_t *cvp) { return plat_err(pthread_cond_destroy(&cvp->c)); }
int cond_wait(cond_t *cvp, mutex_t *mp) { return plat_err(pthread_cond_wait(&cvp->c, &mp->m)); }

void thr_set_ms_per_second(unsigned ms)
{
    // A scale of 0 would make timed waits expire at once, so 0 becomes 1.
    __atomic_store_n(&thr_ms_per_second, ms > 0 ? ms : 1, __ATOMIC_SEQ_CST);
}

int cond_reltimedwait(cond_t *cvp, mutex_t *mp, timestruc_t *reltime)
{
    if (reltime == NULL || reltime->tv_sec < 0 || reltime->tv_nsec < 0 ||
        reltime->tv_nsec >= 1000000000L)
        return THR_EINVAL;
    /* Scaled in nanoseconds (a 30 s wait at 5 ms per second is 150 ms),
     * and capped where a deadline could no longer be represented. */
    unsigned scale = __atomic_load_n(&thr_ms_per_second, __ATOMIC_SEQ_CST);
    const unsigned __int128 cap = (unsigned __int128)100 * 365 * 86400 * 1000000000ull;
    unsigned __int128 ns =
        ((unsigned __int128)reltime->tv_sec * 1000000000u + (unsigned)reltime->tv_nsec) * scale / 1000;
    if (ns > cap)
        ns = cap;
    struct timespec abs;
    clock_gettime(CLOCK_MONOTONIC, &abs);
    unsigned long long t = (unsigned long long)abs.tv_nsec + (unsigned long long)(ns % 1000000000u);
    // Both nanosecond parts are below one second, so at most one second carries: 800000000 +
    // 300000000 gives 1 s and 100000000 ns.
    abs.tv_sec += (time_t)(ns / 1000000000u) + (time_t)(t / 1000000000u);
    abs.tv_nsec = (long)(t % 1000000000u);
    return plat_err(pthread_cond_timedwait(&cvp->c, &mp->m, &abs));
}

int cond_timedwait(cond_t *cvp, mutex_t *mp, timestruc_t *abstime)
{
    if (abstime == NULL)
        return THR_EINVAL;
    /* The condition runs on the monotonic clock: convert the deadline. */
    struct timespec now_rt;
    clock_gettime(CLOCK_REALTIME, &now_rt);
    // With a deadline of 10.2 s and 8.7 s now, this is 2000000000 - 500000000 = 1500000000 ns,
    // passed on as 1 s and 500000000 ns.
    long long ns = (long long)(abstime->tv_sec - now_rt.tv_sec) * 1000000000LL +
                   (abstime->tv_nsec - now_rt.tv_nsec);
    // A deadline already reached returns at once, without releasing the mutex.
    if (ns <= 0)
        return THR_ETIME;
    timestruc_t rel;
    rel.tv_sec = (time_t)(ns / 1000000000LL);
    rel.tv_nsec = (long)(ns % 1000000000LL);
    return cond_reltimedwait(cvp, mp, &rel);
}

int cond_signal(cond_t *cvp) { return plat_err(pthread_cond_signal(&cvp->c)); }
int cond_broadcast(cond_t *cvp) { return plat_err(pthread_cond_broadcast(&cvp->c)); }

} /* extern "C" */
