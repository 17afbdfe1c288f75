/*
 * The daemon's power management: claims and releases, the guests' policy
 * records with the policy thread each is started with, and a policy text
 * of its own, "DISABLED T1 T2" in decimal. Every call is journalled and
 * answered as host_daemon.cpp says; out-values come from the ".out" rows.
 * The applied policy is the record member pm.applied_policy.
 */
#include "host_pm.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <vector>

#include "host_internal.h"
#include "tgrd_pm.h"

int host_pm_applied_policy = PM_POLICY_PERFORMANCE;

namespace {

/* Real time a policy thread has to end once the host stops. */
const int FINI_WAIT_MS = 10000;

/* One record made by pmi_create_guest_policy and its thread. */
struct pm_guest {
    tarn_t *tarn;
    pm_guest_policy_t *rec;       /* the thread's until it ends */
    pm_policy_thread_t body;
    pthread_t thread;
    bool listed;                  /* in the daemon's list: find gives it */
    bool added;                   /* was ever listed: the host ends its thread */
    bool exit_asked;              /* the record may be gone: not touched again */
    bool ended;
};

pthread_mutex_t pm_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t pm_cv = PTHREAD_COND_INITIALIZER;   /* a thread ended, a gate opened */
std::vector<std::unique_ptr<pm_guest>> guests;
bool gates_closed[2];             /* by host_pm_gate_t */

void wait_at(host_pm_gate_t gate)
{
    pthread_mutex_lock(&pm_lock);
    while (gates_closed[gate])
        pthread_cond_wait(&pm_cv, &pm_lock);
    pthread_mutex_unlock(&pm_lock);
}

void *run_policy_thread(void *arg)
{
    pm_guest *g = (pm_guest *)arg;
    wait_at(PM_GATE_START);
    g->body(g->rec);
    pthread_mutex_lock(&pm_lock);
    g->ended = true;
    g->rec = NULL;
    pthread_cond_broadcast(&pm_cv);
    pthread_mutex_unlock(&pm_lock);
    return NULL;
}

pm_guest *guest_of_record(const pm_guest_policy_t *rec)
{
    for (const auto &g : guests)
        if (g->rec == rec && !g->ended)
            return g.get();
    return NULL;
}

tarn_t *tarn_of(ds_svc_t *svc)
{
    return svc != NULL && svc->chan != NULL ? svc->chan->tarnp : NULL;
}

std::string policy_text(int disabled, uint64_t t1, uint64_t t2)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "%d %llu %llu", disabled, (unsigned long long)t1,
             (unsigned long long)t2);
    return buf;
}

/* Asks the thread of g to end or to look at the policy again; pm_lock
 * held. */
void signal_guest(pm_guest *g, bool change)
{
    mutex_lock(&g->rec->pmsvc_tx_lock);
    if (change)
        g->rec->pmsvc_policy_change = 1;
    else
        g->rec->pmsvc_thread_exit = 1;
    cond_signal(&g->rec->pmsvc_tx_cv);
    mutex_unlock(&g->rec->pmsvc_tx_lock);
    if (!change)
        g->exit_asked = true;
}

} // namespace

bool host_pm_signal(const tarn_t *t, bool change, std::string *why)
{
    pthread_mutex_lock(&pm_lock);
    pm_guest *found = NULL;
    for (const auto &g : guests)
        if (g->tarn == t && g->added && !g->exit_asked && !g->ended)
            found = g.get();
    if (found != NULL)
        signal_guest(found, change);
    pthread_mutex_unlock(&pm_lock);
    if (found == NULL)
        *why = "domain \"" + host_arg_tarn(t) + "\" has no policy record whose thread runs";
    return found != NULL;
}

bool host_pm_ended(const tarn_t *t, int wait_ms)
{
    struct timespec deadline;
    host_real_deadline(wait_ms, &deadline);
    pthread_mutex_lock(&pm_lock);
    for (;;) {
        bool running = false;
        for (const auto &g : guests)
            running = running || (g->tarn == t && !g->ended);
        if (!running || pthread_cond_timedwait(&pm_cv, &pm_lock, &deadline) != 0) {
            pthread_mutex_unlock(&pm_lock);
            return !running;
        }
    }
}

