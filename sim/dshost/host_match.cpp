/*
 * Request/reply matching: a sender registers as a waiter on (channel,
 * handle, request number) before its request leaves, and a data handler
 * that offers a received message through ds_check_resp hands it to the
 * first waiter with that key. The decision "taken or not" is made once,
 * under the matcher's lock, so a reply is either the sender's or stays
 * with the handler, and a sender that timed out never sees it.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <list>

#include "ds_errno.h"
#include "host_internal.h"
#include "thr.h"
#include "util.h"

namespace {

struct waiter {
    ds_channel_t *chan;
    ds_handle_t hdl;
    uint64_t seq;
    bool done;
    void *buf;
    uint32_t len;
};

pthread_mutex_t match_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t match_cv;
bool match_cv_ready;
std::list<waiter *> waiters;
dshost_stats_t stats;
unsigned ms_per_second = 1000;
/* Set while the host stops: every wait ends at once. */
bool waits_cancelled;

void cv_init_once()
{
    if (match_cv_ready)
        return;
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&match_cv, &a);
    pthread_condattr_destroy(&a);
    match_cv_ready = true;
}

uint64_t handle_of(const ds_msg_t *req)
{
    const uint8_t *p = (const uint8_t *)req->buf + DS_HDR_LEN;
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

static void add_ms(struct timespec *t, uint64_t ms)
{
    t->tv_sec += (time_t)(ms / 1000);
    t->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        t->tv_sec++;
        t->tv_nsec -= 1000000000L;
    }
}

void host_deadline(int seconds, struct timespec *abs)
{
    clock_gettime(CLOCK_MONOTONIC, abs);
    add_ms(abs, (uint64_t)(seconds > 0 ? seconds : 0) * ms_per_second);
}

void host_real_deadline(int ms, struct timespec *abs)
{
    clock_gettime(CLOCK_REALTIME, abs);
    add_ms(abs, (uint64_t)(ms > 0 ? ms : 0));
}

void host_journal::push(const std::string &line)
{
    pthread_mutex_lock(&lock);
    lines.push_back(line);
    pthread_cond_broadcast(&cv);
    pthread_mutex_unlock(&lock);
}

char *host_journal::take(int wait_ms)
{
    struct timespec deadline;
    host_real_deadline(wait_ms, &deadline);
    pthread_mutex_lock(&lock);
    while (lines.empty() && wait_ms > 0 && pthread_cond_timedwait(&cv, &lock, &deadline) == 0)
        ;
    char *line = NULL;
    if (!lines.empty()) {
        line = strdup(lines.front().c_str());
        lines.pop_front();
    }
    pthread_mutex_unlock(&lock);
    return line;
}

void host_journal::clear()
{
    pthread_mutex_lock(&lock);
    lines.clear();
    pthread_mutex_unlock(&lock);
}

void host_match_fini(void)
{
    pthread_mutex_lock(&match_lock);
    stats = dshost_stats_t();
    waits_cancelled = false;
    pthread_mutex_unlock(&match_lock);
}

extern "C" {

void dshost_set_ms_per_second(unsigned ms)
{
    ms_per_second = ms > 0 ? ms : 1;
    thr_set_ms_per_second(ms_per_second);
}

void dshost_cancel_waits(void)
{
    pthread_mutex_lock(&match_lock);
    cv_init_once();
    waits_cancelled = true;
    pthread_cond_broadcast(&match_cv);
    pthread_mutex_unlock(&match_lock);
}

unsigned dshost_ms_per_second(void)
{
    return ms_per_second;
}

void dshost_get_stats(dshost_stats_t *st)
{
    pthread_mutex_lock(&match_lock);
    *st = stats;
    pthread_mutex_unlock(&match_lock);
}

int ds_send_data_msg(ds_channel_t *chan, ds_msg_t *req, int timeout, ds_msg_t *reply)
{
    if (reply != NULL) {
        reply->buf = NULL;
        reply->len = 0;
    }
    if (chan == NULL || req == NULL || req->buf == NULL || req->len < DS_DATA_HDR_LEN)
        return DS_EINVAL;

    waiter w = { chan, handle_of(req), req->seq, false, NULL, 0 };
    if (reply != NULL) {
        pthread_mutex_lock(&match_lock);
        cv_init_once();
        waiters.push_back(&w);
        pthread_mutex_unlock(&match_lock);
    }

    host_send_t rec;
    rec.one_way = reply == NULL;
    rec.timeout = timeout;
    int rc = host_chan_send(host_chan_of(chan), req->buf, req->len, rec);
    if (reply == NULL || rc != 0) {
        if (reply != NULL) {
            pthread_mutex_lock(&match_lock);
            waiters.remove(&w);
            pthread_mutex_unlock(&match_lock);
        }
        return rc;
    }

    /* A negative time-out is no limit: the sender waits for its reply (or
     * for the host to stop). */
    bool limited = timeout >= 0;
    struct timespec deadline;
    host_deadline(timeout, &deadline);
    pthread_mutex_lock(&match_lock);
    while (!w.done && !waits_cancelled) {
        int wr = limited ? pthread_cond_timedwait(&match_cv, &match_lock, &deadline)
                         : pthread_cond_wait(&match_cv, &match_lock);
        if (wr == ETIMEDOUT)
            break;
    }
    /* Whatever the wake-up, done decides: a reply handed over just before
     * the time-out is still the sender's and is not lost. */
    if (!w.done) {
        waiters.remove(&w);
        stats.timeouts++;
    }
    pthread_mutex_unlock(&match_lock);
    if (!w.done)
        return DS_ETIME;
    reply->buf = w.buf;
    reply->len = w.len;
    reply->seq = w.seq;
    return 0;
}

int ds_check_resp(ds_msg_tgt_t *tgt, ds_msg_t *msg)
{
    if (tgt == NULL || msg == NULL || msg->buf == NULL)
        return 0;
    pthread_mutex_lock(&match_lock);
    cv_init_once();
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        waiter *w = *it;
        if (w->chan == tgt->chan && w->hdl == tgt->ds_hdl && w->seq == msg->seq) {
            w->buf = msg->buf;
            w->len = msg->len;
            w->done = true;
            waiters.erase(it);
            stats.matched++;
            pthread_cond_broadcast(&match_cv);
            pthread_mutex_unlock(&match_lock);
            return 1;
        }
    }
    stats.unmatched++;
    pthread_mutex_unlock(&match_lock);
    return 0;
}

} /* extern "C" */
