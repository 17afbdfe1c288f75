/*
 * The daemon's inventory slot and the records the inventory and
 * fault-management services read: latest_pri with its lock and
 * condition, the inventory's I/O devices and the ones bound to domains,
 * and which domain each CPU belongs to. A waiter sleeps on pri_cond as
 * the daemon would and counts the signals it gets, so that a script can
 * tell a stored inventory from a discarded one.
 */
#include "host_pri.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

#include "host_internal.h"
#include "tgrd_fma.h"
#include "tgrd_pri.h"
#include "util.h"

extern "C" {
md_t *latest_pri;
mutex_t pri_lock = { PTHREAD_MUTEX_INITIALIZER };
cond_t pri_cond = { PTHREAD_COND_INITIALIZER };
}

int host_pri_signals;

/* One serialisation fails for each fail-md-gen, whichever thread asks. */
static int md_gen_failures;

namespace {

pthread_t waiter;
bool waiter_running;
bool waiter_waiting;             /* under pri_lock */
bool waiter_stop;                /* under pri_lock */

pthread_mutex_t cpu_lock = PTHREAD_MUTEX_INITIALIZER;
std::map<uint32_t, tarn_t *> cpu_owners;

/* The plug-in signals while it holds pri_lock, and the waiter gives the
 * lock up only inside cond_wait: no signal finds it awake. */
void *wait_signals(void *)
{
    mutex_lock(&pri_lock);
    waiter_waiting = true;
    while (!waiter_stop) {
        cond_wait(&pri_cond, &pri_lock);
        if (!waiter_stop)
            __atomic_fetch_add(&host_pri_signals, 1, __ATOMIC_SEQ_CST);
    }
    mutex_unlock(&pri_lock);
    return NULL;
}

} // namespace

int host_pri_init(void)
{
    waiter_stop = false;
    waiter_waiting = false;
    host_pri_signals = 0;
    if (pthread_create(&waiter, NULL, wait_signals, NULL) != 0)
        return -1;
    waiter_running = true;
    for (;;) {
        mutex_lock(&pri_lock);
        bool ready = waiter_waiting;
        mutex_unlock(&pri_lock);
        if (ready)
            return 0;
        usleep(1000);
    }
}

void host_pri_fini(void)
{
    if (waiter_running) {
        mutex_lock(&pri_lock);
        waiter_stop = true;
        cond_broadcast(&pri_cond);
        mutex_unlock(&pri_lock);
        pthread_join(waiter, NULL);
        waiter_running = false;
    }
    md_fini(latest_pri);
    latest_pri = NULL;
    __atomic_store_n(&md_gen_failures, 0, __ATOMIC_SEQ_CST);
    pthread_mutex_lock(&cpu_lock);
    cpu_owners.clear();
    pthread_mutex_unlock(&cpu_lock);
}

void host_add_pri_iodev(const std::string &name, uint64_t cfg_handle, const char *cli_name,
                        bool is_free)
{
    pri_iodevice_t *d = (pri_iodevice_t *)xcalloc(1, sizeof(*d), __LINE__, __FILE__);
    d->path = xstrdup(("/" + name).c_str(), __LINE__, __FILE__);
    d->name = xstrdup(name.c_str(), __LINE__, __FILE__);
    d->cli_name = cli_name != NULL ? xstrdup(cli_name, __LINE__, __FILE__) : NULL;
    d->cfg_handle = cfg_handle;
    d->free = is_free ? 1 : 0;
    pthread_mutex_lock(&host_lock);
    pri_iodevice_t **pp = &pri.iodevices;
    while (*pp != NULL)
        pp = &(*pp)->next;
    *pp = d;
    pthread_mutex_unlock(&host_lock);
}

bool host_bind_pri_iodev(tarn_t *t, const std::string &name, std::string *why)
{
    pthread_mutex_lock(&host_lock);
    pri_iodevice_t *phys = pri.iodevices;
    while (phys != NULL && name != phys->name)
        phys = phys->next;
    if (phys == NULL) {
        pthread_mutex_unlock(&host_lock);
        *why = "the inventory has no I/O device \"" + name + "\"";
        return false;
    }
    bound_iodevice_t *b = (bound_iodevice_t *)xcalloc(1, sizeof(*b), __LINE__, __FILE__);
    b->path = xstrdup(phys->path, __LINE__, __FILE__);
    b->name = xstrdup(name.c_str(), __LINE__, __FILE__);
    b->phys_iodev = phys;
    bound_iodevice_t **pp = &t->bound.iodevices;
    while (*pp != NULL)
        pp = &(*pp)->next;
    *pp = b;
    t->num_bound_iodevs++;
    pthread_mutex_unlock(&host_lock);
    return true;
}

void host_set_cpu_owner(uint32_t cpu_id, tarn_t *t)
{
    pthread_mutex_lock(&cpu_lock);
    cpu_owners[cpu_id] = t;
    pthread_mutex_unlock(&cpu_lock);
}

void host_md_gen_fail_next(void)
{
    __atomic_fetch_add(&md_gen_failures, 1, __ATOMIC_SEQ_CST);
}

bool host_md_gen_take_failure(void)
{
    int n = __atomic_load_n(&md_gen_failures, __ATOMIC_SEQ_CST);
    while (n > 0)
        if (__atomic_compare_exchange_n(&md_gen_failures, &n, n - 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return true;
    return false;
}

/* ---- the daemon's CPU status functions ---- */

/* Journalled with the request's fields; a scripted non-zero answer is
 * the result, else the owning domain's agent routine answers (-1 when
 * the CPU has no owner or the agent is not loaded). */
static int cpu_status(const char *fn, const char *routine, fma_cpu_service_req_t *req,
                      fma_cpu_resp_t *resp)
{
    long r = host_daemon_called(fn, {host_arg_num((long long)req->req_num),
                                     host_arg_num(req->msg_type), host_arg_num(req->cpu_id)});
    if (r != 0)
        return (int)r;
    pthread_mutex_lock(&cpu_lock);
    auto it = cpu_owners.find(req->cpu_id);
    tarn_t *owner = it != cpu_owners.end() ? it->second : NULL;
    pthread_mutex_unlock(&cpu_lock);
    if (owner == NULL)
        return -1;
    ds_cpu_status_f f =
        (ds_cpu_status_f)ds_service_routine(owner->ds_chan, "fma-cpu-service", routine);
    return f != NULL ? f(owner, (processorid_t)req->cpu_id, req, resp) : -1;
}

extern "C" {

int fma_cpu_svc_get_p_status(fma_cpu_service_req_t *req, fma_cpu_resp_t *resp)
{
    return cpu_status("fma_cpu_svc_get_p_status", "fma_cpu_get_p_status", req, resp);
}

int fma_cpu_svc_set_p_status(fma_cpu_service_req_t *req, fma_cpu_resp_t *resp)
{
    return cpu_status("fma_cpu_svc_set_p_status", "fma_cpu_set_p_status", req, resp);
}

} /* extern "C" */