void host_pm_gate(host_pm_gate_t gate, bool closed)
{
    pthread_mutex_lock(&pm_lock);
    gates_closed[gate] = closed;
    pthread_cond_broadcast(&pm_cv);
    pthread_mutex_unlock(&pm_lock);
}

void host_pm_fini(void)
{
    pthread_mutex_lock(&pm_lock);
    gates_closed[PM_GATE_START] = gates_closed[PM_GATE_READ] = false;
    pthread_cond_broadcast(&pm_cv);
    /* A record never listed is its plug-in's to end. */
    for (const auto &g : guests)
        if (g->added && !g->exit_asked && !g->ended)
            signal_guest(g.get(), false);
    std::vector<std::unique_ptr<pm_guest>> all;
    all.swap(guests);
    pthread_mutex_unlock(&pm_lock);
    /* A thread that lost its end (a faulty plug-in) is left behind, said,
     * so that the failed run still ends. */
    for (auto &g : all) {
        struct timespec deadline;
        host_real_deadline(FINI_WAIT_MS, &deadline);
        if (pthread_timedjoin_np(g->thread, NULL, &deadline) != 0) {
            fprintf(stderr, "dshost: a policy thread of \"%s\" did not end\n",
                    host_arg_tarn(g->tarn).c_str());
            pthread_detach(g->thread);
            (void)g.release();   /* still the thread's */
        }
    }
    host_pm_applied_policy = PM_POLICY_PERFORMANCE;
}

