/*
 * The notification poller: the baseline at start-up, the repeating poll
 * alarm, the domain comparison, the six resource comparisons, the
 * collectors that gather one resource kind over all domains, and the
 * domain-index lookups. The senders live in mib_tarnMIB_trap_send.cpp.
 *
 * The baseline and each cycle's manager exchanges, readers and comparisons
 * run on the poller's own thread, which alone touches the state below
 * (only when that thread cannot be had is the baseline taken on the main
 * thread, before any cycle). The
 * notifications a cycle finds wait in its outbox until the main thread,
 * woken by an agent alarm, sends them in the order they were found: the
 * agent library is called from the main thread only.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <malloc.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mib_tarnMIB_trap.h"
#include "mib_tgr_kept.h"
#include "mib_thread.h"
#include "mib_trace.h"

/* The user of every manager query the poller makes. */
static char snmp_user[TARN_TEXT_SIZE] = "snmpTrap";

/* Current domain list (last fetch) and whether that fetch succeeded. */
static tarninfo_t **tarninfo = NULL;
static int32_t tarn_cnt = 0;
static bool tarninfo_fetched = false;

/* Previous domain snapshot. */
static tarninfo_t **p_tarninfo = NULL;
static int32_t prev_tarn_cnt = 0;

/* Previous resource snapshots. */
static vds_info_t **p_vds = NULL;
static int32_t prev_vds_cnt = 0;
static vdisk_info_t **p_vdisk_list = NULL;
static int32_t prev_vdisk_cnt = 0;
static vsw_info_t **p_vsw = NULL;
static int32_t prev_vsw_cnt = 0;
static vnet_info_t **p_vnet = NULL;
static int32_t prev_vnet_cnt = 0;
static vcc_info_t **p_vcc_l = NULL;
static int32_t prev_vcc_cnt = 0;
static vcons_info_t **p_vcons_list = NULL;
static int32_t prev_vcons_cnt = 0;

/* The cycle hand-over: what a cycle found, waiting for the main thread.
 * The condition is never destroyed: the poller thread waits on it for as
 * long as the process lives, and destroying a condition that has a waiter
 * (as the agent unloads the module when it stops) never returns. */
static std::mutex cycle_lock;
static std::condition_variable &cycle_cv = *new std::condition_variable;
static std::vector<std::function<void()>> outbox;    /* notifications found, in order */
static bool cycle_wanted = false;   /* the main thread asked for a cycle */
static bool baseline_wanted = false; /* ... and it is the start-up baseline */
static bool cycle_running = false;  /* asked and not yet delivered */
static bool cycle_found = false;    /* the outbox holds the whole cycle */
static pid_t poller_pid = 0;        /* process the poller thread runs in */
static unsigned int deliver_alarm = 0;

/* The sends of the cycle being collected, or NULL: sent at once. */
static std::vector<std::function<void()>> *collecting = NULL;

