/*
 * Stand-ins for the daemon's own functions that plug-ins call. Every call
 * is journalled as one line, "name arg arg..." (a domain by its name,
 * numbers in decimal, texts quoted), and answered from the function's
 * queue of scripted results, or with its default result when the queue is
 * empty. A later plug-in's daemon function is one row of daemon_fns and
 * one stand-in below.
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <map>
#include <string>

#include "host_internal.h"

namespace {

typedef struct daemon_fn {
    const char *name;
    long default_result;
} daemon_fn_t;

const daemon_fn_t daemon_fns[] = {
    { .name = "seq_update_vars", .default_result = 0 },
    { .name = "pid_deactivated", .default_result = 0 },
    { .name = "get_bootsets", .default_result = 0 },
    { .name = "bootset_remove", .default_result = 0 },
    { .name = "autosave_notify_mdstore_ready", .default_result = 0 },
    { .name = "autosave_remove_spconfig_update", .default_result = 0 },
    { .name = "seq_update_hvmd", .default_result = 0 },
    { .name = "set_vars_from_properties", .default_result = 0 },
    { .name = "set_keys_from_properties", .default_result = 0 },
    { .name = "database_save", .default_result = 0 },
    { .name = "xml_add_status", .default_result = 0 },
    /* -1: the sum of the domain's bound blocks (host_memdr.cpp) */
    { .name = "tarn_size_bound_mem", .default_result = -1 },
    { .name = "event_send_progress_event", .default_result = 0 },
    { .name = "mem_sync_with_domain", .default_result = 0 },
    { .name = "find_tarn_by_name", .default_result = 0 },
    { .name = "conv_vqch_ports_to_ds", .default_result = 0 },
    { .name = "conv_ds_ports_to_vqch", .default_result = 0 },
    { .name = "seq_gen_guest_md", .default_result = 0 },
    { .name = "backend.prepare_guest_md", .default_result = 0 },
    { .name = "database_copy", .default_result = 0 },
    { .name = "wrap_database", .default_result = 0 },
    { .name = "bootset_add", .default_result = 0 },
    { .name = "bootset_add_database", .default_result = 0 },
    { .name = "bootset_add_guest_md", .default_result = 0 },
    { .name = "bootset_add_hv_md", .default_result = 0 },
    { .name = "bootset_add_pri", .default_result = 0 },
    { .name = "bootset_add_db_md", .default_result = 0 },
    { .name = "autosave_gen_guest_md", .default_result = 0 },
    { .name = "autosave_gen_hv_md", .default_result = 0 },
    { .name = "autosave_gen_sp_pri_md", .default_result = 0 },
    { .name = "autosave_gen_database", .default_result = 0 },
    { .name = "autosave_gen_database_md", .default_result = 0 },
    { .name = "autosave_set_spconfig_timestamp", .default_result = 0 },
    { .name = "autosave_rename_default", .default_result = 0 },
    { .name = "dump_to_file", .default_result = 0 },
    { .name = "probe", .default_result = 0 },
    { .name = "bootset_init", .default_result = 0 },
    { .name = "bootset_download", .default_result = 0 },
    { .name = "database_create", .default_result = 0 },
    { .name = "fini_response", .default_result = 0 },
    { .name = "vid_to_vcpu", .default_result = 0 },
    /* 1: the operation can start, is done, is accepted */
    { .name = "dr_heartbeat_init", .default_result = 1 },
    { .name = "dr_heartbeat_fini", .default_result = 0 },
    { .name = "evacuate_resources", .default_result = 1 },
    { .name = "blacklist_resources", .default_result = 1 },
    { .name = "send_blacklist_replay_request", .default_result = 1 },
    { .name = "iov_seq_work", .default_result = 0 },
    { .name = "seq_enqueue_md_notify", .default_result = 0 },
    /* a daemon thread woken with a suspend outcome (host_dio.cpp) */
    { .name = "suspend_async", .default_result = 0 },
    /* 0: the owning domain's agent answers (host_pri.cpp) */
    { .name = "fma_cpu_svc_get_p_status", .default_result = 0 },
    { .name = "fma_cpu_svc_set_p_status", .default_result = 0 },
    /* 1: the retire may go on (host_retire.cpp) */
    { .name = "page_retire_init_extent", .default_result = 1 },
    { .name = "page_retire_start_pa_extent", .default_result = 0 },
    { .name = "page_isolate_extent", .default_result = 0 },
    /* Power management (host_pm.cpp); a ".out" row is the out-value the
     * call after it gives, taken without a journal line of its own. */
    { .name = "pm_claim_rm", .default_result = 0 },
    { .name = "pm_claim_rm.out", .default_result = 0 },
    { .name = "pm_release_rm", .default_result = 0 },
    { .name = "pm_release_rm.out", .default_result = 0 },
    { .name = "pmi_decode_policy", .default_result = 0 },
    { .name = "pmi_corvane_to_kral_policy", .default_result = 0 },
    { .name = "pmi_kral_to_corvane_policy", .default_result = 0 },
    { .name = "pmi_encode_policy", .default_result = 0 },
    { .name = "pmi_get_snmp_applied_policy", .default_result = 0 },
    { .name = "pmi_init_guest_policy_list", .default_result = 0 },
    { .name = "pmi_clear_guest_policy_list", .default_result = 0 },
    { .name = "pmi_find_guest_policy", .default_result = 0 },
    { .name = "pmi_create_guest_policy", .default_result = 0 },
    { .name = "pmi_add_guest_policy", .default_result = 0 },
    { .name = "pmi_del_guest_policy_by_name", .default_result = 0 },
    /* Variables and keys (host_vars.cpp). */
    { .name = "database_tarn_add_variable", .default_result = 0 },
    { .name = "database_tarn_del_variable", .default_result = 0 },
    { .name = "event_send_res_event", .default_result = 0 },
};

