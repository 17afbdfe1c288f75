#ifndef PLATFORM_THR_H
#define PLATFORM_THR_H
/*
 * The light-weight thread API over POSIX threads. Results are 0 or the
 * platform's error number (THR_ETIME for a timed wait that ran out).
 */
#include <pthread.h>
#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int thread_t;
typedef struct { pthread_mutex_t m; } mutex_t;
typedef struct { pthread_cond_t c; } cond_t;
typedef struct timespec timestruc_t;

/* Flags of thr_create. */
#define THR_BOUND     0x01
#define THR_DETACHED  0x40
#define THR_DAEMON    0x100   /* detached; the process does not wait for it */

/* Mutex and condition types. */
#define USYNC_THREAD  0
#define LOCK_RECURSIVE 0x4

/* The platform's error numbers these calls return. */
#define THR_ESRCH   3
#define THR_EAGAIN  11
#define THR_EINVAL  22
#define THR_EDEADLK 45
#define THR_ETIME   62

/* Starts start_func(arg) on a new thread; *new_id (if given) its id.
 * stack_base must be NULL; stack_size 0 takes the default. A THR_DAEMON
 * or THR_DETACHED thread cannot be joined. */
int thr_create(void *stack_base, size_t stack_size,
               void *(*start_func)(void *), void *arg, long flags,
               thread_t *new_id);
/* The next thr_create fails with err (a host's failure switch; 0: none). */
void thr_fail_next_create(int err);
/* Waits for the non-detached thread id (0 is not supported: THR_EINVAL);
 * *departed and *status (if given) receive its id and exit value. */
int thr_join(thread_t id, thread_t *departed, void **status);
/* The calling thread's id; threads not made by thr_create get one too. */
thread_t thr_self(void);
/* Ends the calling thread with status. */
void thr_exit(void *status) __attribute__((noreturn));

int mutex_init(mutex_t *mp, int type, void *arg);
int mutex_destroy(mutex_t *mp);
int mutex_lock(mutex_t *mp);
int mutex_trylock(mutex_t *mp);
int mutex_unlock(mutex_t *mp);

/* Real milliseconds per second of every timed wait below (default 1000):
 * a host that runs product time faster sets its scale here. */
void thr_set_ms_per_second(unsigned ms);

int cond_init(cond_t *cvp, int type, void *arg);
int cond_destroy(cond_t *cvp);
int cond_wait(cond_t *cvp, mutex_t *mp);
/* Waits at most reltime (relative, scaled); THR_ETIME when it ran out. */
int cond_reltimedwait(cond_t *cvp, mutex_t *mp, timestruc_t *reltime);
/* Waits until abstime (CLOCK_REALTIME; the time left to it is scaled);
 * THR_ETIME when it passed. */
int cond_timedwait(cond_t *cvp, mutex_t *mp, timestruc_t *abstime);
int cond_signal(cond_t *cvp);
int cond_broadcast(cond_t *cvp);

#ifdef __cplusplus
}
#endif
#endif