namespace {

/* A notification found by a cycle: kept for the main thread while a cycle
 * is being collected, else sent at once (start-up sends nothing). */
void post(std::function<void()> send)
{
    if (collecting != NULL)
        collecting->push_back(std::move(send));
    else
        send();
}

/* The low 32 bits of a 64-bit count, read as a signed 32-bit value. */
int32_t low32(int64_t v)
{
    return (int32_t)(uint32_t)(uint64_t)v;
}

void copy_text(char *dst, const char *src)
{
    snprintf(dst, TARN_TEXT_SIZE, "%s", src);
}

template <typename T>
void free_list(T **&list, int32_t &count)
{
    tgr_free_list(list, count);
    list = NULL;
    count = 0;
}

/* ---- Resource kinds: one table of fields drives collection, matching,
 * comparison and the snapshot of each kind. */

enum field_kind_t { FK_TEXT, FK_I64, FK_I32 };
enum field_role_t {
    FR_DOMAIN,  /* tarn_name, not part of the key */
    FR_KEY,     /* identifies the resource from one cycle to the next */
    FR_ATTR     /* compared between matching records */
};

struct res_field_t {
    size_t offset;
    field_kind_t kind;
    field_role_t role;
};

template <typename T>
struct res_kind_t {
    const char *poll_name;
    const char *collect_name;
    const char *fail_trace;    /* collector failed; %s is poll_name */
    int (*query)(const char *, const char *, int *, T ***);
    void (*send)(int64_t, const char *, const char *, int32_t);
    const res_field_t *fields; /* copied in this order; attributes compared so */
    size_t nfields;
    size_t name_offset;        /* the resource name sent */
    T ***snap;
    int32_t *snap_cnt;
};

inline const char *text_at(const void *rec, size_t off)
{
    return (const char *)rec + off;
}

template <typename T>
const char *tarn_name_of(const T *rec)
{
    return rec->tarn_name;
}

void copy_field(void *dst, const void *src, const res_field_t &f)
{
    char *d = (char *)dst + f.offset;
    const char *s = (const char *)src + f.offset;
    switch (f.kind) {
    case FK_TEXT:
        copy_text(d, s);
        break;
    case FK_I64:
        memcpy(d, s, sizeof(int64_t));
        break;
    case FK_I32:
        memcpy(d, s, sizeof(int32_t));
        break;
    }
}

bool field_differs(const void *a, const void *b, const res_field_t &f)
{
    switch (f.kind) {
    case FK_TEXT:
        return strcmp(text_at(a, f.offset), text_at(b, f.offset)) != 0;
    case FK_I64: {
        int64_t x, y;
        memcpy(&x, (const char *)a + f.offset, sizeof x);
        memcpy(&y, (const char *)b + f.offset, sizeof y);
        return x != y;
    }
    case FK_I32: {
        int32_t x, y;
        memcpy(&x, (const char *)a + f.offset, sizeof x);
        memcpy(&y, (const char *)b + f.offset, sizeof y);
        return x != y;
    }
    }
    return false;
}

template <typename T>
bool same_key(const res_kind_t<T> &k, const T *a, const T *b)
{
    for (size_t i = 0; i < k.nfields; i++)
        if (k.fields[i].role == FR_KEY && field_differs(a, b, k.fields[i]))
            return false;
    return true;
}

/* The domain list a collector walks: the current one once a fetch has
 * succeeded, the previous snapshot before that (start-up). */
void collect_domains(tarninfo_t ***list, int32_t *count)
{
    if (tarninfo_fetched) {
        *list = tarninfo;
        *count = tarn_cnt;
    } else {
        *list = p_tarninfo;
        *count = prev_tarn_cnt;
    }
}

template <typename T>
int collect(const res_kind_t<T> &k, int *count, T ***list)
{
    MIB_TRACE_ENTRY_AS(k.collect_name);
    *count = 0;
    *list = NULL;

    tarninfo_t **doms;
    int32_t ndom;
    collect_domains(&doms, &ndom);

    T **result = NULL;
    int nresult = 0;
    for (int32_t d = 0; d < ndom; d++) {
        const char *name = doms[d]->name;
        int nfetched = 0;
        T **fetched = NULL;
        if (k.query(snmp_user, name, &nfetched, &fetched) != 0 || nfetched <= 0 || fetched == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: no resource found for tarn = %s\n", k.collect_name, name));
            tgr_free_list(fetched, nfetched);
            continue;
        }
        DEBUGMSGTL(("tarnMIB", "%s: %d resource found for tarn = %s\n", k.collect_name, nfetched, name));
        bool failed = false;
        T **grown = (T **)realloc(result, (size_t)(nresult + nfetched) * sizeof(T *));
        if (grown == NULL) {
            failed = true;
        } else {
            result = grown;
            for (int i = 0; i < nfetched; i++) {
                T *copy = (T *)calloc(1, sizeof(T));
                if (copy == NULL) {
                    failed = true;
                    break;
                }
                for (size_t f = 0; f < k.nfields; f++)
                    copy_field(copy, fetched[i], k.fields[f]);
                result[nresult++] = copy;
            }
        }
        tgr_free_list(fetched, nfetched);
        if (failed) {
            DEBUGMSGTL(("tarnMIB", "%s: Error: can't alloc memory for r_list\n", k.collect_name));
            tgr_free_list(result, nresult);
            return -1;
        }
    }
    if (nresult == 0) {
        free(result);
        result = NULL;
    }
    *count = nresult;
    *list = result;
    return 0;
}

template <typename T>
void post_resource(const res_kind_t<T> &k, int32_t idx, const char *tarn, const char *name,
                   int32_t flag)
{
    auto send = k.send;
    post([send, idx, t = std::string(tarn), n = std::string(name), flag] {
        send(idx, t.c_str(), n.c_str(), flag);
    });
}

template <typename T>
void poll_kind(const res_kind_t<T> &k)
{
    MIB_TRACE_ENTRY_AS(k.poll_name);
    int cnt = 0;
    T **cur = NULL;
    if (collect(k, &cnt, &cur) != 0) {
        DEBUGMSGTL(("tarnMIB", k.fail_trace, k.poll_name));
        return;
    }
    T **prev = *k.snap;
    int32_t nprev = *k.snap_cnt;

    for (int i = 0; i < cnt; i++) {
        const char *tarn = tarn_name_of(cur[i]);
        const char *name = text_at(cur[i], k.name_offset);
        int32_t idx = get_tarnIndex_from_tarninfo(tarn);
        int j = 0;
        while (j < nprev && !same_key(k, cur[i], prev[j]))
            j++;
        if (j < nprev) {
            for (size_t f = 0; f < k.nfields; f++)
                if (k.fields[f].role == FR_ATTR && field_differs(cur[i], prev[j], k.fields[f]))
                    post_resource(k, idx, tarn, name, TARN_CHANGE_CHANGED);
        } else {
            post_resource(k, idx, tarn, name, TARN_CHANGE_ADDED);
        }
    }
    for (int32_t j = 0; j < nprev; j++) {
        const char *tarn = tarn_name_of(prev[j]);
        int32_t idx = get_tarnIndex_from_prev_tarninfo(tarn);
        int i = 0;
        while (i < cnt && !same_key(k, prev[j], cur[i]))
            i++;
        if (i == cnt)
            post_resource(k, idx, tarn, text_at(prev[j], k.name_offset), TARN_CHANGE_REMOVED);
    }

    /* The collected list already holds fresh copies of exactly the
     * snapshot fields: it becomes the snapshot as it stands. */
    tgr_free_list(prev, nprev);
    *k.snap = cur;
    *k.snap_cnt = cnt;
}

#define F(type, field, kind, role) {offsetof(type, field), kind, role}

const res_field_t vds_fields[] = {
    F(vds_info_t, tarn_name, FK_TEXT, FR_DOMAIN),
    F(vds_info_t, service_name, FK_TEXT, FR_KEY),
    F(vds_info_t, num_avail_volumes, FK_I64, FR_ATTR),
    F(vds_info_t, num_used_volumes, FK_I64, FR_ATTR),
};

const res_field_t vdisk_fields[] = {
    F(vdisk_info_t, tarn_name, FK_TEXT, FR_KEY),
    F(vdisk_info_t, vdisk_name, FK_TEXT, FR_KEY),
    F(vdisk_info_t, service_name, FK_TEXT, FR_ATTR),
    F(vdisk_info_t, vol_name, FK_TEXT, FR_ATTR),
    F(vdisk_info_t, timeout, FK_I64, FR_ATTR),
    F(vdisk_info_t, id, FK_TEXT, FR_ATTR),
};

const res_field_t vsw_fields[] = {
    F(vsw_info_t, tarn_name, FK_TEXT, FR_DOMAIN),
    F(vsw_info_t, service_name, FK_TEXT, FR_KEY),
    F(vsw_info_t, mac_addr, FK_TEXT, FR_ATTR),
    F(vsw_info_t, dev_path, FK_TEXT, FR_ATTR),
    F(vsw_info_t, mode, FK_TEXT, FR_ATTR),
    F(vsw_info_t, default_vlan_id, FK_TEXT, FR_ATTR),
    F(vsw_info_t, pvid, FK_TEXT, FR_ATTR),
    F(vsw_info_t, vid, FK_TEXT, FR_ATTR),
    F(vsw_info_t, linkprop, FK_TEXT, FR_ATTR),
    F(vsw_info_t, mtu, FK_I64, FR_ATTR),
    F(vsw_info_t, id, FK_TEXT, FR_ATTR),
    F(vsw_info_t, inter_vnet_link, FK_TEXT, FR_ATTR),
};

const res_field_t vnet_fields[] = {
    F(vnet_info_t, tarn_name, FK_TEXT, FR_KEY),
    F(vnet_info_t, vnet_name, FK_TEXT, FR_KEY),
    F(vnet_info_t, mac_addr, FK_TEXT, FR_ATTR),
    F(vnet_info_t, mode, FK_TEXT, FR_ATTR),
    F(vnet_info_t, pvid, FK_TEXT, FR_ATTR),
    F(vnet_info_t, vid, FK_TEXT, FR_ATTR),
    F(vnet_info_t, linkprop, FK_TEXT, FR_ATTR),
    F(vnet_info_t, mtu, FK_I64, FR_ATTR),
    F(vnet_info_t, id, FK_TEXT, FR_ATTR),
    F(vnet_info_t, service_name, FK_TEXT, FR_ATTR),
};

const res_field_t vcc_fields[] = {
    F(vcc_info_t, tarn_name, FK_TEXT, FR_DOMAIN),
    F(vcc_info_t, service_name, FK_TEXT, FR_KEY),
    F(vcc_info_t, min_port, FK_I32, FR_ATTR),
    F(vcc_info_t, max_port, FK_I32, FR_ATTR),
};

const res_field_t vcons_fields[] = {
    F(vcons_info_t, tarn_name, FK_TEXT, FR_KEY),
    F(vcons_info_t, group, FK_TEXT, FR_KEY),
    F(vcons_info_t, port, FK_I32, FR_ATTR),
    F(vcons_info_t, enable_log, FK_TEXT, FR_ATTR),
    F(vcons_info_t, service_name, FK_TEXT, FR_ATTR),
};

#undef F
#define FIELDS(a) a, sizeof(a) / sizeof((a)[0])

const res_kind_t<vds_info_t> vds_kind = {
    "poll_vds", "get_vds_all", "%s: Error in getting data from tarn manager\n",
    get_vds, send_vds_change_trap, FIELDS(vds_fields),
    offsetof(vds_info_t, service_name), &p_vds, &prev_vds_cnt,
};
const res_kind_t<vdisk_info_t> vdisk_kind = {
    "poll_vdisk", "get_vdisk_all", "%s: Error in getting vdisk data from tarn manager\n",
    get_vdisk, send_vdisk_change_trap, FIELDS(vdisk_fields),
    offsetof(vdisk_info_t, vdisk_name), &p_vdisk_list, &prev_vdisk_cnt,
};
const res_kind_t<vsw_info_t> vsw_kind = {
    "poll_vsw", "get_vsw_all", "%s: Error in getting vsw data from tarn manager\n",
    get_vsw, send_vsw_change_trap, FIELDS(vsw_fields),
    offsetof(vsw_info_t, service_name), &p_vsw, &prev_vsw_cnt,
};
const res_kind_t<vnet_info_t> vnet_kind = {
    "poll_vnet", "get_vnet_all", "%s: Error in getting vnet data from tarn manager\n",
    get_vnet, send_vnet_change_trap, FIELDS(vnet_fields),
    offsetof(vnet_info_t, vnet_name), &p_vnet, &prev_vnet_cnt,
};
const res_kind_t<vcc_info_t> vcc_kind = {
    "poll_vcc", "get_vcc_all", "%s: Error in getting vcc data from tarn manager\n",
    get_vcc, send_vcc_change_trap, FIELDS(vcc_fields),
    offsetof(vcc_info_t, service_name), &p_vcc_l, &prev_vcc_cnt,
};
const res_kind_t<vcons_info_t> vcons_kind = {
    "poll_vcons", "get_vcons_all", "%s: Error in getting vcons data from tarn manager\n",
    get_vcons, send_vcons_change_trap, FIELDS(vcons_fields),
    offsetof(vcons_info_t, group), &p_vcons_list, &prev_vcons_cnt,
};

#undef FIELDS

/* Start-up snapshot of one kind, traced under its short name. */
template <typename T>
void take_baseline(const res_kind_t<T> &k, const char *kind)
{
    if (collect(k, k.snap_cnt, k.snap) != 0)
        DEBUGMSGTL(("tarnMIB", "%s: Error in getting %s from tarn manager\n", "init_tarnMIB_trap", kind));
    else
        DEBUGMSGTL(("tarnMIB", "%s: %d %s(s) found from tarn manager\n", "init_tarnMIB_trap",
                    *k.snap_cnt, kind));
}

/* The previous domain snapshot becomes a copy of the current list's
 * compared fields. Should a copy fail, the snapshot keeps the records
 * copied so far, its count matching them. */
void replace_prev_tarninfo(void)
{
    free_list(p_tarninfo, prev_tarn_cnt);
    if (tarn_cnt <= 0)
        return;
    tarninfo_t **snap = (tarninfo_t **)calloc((size_t)tarn_cnt, sizeof(tarninfo_t *));
    if (snap == NULL) {
        DEBUGMSGTL(("tarnMIB", "tarn_trap_poll: Error: can't alloc memory for p_tarninfo\n"));
        return;
    }
    int32_t n = 0;
    for (; n < tarn_cnt; n++) {
        tarninfo_t *r = (tarninfo_t *)calloc(1, sizeof(tarninfo_t));
        if (r == NULL) {
            DEBUGMSGTL(("tarnMIB", "tarn_trap_poll: Error: can't alloc memory for p_tarninfo\n"));
            break;
        }
        copy_text(r->name, tarninfo[n]->name);
        r->state = tarninfo[n]->state;
        r->num_vcpu = tarninfo[n]->num_vcpu;
        r->mem_size = tarninfo[n]->mem_size;
        r->mem_unit = tarninfo[n]->mem_unit;
        snap[n] = r;
    }
    if (n == 0) {
        free(snap);
        return;
    }
    p_tarninfo = snap;
    prev_tarn_cnt = n;
}

/* The start-up snapshots of the domains and of every resource kind. */
void take_baselines(void)
{
    tgr_kept_hold(snmp_user);
    if (get_all_tarninfo(snmp_user, &prev_tarn_cnt, &p_tarninfo) != 0) {
        prev_tarn_cnt = 0;
        p_tarninfo = NULL;
        DEBUGMSGTL(("tarnMIB", "%s: Error in getting tarn names from tarn manager\n", "init_tarnMIB_trap"));
    } else {
        DEBUGMSGTL(("tarnMIB", "%s: %d tarn(s) found from tarn manager\n", "init_tarnMIB_trap",
                    prev_tarn_cnt));
    }
    take_baseline(vds_kind, "vds");
    take_baseline(vdisk_kind, "vdisk");
    take_baseline(vsw_kind, "vsw");
    take_baseline(vnet_kind, "vnet");
    take_baseline(vcc_kind, "vcc");
    take_baseline(vcons_kind, "vcons");
    tgr_kept_release(snmp_user);
}

void tarn_trap_start(unsigned int, void *);

} // namespace

