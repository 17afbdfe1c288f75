/*
 * Pool figures per user and pool type: the main thread asks, the fetcher
 * thread runs get_rp for the four resources (one kept reply each time) and
 * stores what it found with the time it was asked for.
 */
#include "mib_tarnMIB_pool.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "mib_table.h"
#include "mib_tgr_intfc.h"

namespace {

typedef std::chrono::steady_clock clock_type;
const int RESOURCES = RP_RES_IOBUS + 1;     /* indexed by RP_RES_* */

struct figures_t {
    bool ready = false;
    clock_type::time_point asked;
    int rc[RESOURCES] = {};
    uint64_t qty[RESOURCES] = {};
    int unit[RESOURCES] = {};
};

/* Capacity, or reserved for every other type, as get_rp reads them. */
int pool_class(int rp_type)
{
    return rp_type == RP_TYPE_CAPACITY ? RP_TYPE_CAPACITY : RP_TYPE_RESERVED;
}

typedef std::pair<std::string, int> key_type;   /* user, pool class */

std::mutex lock;
std::condition_variable wanted;
std::map<key_type, figures_t> figures;
std::deque<key_type> queue;
pid_t fetcher_pid = 0;

void *fetcher(void *)
{
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        wanted.wait(g, [] { return !queue.empty(); });
        key_type k = queue.front();
        queue.pop_front();
        g.unlock();
        figures_t f;
        f.asked = clock_type::now();
        for (int r = RP_RES_CPU; r <= RP_RES_IOBUS; r++)
            f.rc[r] = get_rp(k.first.c_str(), r, k.second, &f.qty[r], &f.unit[r]);
        f.ready = true;
        g.lock();
        figures[k] = f;
    }
    return nullptr;
}

/* The agent may fork after loading the module: the answering process
 * starts its own fetcher. The lock is held. */
bool ensure_fetcher(void)
{
    if (fetcher_pid == getpid())
        return true;
    pthread_t tid;
    int e = pthread_create(&tid, nullptr, fetcher, nullptr);
    if (e != 0) {
        snmp_log(LOG_ERR, "tarnMIB: error creating the pool figures thread: %s\n", strerror(e));
        return false;
    }
    pthread_detach(tid);
    fetcher_pid = getpid();
    return true;
}

} // namespace

pool_state_t pool_figure(const char *user, int resource, int rp_type, int *rc, uint64_t *qty,
                         int *unit)
{
    key_type k(user, pool_class(rp_type));
    std::lock_guard<std::mutex> g(lock);
    auto it = figures.find(k);
    auto now = clock_type::now();
    if (it != figures.end() && it->second.ready &&
        now - it->second.asked <= std::chrono::milliseconds(MIB_REFRESH_WINDOW_MS)) {
        bool known = resource >= RP_RES_CPU && resource <= RP_RES_IOBUS;
        *rc = known ? it->second.rc[resource] : -1;
        *qty = known && *rc == 0 ? it->second.qty[resource] : 0;
        *unit = known && *rc == 0 ? it->second.unit[resource] : 0;
        return POOL_READY;
    }
    if (it == figures.end() || it->second.ready) {
        /* Stale or never asked: fetch once, whoever asks meanwhile. */
        if (!ensure_fetcher()) {
            *rc = -1;
            *qty = 0;
            *unit = 0;
            return POOL_READY;
        }
        figures[k].ready = false;
        queue.push_back(k);
        wanted.notify_one();
    }
    return POOL_FETCHING;
}
