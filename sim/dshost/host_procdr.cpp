/*
 * The daemon's side of CPU, crypto-unit and physical-domain
 * reconfiguration: the domains' virtual CPUs and their crypto units, the
 * heartbeat bracket, evacuation and blacklisting (journalled with their
 * resources, and writing a scripted text and ret into their response),
 * and the blacklist replay request.
 */
#include "host_procdr.h"

#include <pthread.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "host_internal.h"

namespace {

struct host_vcpu {
    vcpu_t vcpu;
    vcrypto_t mau;
};

struct response_answer {
    std::string text;
    int ret;
};

// These must equal the strings the two functions pass to respond, because that string is the key
// of the answer queue.
const char *const response_fns[] = { "evacuate_resources", "blacklist_resources" };

pthread_mutex_t procdr_lock = PTHREAD_MUTEX_INITIALIZER;
// Each host_vcpu has its own heap block, so the pointers vid_to_vcpu hands out, and vmau inside
// the struct, stay valid while the vector grows.
std::map<const tarn_t *, std::vector<std::unique_ptr<host_vcpu>>> vcpus;
std::map<std::string, std::deque<response_answer>> responses;

/* Entries as their three words each: type, id or base, size. */
std::string rsrcs_text(const dr_pdom_rsrc_t *rsrcs, int count)
{
    std::string s = "[";
    // A NULL array gives "[ ]" whatever count says.
    for (int i = 0; rsrcs != NULL && i < count; i++)
        s += " " + host_arg_num((long long)rsrcs[i].type) + " " +
             host_arg_num((long long)rsrcs[i]._d._mem.base) + " " +
             host_arg_num((long long)rsrcs[i]._d._mem.size);
    return s + " ]";
}

/* The scripted text and ret of fn's next call, written into resp. */
void respond(const char *fn, response_t *resp)
{
    pthread_mutex_lock(&procdr_lock);
    auto q = responses.find(fn);
    bool have = q != responses.end() && !q->second.empty();
    response_answer a;
    if (have) {
        a = q->second.front();
        q->second.pop_front();
    }
    pthread_mutex_unlock(&procdr_lock);
    // The answer is already popped here, so a call with a NULL resp still uses one up. With no
    // answer queued, resp keeps its text and ret.
    if (!have || resp == NULL)
        return;
    rputs_safe(resp, a.text.c_str(), a.text.size());
    resp->ret = a.ret;
}

} // namespace

void host_add_vcpu(tarn_t *t, uint64_t vid, bool has_mau, uint64_t mau_vid)
{
    std::unique_ptr<host_vcpu> v(new host_vcpu());
    v->vcpu.vid = vid;
    v->mau.vid = mau_vid;
    v->vcpu.vmau = has_mau ? &v->mau : NULL;
    pthread_mutex_lock(&procdr_lock);
    vcpus[t].push_back(std::move(v));
    pthread_mutex_unlock(&procdr_lock);
}

bool host_response_fn_known(const std::string &fn)
{
    for (const char *f : response_fns)
        if (fn == f)
            return true;
    return false;
}

void host_answer_response(const std::string &fn, const std::string &text, int ret)
{
    pthread_mutex_lock(&procdr_lock);
    responses[fn].push_back(response_answer{text, ret});
    pthread_mutex_unlock(&procdr_lock);
}

int host_responses_unanswered(std::string *fn)
{
    int left = 0;
    pthread_mutex_lock(&procdr_lock);
    // The map is ordered by name: two answers left for blacklist_resources and one for
    // evacuate_resources give 3 and "blacklist_resources". With none left, *fn is not written.
    for (const auto &q : responses)
        if (!q.second.empty()) {
            if (left == 0)
                *fn = q.first;
            left += (int)q.second.size();
        }
    pthread_mutex_unlock(&procdr_lock);
    return left;
}

void host_procdr_fini(void)
{
    pthread_mutex_lock(&procdr_lock);
    vcpus.clear();
    responses.clear();
    pthread_mutex_unlock(&procdr_lock);
}

extern "C" {

vcpu_t *vid_to_vcpu(tarn_t *tarnp, uint64_t vid)
{
    host_daemon_called("vid_to_vcpu", {host_arg_tarn(tarnp), host_arg_num((long long)vid)});
    vcpu_t *found = NULL;
    pthread_mutex_lock(&procdr_lock);
    // find, unlike [], adds no entry for a domain without CPUs. The loop does not stop at a match,
    // so of two CPUs with the same vid the one added last is returned.
    auto d = vcpus.find(tarnp);
    if (d != vcpus.end())
        for (const auto &v : d->second)
            if (v->vcpu.vid == vid)
                found = &v->vcpu;
    pthread_mutex_unlock(&procdr_lock);
    return found;
}

int dr_heartbeat_init(void)
{
    return (int)host_daemon_called("dr_heartbeat_init", {});
}

void dr_heartbeat_fini(void)
{
    host_daemon_called("dr_heartbeat_fini", {});
}

int evacuate_resources(int type, dr_pdom_rsrc_t *rsrcs, int count, int force, response_t *resp)
{
    long r = host_daemon_called("evacuate_resources",
                                {host_arg_num(type), rsrcs_text(rsrcs, count), host_arg_num(count),
                                 host_arg_num(force)});
    respond("evacuate_resources", resp);
    return (int)r;
}

int blacklist_resources(dr_pdom_rsrc_t *rsrcs, int count, response_t *resp)
{
    long r = host_daemon_called("blacklist_resources",
                                {rsrcs_text(rsrcs, count), host_arg_num(count)});
    respond("blacklist_resources", resp);
    return (int)r;
}

int send_blacklist_replay_request(void)
{
    return (int)host_daemon_called("send_blacklist_replay_request", {});
}

} /* extern "C" */