void init_tarnMIB_trap(void)
{
    MIB_TRACE_ENTRY_AS("init_tarnMIB_trap");
    DEBUGMSGTL(("tarnMIB", "%s: calling snmp_alarm_register for every %d secs\n", "init_tarnMIB_trap",
                TARN_TRAP_POLL_SECS));
    if (snmp_alarm_register(TARN_TRAP_POLL_SECS, SA_REPEAT, tarn_trap_poll, NULL) == 0)
        snmp_log(LOG_ERR, "tarnMIB: the notification poll alarm (every %d s) could not be registered; "
                 "no notification will be sent\n", TARN_TRAP_POLL_SECS);
    /* 1 + 3N exchanges would hold up the agent's start: the poller thread
     * takes the baseline as soon as the agent's loop runs, in the process
     * that serves (the agent may fork after loading the module). */
    if (snmp_alarm_register(0, 0, tarn_trap_start, NULL) == 0) {
        DEBUGMSGTL(("tarnMIB", "%s: start alarm not registered; baseline taken now\n", "init_tarnMIB_trap"));
        take_baselines();
    }
}

namespace {

/* One cycle's collection and comparisons; its notifications go to *found. */
void collect_cycle(std::vector<std::function<void()>> *found)
{
    collecting = found;
    /* One state of every domain for the whole cycle: each reply is read once. */
    tgr_kept_hold(snmp_user);
    poll_tarninfo();
    if (!tarninfo_fetched) {
        /* Without the domain list nothing can be compared soundly: keep
         * every snapshot, so the next good cycle reports what changed
         * since the last one (domains destroyed meanwhile included). */
        DEBUGMSGTL(("tarnMIB", "%s: no domain list; resource polls skipped, snapshots kept\n",
                    "tarn_trap_poll"));
    } else {
        poll_vds();
        poll_vdisk();
        poll_vsw();
        poll_vnet();
        poll_vcc();
        poll_vcons();
        replace_prev_tarninfo();
    }
    tgr_kept_release(snmp_user);
    collecting = NULL;
}

void *poller_thread(void *)
{
    for (;;) {
        bool baseline;
        {
            std::unique_lock<std::mutex> g(cycle_lock);
            cycle_cv.wait(g, [] { return cycle_wanted; });
            cycle_wanted = false;
            baseline = baseline_wanted;
            baseline_wanted = false;
        }
        std::vector<std::function<void()>> found;
        if (baseline)
            take_baselines();
        else
            collect_cycle(&found);
        /* The cycle's replies are gone: give their memory back. */
        malloc_trim(0);
        std::lock_guard<std::mutex> g(cycle_lock);
        outbox = std::move(found);
        cycle_found = true;
    }
    return nullptr;
}

/* Main thread, every TARN_TRAP_DELIVER_MSECS while a cycle runs: once the
 * cycle has been collected, sends what it found. */
void tarn_trap_deliver(unsigned int, void *)
{
    std::vector<std::function<void()>> found;
    {
        std::lock_guard<std::mutex> g(cycle_lock);
        if (!cycle_found)
            return;
        found = std::move(outbox);
        outbox.clear();
        cycle_found = false;
        cycle_running = false;
    }
    snmp_alarm_unregister(deliver_alarm);
    deliver_alarm = 0;
    for (auto &send : found)
        send();
    DEBUGMSGTL(("tarnMIB", "%s: cycle delivered, %d notification(s)\n", "tarn_trap_deliver",
                (int)found.size()));
}

/* Main thread: hands the poller thread a cycle (or the baseline), unless
 * the previous one is still running; false when it was not handed over. */
bool hand_over(bool baseline, const char *fn)
{
    {
        std::lock_guard<std::mutex> g(cycle_lock);
        if (cycle_running) {
            DEBUGMSGTL(("tarnMIB", "%s: the previous cycle is still running; this one is skipped\n", fn));
            return false;
        }
    }
    struct timeval tv = {0, TARN_TRAP_DELIVER_MSECS * 1000};
    deliver_alarm = snmp_alarm_register_hr(tv, SA_REPEAT, tarn_trap_deliver, NULL);
    if (deliver_alarm == 0) {
        DEBUGMSGTL(("tarnMIB", "%s: delivery alarm not registered; cycle skipped\n", fn));
        return false;
    }
    std::lock_guard<std::mutex> g(cycle_lock);
    cycle_running = true;
    cycle_wanted = true;
    baseline_wanted = baseline;
    cycle_cv.notify_one();
    return true;
}

/* Main thread, once, as the agent's loop begins: the baseline. Where the
 * poller thread cannot take it, it is taken here, as before any cycle. */
void tarn_trap_start(unsigned int, void *)
{
    MIB_TRACE_ENTRY_AS("tarn_trap_start");
    if (!mib_thread_in_process(&poller_pid, poller_thread, "notification poller") ||
        !hand_over(true, "tarn_trap_start"))
        take_baselines();
}

} // namespace