host_journal journal;
/* Scripted results by function; the lock also keeps a call's journal
 * line and its result together. */
pthread_mutex_t daemon_lock = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, std::deque<long>> results;

const daemon_fn_t *find_fn(const char *name)
{
    for (const daemon_fn_t &f : daemon_fns)
        if (strcmp(f.name, name) == 0)
            return &f;
    return NULL;
}

/* fn's next scripted result, else its default; under daemon_lock. */
long pop_result_locked(const daemon_fn_t *f, const char *fn)
{
    long r = f != NULL ? f->default_result : 0;
    auto q = results.find(fn);
    if (q != results.end() && !q->second.empty()) {
        r = q->second.front();
        q->second.pop_front();
    }
    return r;
}

} // namespace

std::string host_arg_tarn(const tarn_t *t)
{
    return t != NULL && t->namep != NULL ? t->namep : "NULL";
}

std::string host_arg_num(long long v)
{
    return std::to_string(v);
}

long host_daemon_called(const char *fn, const std::vector<std::string> &args)
{
    const daemon_fn_t *f = find_fn(fn);
    std::string line = fn;
    for (const std::string &a : args)
        line += " " + a;
    pthread_mutex_lock(&daemon_lock);
    journal.push(line);
    long r = pop_result_locked(f, fn);
    pthread_mutex_unlock(&daemon_lock);
    return r;
}

long host_daemon_answer_of(const char *fn)
{
    pthread_mutex_lock(&daemon_lock);
    long r = pop_result_locked(find_fn(fn), fn);
    pthread_mutex_unlock(&daemon_lock);
    return r;
}

void host_daemon_fini(void)
{
    journal.clear();
    pthread_mutex_lock(&daemon_lock);
    results.clear();
    pthread_mutex_unlock(&daemon_lock);
}

extern "C" {

int dshost_daemon_answer(const char *fn, long result)
{
    if (fn == NULL || find_fn(fn) == NULL)
        return -1;
    pthread_mutex_lock(&daemon_lock);
    results[fn].push_back(result);
    pthread_mutex_unlock(&daemon_lock);
    return 0;
}

int dshost_daemon_unanswered(char *fn, size_t n)
{
    int left = 0;
    pthread_mutex_lock(&daemon_lock);
    for (const auto &q : results)
        if (!q.second.empty()) {
            if (left == 0 && fn != NULL && n > 0)
                snprintf(fn, n, "%s", q.first.c_str());
            left += (int)q.second.size();
        }
    pthread_mutex_unlock(&daemon_lock);
    return left;
}

char *dshost_daemon_take(int wait_ms)
{
    return journal.take(wait_ms);
}

/* ---- the stand-ins ---- */

void seq_update_vars(tarn_t *tarnp, int flag, int one)
{
    host_daemon_called("seq_update_vars", {host_arg_tarn(tarnp), host_arg_num(flag), host_arg_num(one)});
}

int pid_deactivated(tarn_t *tarnp, int cpuid)
{
    return (int)host_daemon_called("pid_deactivated", {host_arg_tarn(tarnp), host_arg_num(cpuid)});
}

} /* extern "C" */
