/*
 * The sequencer: one worker thread that runs queued plug-in requests and
 * work items one at a time, in the order they were queued.
 */
#include <stdlib.h>

#include <deque>

#include "host_internal.h"

namespace {

struct seq_item {
    ds_seq_req_t *req;            /* a queued request, or NULL */
    int (*fn)(void *);
    void *arg;
};

pthread_mutex_t seq_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t seq_cv = PTHREAD_COND_INITIALIZER;
pthread_cond_t seq_idle_cv = PTHREAD_COND_INITIALIZER;
std::deque<seq_item> seq_queue;
bool seq_busy;
bool seq_held;                    /* queued items wait until released */
bool seq_stop;
bool seq_running;
pthread_t seq_thread;

void run_item(const seq_item &it)
{
    if (it.req == NULL) {
        it.fn(it.arg);
        return;
    }
    ds_seq_req_t *r = it.req;
    if (r->svc != NULL && r->svc->ops != NULL && r->svc->ops->seq_handler != NULL)
        r->svc->ops->seq_handler(r->svc, r->msg, r->len);
    /* The request and its message are the daemon's from the enqueue on. */
    free(r->msg);
    free(r);
}

void *seq_main(void *)
{
    pthread_mutex_lock(&seq_lock);
    for (;;) {
        while ((seq_queue.empty() || seq_held) && !seq_stop)
            pthread_cond_wait(&seq_cv, &seq_lock);
        if (seq_queue.empty())
            break;
        seq_item it = seq_queue.front();
        seq_queue.pop_front();
        seq_busy = true;
        pthread_mutex_unlock(&seq_lock);
        run_item(it);
        pthread_mutex_lock(&seq_lock);
        seq_busy = false;
        pthread_cond_broadcast(&seq_idle_cv);
    }
    pthread_mutex_unlock(&seq_lock);
    return NULL;
}

void enqueue(const seq_item &it)
{
    pthread_mutex_lock(&seq_lock);
    seq_queue.push_back(it);
    pthread_cond_signal(&seq_cv);
    pthread_mutex_unlock(&seq_lock);
}

} // namespace

int host_seq_init(void)
{
    seq_stop = false;
    seq_running = pthread_create(&seq_thread, NULL, seq_main, NULL) == 0;
    return seq_running ? 0 : -1;
}

void host_seq_fini(void)
{
    if (!seq_running)
        return;
    pthread_mutex_lock(&seq_lock);
    seq_stop = true;
    seq_held = false;
    pthread_cond_signal(&seq_cv);
    pthread_mutex_unlock(&seq_lock);
    /* The worker empties the queue before it stops. */
    pthread_join(seq_thread, NULL);
    seq_running = false;
}

bool host_seq_on_thread(void)
{
    return seq_running && pthread_equal(pthread_self(), seq_thread) != 0;
}

extern "C" {

void seq_enqueue_ds_req(ds_seq_req_t *req)
{
    if (req == NULL)
        return;
    enqueue(seq_item{req, NULL, NULL});
}

void seq_enqueue_work(int (*fn)(void *), void *arg, int flag)
{
    (void)flag;
    if (fn == NULL)
        return;
    enqueue(seq_item{NULL, fn, arg});
}

int dshost_seq_drain(void)
{
    pthread_mutex_lock(&seq_lock);
    /* A held sequencer would never get there. */
    bool held = seq_held;
    while (!held && (!seq_queue.empty() || seq_busy))
        pthread_cond_wait(&seq_idle_cv, &seq_lock);
    pthread_mutex_unlock(&seq_lock);
    return held ? -1 : 0;
}

void dshost_seq_hold(int hold)
{
    pthread_mutex_lock(&seq_lock);
    seq_held = hold != 0;
    pthread_cond_signal(&seq_cv);
    pthread_mutex_unlock(&seq_lock);
}

int dshost_seq_pending(void)
{
    pthread_mutex_lock(&seq_lock);
    int n = (int)seq_queue.size() + (seq_busy ? 1 : 0);
    pthread_mutex_unlock(&seq_lock);
    return n;
}

} /* extern "C" */