void tarn_trap_poll(unsigned int clientreg, void *clientarg)
{
    (void)clientreg;
    (void)clientarg;
    MIB_TRACE_ENTRY_AS("tarn_trap_poll");
    if (!mib_thread_in_process(&poller_pid, poller_thread, "notification poller"))
        return;
    (void)hand_over(false, "tarn_trap_poll");
}

void tarn_trap_run_cycle(void)
{
    std::vector<std::function<void()>> found;
    collect_cycle(&found);
    for (auto &send : found)
        send();
}

void poll_tarninfo(void)
{
    MIB_TRACE_ENTRY_AS("poll_tarninfo");
    free_list(tarninfo, tarn_cnt);
    tarninfo_fetched = false;
    if (get_all_tarninfo(snmp_user, &tarn_cnt, &tarninfo) != 0) {
        tarn_cnt = 0;
        tarninfo = NULL;
        DEBUGMSGTL(("tarnMIB", "%s: Error in getting tarn data from tarn mgr\n", "poll_tarninfo"));
        return;
    }
    tarninfo_fetched = true;

    for (int32_t i = 0; i < tarn_cnt; i++) {
        const tarninfo_t *cur = tarninfo[i];
        int64_t index = i + 1;
        int32_t j = 0;
        while (j < prev_tarn_cnt && strcmp(p_tarninfo[j]->name, cur->name) != 0)
            j++;
        std::string name = cur->name;
        if (j == prev_tarn_cnt) {
            post([index, name] { send_tarn_create_trap(index, name.c_str()); });
            continue;
        }
        const tarninfo_t *prev = p_tarninfo[j];
        if (prev->state != cur->state)
            post([index, name, p = prev->state, c = cur->state] {
                send_state_change_trap(index, name.c_str(), p, c);
            });
        if (prev->num_vcpu != cur->num_vcpu)
            post([index, name, p = low32(prev->num_vcpu), c = low32(cur->num_vcpu)] {
                send_vcpu_change_trap(index, name.c_str(), p, c);
            });
        if (prev->mem_size != cur->mem_size || prev->mem_unit != cur->mem_unit)
            post([index, name, ps = low32(prev->mem_size), cs = low32(cur->mem_size),
                  pu = prev->mem_unit, cu = cur->mem_unit] {
                send_vmem_change_trap(index, name.c_str(), ps, cs, pu, cu);
            });
    }
    for (int32_t j = 0; j < prev_tarn_cnt; j++) {
        int32_t i = 0;
        while (i < tarn_cnt && strcmp(tarninfo[i]->name, p_tarninfo[j]->name) != 0)
            i++;
        if (i == tarn_cnt)
            post([index = (int64_t)j + 1, name = std::string(p_tarninfo[j]->name)] {
                send_tarn_destroy_trap(index, name.c_str());
            });
    }
}

