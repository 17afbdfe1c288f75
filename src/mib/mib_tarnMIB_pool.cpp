/*
 * Pool figures per user and pool type: the main thread asks, the fetcher
 * thread runs get_rp for the four resources (one kept reply each time) and
 * stores what it found with the time it was asked for.
 */
#include "mib_tarnMIB_pool.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "mib_table.h"
#include "mib_thread.h"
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
/* Never destroyed: the fetchers wait on it as long as the process lives,
 * and destroying a condition with waiters (as the agent unloads the module
 * when it stops) never returns. */
std::condition_variable &wanted = *new std::condition_variable;
std::map<key_type, figures_t> figures;
std::deque<key_type> queue;
/* Two fetchers: a GET of both pool types has them asked side by side. */
pid_t fetcher_pid[2] = {0, 0};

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
        (void)get_rp_all(k.first.c_str(), k.second, f.rc, f.qty, f.unit);
        /* A pool reply covers every domain, and its tree goes back to the
         * arena in small pieces that stay resident, unmerged, until some
         * other thread trims: give them back now, as the table refreshes
         * and the poller do after theirs. */
        malloc_trim(0);
        f.ready = true;
        g.lock();
        figures[k] = f;
    }
    return nullptr;
}

bool fresh(const figures_t &f, clock_type::time_point now)
{
    return f.ready && now - f.asked <= std::chrono::milliseconds(MIB_REFRESH_WINDOW_MS);
}

/* Queues the figures of k unless they are fresh or being fetched; the
 * lock is held. */
void want(const key_type &k, clock_type::time_point now)
{
    auto it = figures.find(k);
    if (it != figures.end() && (fresh(it->second, now) || !it->second.ready))
        return;
    figures[k].ready = false;
    queue.push_back(k);
    wanted.notify_one();
}

} // namespace

pool_state_t pool_figure(const char *user, int resource, int rp_type, int *rc, uint64_t *qty,
                         int *unit)
{
    key_type k(user, pool_class(rp_type));
    std::lock_guard<std::mutex> g(lock);
    auto it = figures.find(k);
    auto now = clock_type::now();
    if (it != figures.end() && fresh(it->second, now)) {
        bool known = resource >= RP_RES_CPU && resource <= RP_RES_IOBUS;
        *rc = known ? it->second.rc[resource] : -1;
        *qty = known && *rc == 0 ? it->second.qty[resource] : 0;
        *unit = known && *rc == 0 ? it->second.unit[resource] : 0;
        return POOL_READY;
    }
    bool one = mib_thread_in_process(&fetcher_pid[0], fetcher, "pool figures");
    bool two = mib_thread_in_process(&fetcher_pid[1], fetcher, "pool figures");
    if (!one && !two) {
        *rc = -1;
        *qty = 0;
        *unit = 0;
        return POOL_READY;
    }
    /* Stale or never asked: fetched once, whoever asks meanwhile. */
    want(k, now);
    return POOL_FETCHING;
}