extern "C" {

int pm_claim_rm(tarn_t *tarnp, uint32_t rm_req, int major, int minor, uint32_t *out)
{
    long r = host_daemon_called("pm_claim_rm", {host_arg_tarn(tarnp), host_arg_num(rm_req),
                                                host_arg_num(major), host_arg_num(minor)});
    *out = (uint32_t)host_daemon_answer_of("pm_claim_rm.out");
    return (int)r;
}

int pm_release_rm(tarn_t *tarnp, int flag, uint32_t rm_req, uint32_t *out)
{
    long r = host_daemon_called("pm_release_rm",
                                {host_arg_tarn(tarnp), host_arg_num(flag), host_arg_num(rm_req)});
    *out = (uint32_t)host_daemon_answer_of("pm_release_rm.out");
    return (int)r;
}

/* A text that is not the host's policy text fails whatever the script
 * answered. */
int pmi_decode_policy(const char *text, int *disabled, uint64_t *t1, uint64_t *t2)
{
    long r = host_daemon_called("pmi_decode_policy", {host_arg_text(text)});
    unsigned long long a = 0, b = 0;
    int d = 0, used = 0;
    if (text == NULL || sscanf(text, "%d %llu %llu%n", &d, &a, &b, &used) != 3 ||
        text[used] != '\0')
        return 1;
    *disabled = d;
    *t1 = a;
    *t2 = b;
    return (int)r;
}

/* T1 names the policy unless the guest disabled power management. */
void pmi_corvane_to_kral_policy(pm_policy_t *policy, int disabled, uint64_t t1)
{
    host_daemon_called("pmi_corvane_to_kral_policy",
                       {host_arg_num(disabled), host_arg_num((long long)t1)});
    *policy = disabled != 0                           ? PM_POLICY_DISABLED
              : (t1 >= PM_POLICY_NOT_SUPPORTED && t1 < PM_POLICY_MAX) ? (pm_policy_t)t1
                                                        : PM_POLICY_UNKNOWN;
}

void pmi_kral_to_corvane_policy(pm_policy_t policy, int *disabled, uint64_t *t1, uint64_t *t2)
{
    host_daemon_called("pmi_kral_to_corvane_policy", {host_arg_num(policy)});
    *disabled = policy == PM_POLICY_DISABLED;
    *t1 = (uint64_t)policy;
    *t2 = 0;
}

int pmi_encode_policy(int disabled, uint64_t t1, uint64_t t2, char *buf, int len)
{
    long r = host_daemon_called("pmi_encode_policy",
                                {host_arg_num(disabled), host_arg_num((long long)t1),
                                 host_arg_num((long long)t2),
                                 buf == NULL ? std::string("NULL") : host_arg_num(len)});
    std::string text = policy_text(disabled, t1, t2);
    if (r != 0)
        return buf == NULL ? -1 : (int)r;
    if (buf == NULL)
        return (int)text.size();
    if (len < (int)text.size())
        return -1;
    memcpy(buf, text.data(), text.size());
    if (len > (int)text.size())
        buf[text.size()] = '\0';
    return 0;
}

void pmi_get_snmp_applied_policy(pm_policy_t *policy)
{
    wait_at(PM_GATE_READ);
    host_daemon_called("pmi_get_snmp_applied_policy", {});
    pthread_mutex_lock(&host_lock);
    *policy = (pm_policy_t)host_pm_applied_policy;
    pthread_mutex_unlock(&host_lock);
}

void pmi_init_guest_policy_list(void)
{
    host_daemon_called("pmi_init_guest_policy_list", {});
}

void pmi_clear_guest_policy_list(tarn_t *tarnp)
{
    host_daemon_called("pmi_clear_guest_policy_list", {host_arg_tarn(tarnp)});
}

pm_guest_policy_t *pmi_find_guest_policy(tarn_t *tarnp, int flag)
{
    host_daemon_called("pmi_find_guest_policy", {host_arg_tarn(tarnp), host_arg_num(flag)});
    pm_guest_policy_t *found = NULL;
    pthread_mutex_lock(&pm_lock);
    for (const auto &g : guests)
        if (g->tarn == tarnp && g->listed && !g->exit_asked && !g->ended)
            found = g->rec;
    pthread_mutex_unlock(&pm_lock);
    return found;
}

/* A scripted non-zero answer: no record. */
pm_guest_policy_t *pmi_create_guest_policy(ds_svc_t *svc, pm_policy_thread_t body)
{
    if (host_daemon_called("pmi_create_guest_policy", {host_arg_tarn(tarn_of(svc))}) != 0 ||
        body == NULL)
        return NULL;
    std::unique_ptr<pm_guest> g(new pm_guest());
    g->tarn = tarn_of(svc);
    g->rec = (pm_guest_policy_t *)calloc(1, sizeof(pm_guest_policy_t));
    g->rec->svc = svc;
    g->body = body;
    pm_guest_policy_t *rec = g->rec;
    pthread_mutex_lock(&pm_lock);
    if (pthread_create(&g->thread, NULL, run_policy_thread, g.get()) != 0) {
        pthread_mutex_unlock(&pm_lock);
        free(rec);
        return NULL;
    }
    guests.push_back(std::move(g));
    pthread_mutex_unlock(&pm_lock);
    return rec;
}

/* A scripted non-zero answer is the status, and the record is not
 * listed. */
pwr_req_status_t pmi_add_guest_policy(pm_guest_policy_t *record)
{
    pthread_mutex_lock(&pm_lock);
    pm_guest *g = guest_of_record(record);
    tarn_t *t = g != NULL ? g->tarn : NULL;
    pthread_mutex_unlock(&pm_lock);
    long r = host_daemon_called("pmi_add_guest_policy",
                                {host_arg_tarn(t), host_arg_num(record->disabled),
                                 host_arg_num((long long)record->ttfc),
                                 host_arg_num((long long)record->ttmr),
                                 host_arg_num(record->applied_policy)});
    pthread_mutex_lock(&pm_lock);
    g = guest_of_record(record);
    if (r == 0 && g != NULL)
        g->listed = g->added = true;
    pthread_mutex_unlock(&pm_lock);
    return (pwr_req_status_t)r;
}

void pmi_del_guest_policy_by_name(const char *tarn_name)
{
    host_daemon_called("pmi_del_guest_policy_by_name", {host_arg_text(tarn_name)});
    pthread_mutex_lock(&pm_lock);
    for (const auto &g : guests)
        if (tarn_name != NULL && g->tarn != NULL && strcmp(g->tarn->namep, tarn_name) == 0)
            g->listed = false;
    pthread_mutex_unlock(&pm_lock);
}

} /* extern "C" */