void poll_vds(void) { poll_kind(vds_kind); }
void poll_vdisk(void) { poll_kind(vdisk_kind); }
void poll_vsw(void) { poll_kind(vsw_kind); }
void poll_vnet(void) { poll_kind(vnet_kind); }
void poll_vcc(void) { poll_kind(vcc_kind); }
void poll_vcons(void) { poll_kind(vcons_kind); }

int get_vds_all(int *count, vds_info_t ***list) { return collect(vds_kind, count, list); }
int get_vdisk_all(int *count, vdisk_info_t ***list) { return collect(vdisk_kind, count, list); }
int get_vsw_all(int *count, vsw_info_t ***list) { return collect(vsw_kind, count, list); }
int get_vnet_all(int *count, vnet_info_t ***list) { return collect(vnet_kind, count, list); }
int get_vcc_all(int *count, vcc_info_t ***list) { return collect(vcc_kind, count, list); }
int get_vcons_all(int *count, vcons_info_t ***list) { return collect(vcons_kind, count, list); }

int32_t get_tarnIndex_from_tarninfo(const char *tarn_name)
{
    MIB_TRACE_ENTRY_AS("get_tarnIndex_from_tarninfo");
    const char *fn = "get_tarnIndex_from_tarninfo";
    for (int32_t i = 0; tarninfo != NULL && i < tarn_cnt; i++) {
        DEBUGMSGTL(("tarnMIB", "%s: searching for %s from tarninfo[%d]=%s\n", fn, tarn_name, i,
                    tarninfo[i]->name));
        if (strcmp(tarninfo[i]->name, tarn_name) == 0) {
            DEBUGMSGTL(("tarnMIB", "%s: tarn name found. tarninfo[%d]=%s\n", fn, i, tarninfo[i]->name));
            return i + 1;
        }
    }
    DEBUGMSGTL(("tarnMIB", "%s: tarn not found in the current tarninfo list\n", fn));

    int fresh_cnt = 0;
    tarninfo_t **fresh = NULL;
    if (get_tarn_names(snmp_user, &fresh_cnt, &fresh) != 0) {
        DEBUGMSGTL(("tarnMIB", "%s: Error in getting tarn data from tarn mgr\n", fn));
        return 0;
    }
    int32_t index = 0;
    for (int i = 0; fresh != NULL && i < fresh_cnt; i++) {
        DEBUGMSGTL(("tarnMIB", "%s: searching for %s from new_tarninfo[%d]=%s\n", fn, tarn_name, i,
                    fresh[i]->name));
        if (strcmp(fresh[i]->name, tarn_name) == 0) {
            DEBUGMSGTL(("tarnMIB", "%s: dom name found. new_tarninfo[%d]=%s\n", fn, i, fresh[i]->name));
            index = i + 1;
            break;
        }
    }
    tgr_free_list(fresh, fresh_cnt);
    return index;
}

int32_t get_tarnIndex_from_prev_tarninfo(const char *tarn_name)
{
    MIB_TRACE_ENTRY_AS("get_tarnIndex_from_prev_tarninfo");
    const char *fn = "get_tarnIndex_from_prev_tarninfo";
    for (int32_t i = 0; p_tarninfo != NULL && i < prev_tarn_cnt; i++) {
        DEBUGMSGTL(("tarnMIB", "%s: searching for %s from p_tarninfo[%d]=%s\n", fn, tarn_name, i,
                    p_tarninfo[i]->name));
        if (strcmp(p_tarninfo[i]->name, tarn_name) == 0) {
            DEBUGMSGTL(("tarnMIB", "%s: tarn name found. p_tarninfo[%d]=%s\n", fn, i, p_tarninfo[i]->name));
            return i + 1;
        }
    }
    return 0;
}
