/*
 * The daemon's side of direct I/O and platform notifications: whether a
 * domain is a root domain (answered per domain, as the script sets it),
 * the agent MDs the daemon takes in, the pending MD-update notification,
 * the locks of a domain record, and a daemon thread waiting for a
 * domain's suspend outcome. Journalled like the other stand-ins.
 */
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "host_internal.h"
#include "thr.h"

namespace {

std::mutex dio_lock;                      /* guards root_domains and waiters */
std::map<const tarn_t *, bool> root_domains;

struct suspend_waiter {
    tarn_t *t;
    pthread_t th;
    bool waiting;                         /* under the domain's status_lock */
};
std::vector<suspend_waiter *> waiters;

const int WAITER_REAL_MS = 10000;
/* A poll thread ends within moments once its waits are cancelled; a flag
 * a script left set without one only delays the end by this much. */
const int STOP_REAL_MS = 2000;

/* The daemon waiting for a suspend outcome: one wait, then the outcome
 * as it finds it (or "timeout"). */
void *suspend_waiter_main(void *p)
{
    suspend_waiter *w = (suspend_waiter *)p;
    suspend_async_t *sa = &w->t->suspend_async;
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);   /* the condition's clock (cond_init) */
    until.tv_sec += WAITER_REAL_MS / 1000;
    mutex_lock(&sa->status_lock);
    w->waiting = true;
    int rc = pthread_cond_timedwait(&sa->status_cv.c, &sa->status_lock.m, &until);
    std::vector<std::string> args = {host_arg_tarn(w->t)};
    if (rc == 0) {
        args.push_back(host_arg_num(sa->status_code));
        args.push_back(host_arg_text(sa->status_str));
    } else {
        args.push_back("timeout");
    }
    mutex_unlock(&sa->status_lock);
    host_daemon_called("suspend_async", args);
    return NULL;
}

/* Ends the domain's poll thread as an unregistration would, and waits
 * until it has left the record. */
void stop_poll_thread(tarn_t *t)
{
    mutex_lock(&t->iov_cv_lock);
    __atomic_store_n(&t->iov_capab, IOV_CAPAB_NONE, __ATOMIC_SEQ_CST);
    for (int ms = 0; t->flag.iov_disable_async_refresh && ms < STOP_REAL_MS; ms++) {
        cond_broadcast(&t->iov_cv);
        mutex_unlock(&t->iov_cv_lock);
        usleep(1000);
        mutex_lock(&t->iov_cv_lock);
    }
    mutex_unlock(&t->iov_cv_lock);
}

} // namespace

void host_dio_new_tarn(tarn_t *t)
{
    mutex_init(&t->iov_cv_lock, USYNC_THREAD, NULL);
    cond_init(&t->iov_cv, USYNC_THREAD, NULL);
    mutex_init(&t->suspend_async.status_lock, USYNC_THREAD, NULL);
    cond_init(&t->suspend_async.status_cv, USYNC_THREAD, NULL);
}

void host_dio_stop(void)
{
    for (tarn_t *t = brix.tarn_list; t != NULL; t = t->link)
        stop_poll_thread(t);
    std::vector<suspend_waiter *> ws;
    {
        std::lock_guard<std::mutex> g(dio_lock);
        ws.swap(waiters);
    }
    for (suspend_waiter *w : ws) {
        mutex_lock(&w->t->suspend_async.status_lock);
        cond_broadcast(&w->t->suspend_async.status_cv);
        mutex_unlock(&w->t->suspend_async.status_lock);
        pthread_join(w->th, NULL);
        delete w;
    }
}

void host_dio_free_tarn(tarn_t *t)
{
    {
        std::lock_guard<std::mutex> g(dio_lock);
        root_domains.erase(t);
    }
    mutex_destroy(&t->iov_cv_lock);
    cond_destroy(&t->iov_cv);
    mutex_destroy(&t->suspend_async.status_lock);
    cond_destroy(&t->suspend_async.status_cv);
    free(t->suspend_async.status_str);
}

long long host_dio_root_domain(const tarn_t *t)
{
    std::lock_guard<std::mutex> g(dio_lock);
    auto it = root_domains.find(t);
    return it != root_domains.end() && it->second;
}

void host_dio_set_root_domain(const tarn_t *t, bool root)
{
    std::lock_guard<std::mutex> g(dio_lock);
    root_domains[t] = root;
}

bool host_dio_wait_suspend(tarn_t *t)
{
    suspend_waiter *w = new suspend_waiter{t, pthread_t(), false};
    if (pthread_create(&w->th, NULL, suspend_waiter_main, w) != 0) {
        delete w;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(dio_lock);
        waiters.push_back(w);
    }
    /* Seen under the lock, the flag means the waiter sleeps: a signal
     * from now on reaches it. */
    for (;;) {
        mutex_lock(&t->suspend_async.status_lock);
        bool waiting = w->waiting;
        mutex_unlock(&t->suspend_async.status_lock);
        if (waiting)
            return true;
        usleep(1000);
    }
}

extern "C" {

/* Not journalled: the reg and data handlers ask on their own threads
 * while the sequencer journals. */
int pcie_is_root_domain(tarn_t *tarnp)
{
    return (int)host_dio_root_domain(tarnp);
}

/* Journals the kind, the domain, the MD's root node and whether it runs
 * on the sequencer; takes the record and the MD as the daemon does. */
int iov_seq_work(void *argp)
{
    iov_seq_work_arg_t *arg = (iov_seq_work_arg_t *)argp;
    md_t *md = arg->agent_mdp;
    const char *root = md != NULL ? md_node_name(md, md_root_node(md)) : NULL;
    long r = host_daemon_called("iov_seq_work",
                                {host_arg_num(arg->type), host_arg_tarn(arg->tarnp),
                                 root != NULL ? root : "NULL",
                                 host_seq_on_thread() ? "sequencer" : "direct"});
    md_fini(md);
    free(arg);
    return (int)r;
}

void seq_enqueue_md_notify(ds_svc_t *svc)
{
    host_daemon_called("seq_enqueue_md_notify",
                       {host_arg_tarn(svc != NULL && svc->chan != NULL ? svc->chan->tarnp : NULL),
                        svc != NULL && svc->svc_id != NULL ? svc->svc_id : "NULL"});
}

} /* extern "C" */
