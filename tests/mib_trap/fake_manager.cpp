/*
 * Stands in for the manager's queries, its trap senders and the agent library's alarm and log
 * calls, so that the poller can be driven from an in-memory model. Queries build their replies
 * from the global model in fake, while traps, alarms and log lines are appended to global vectors
 * as they arrive. Each query is recorded too, before its outcome is decided. Nothing here empties
 * those vectors or resets the model, so state carries over from one test to the next unless the
 * test clears it.
 */
#include "fake_manager.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

fake_manager fake;
std::vector<std::string> fake_queries;
std::vector<std::string> fake_traps;
std::vector<fake_alarm_call> fake_alarms;
// Handed back for every registration, so handles are not unique. Setting it to 0 makes
// registration report failure.
unsigned int fake_alarm_result = 1;
std::vector<std::string> fake_log;

namespace {

// dst must be an array of at least TARN_TEXT_SIZE bytes, since the size is not passed in. Longer
// text is cut and still terminated.
void set_text(char *dst, const std::string &s)
{
    snprintf(dst, TARN_TEXT_SIZE, "%s", s.c_str());
}

// Entries must match the whole "kind:domain" key. With "vnet:a" listed, the vnet query for domain
// a fails while its vdisk query still answers.
bool query_fails(const char *kind, const char *domain)
{
    std::string key = std::string(kind) + ":" + domain;
    return std::find(fake.failing_queries.begin(), fake.failing_queries.end(), key) !=
           fake.failing_queries.end();
}

/* Per-domain query over one vector member of the model. As the real
 * queries do: -1 when the domain has none of the kind or the query fails;
 * the domain name as the reply gives it; index words set to junk, which
 * the poller must never copy. */
template <typename T>
int domain_query(const char *kind, const char *user, const char *domain, int *count, T ***list,
                 std::vector<T> fake_domain::*member)
{
    *count = 0;
    *list = NULL;
    // Recorded ahead of the failure checks, so a query that returns -1 still shows up in
    // fake_queries.
    fake_queries.push_back(std::string(kind) + " " + user + " " + domain);
    if (fake.list_fails || query_fails(kind, domain))
        return -1;
    // The first domain with the name settles the answer; a later duplicate is never looked at.
    for (const fake_domain &d : fake.domains) {
        if (d.name != domain)
            continue;
        const std::vector<T> &v = d.*member;
        if (v.empty())
            return -1;
        // The pointer array and each record are separate C heap blocks, and no pointer to them is
        // kept here, so releasing them falls to the caller.
        T **out = (T **)calloc(v.size(), sizeof(T *));
        for (size_t i = 0; i < v.size(); i++) {
            out[i] = (T *)malloc(sizeof(T));
            *out[i] = v[i];
            out[i]->index = 77;
            if (out[i]->tarn_name[0] == '\0') /* a model record may name another domain */
                set_text(out[i]->tarn_name, d.name);
        }
        *count = (int)v.size();
        *list = out;
        return 0;
    }
    return -1;
}

// Zeroed first, so fields not set below read as 0 or empty text. The uuid is derived from the
// name: domain "a" gets "uuid-of-a".
tarninfo_t *domain_record(const fake_domain &d, uint64_t index)
{
    tarninfo_t *r = (tarninfo_t *)calloc(1, sizeof(tarninfo_t));
    r->index = index;
    set_text(r->name, d.name);
    r->state = d.state;
    r->num_vcpu = d.num_vcpu;
    r->mem_size = d.mem_size;
    r->mem_unit = d.mem_unit;
    set_text(r->uuid, "uuid-of-" + d.name);
    return r;
}

// Joins the fields with single spaces, the form tests compare against: a state change from 1 to 2
// on domain "a" with index 3 becomes "state 3 a 1 2".
std::string format_trap(const char *kind, int64_t index, const char *name, std::vector<std::string> more)
{
    std::string s = std::string(kind) + " " + std::to_string(index) + " " + name;
    for (const std::string &m : more)
        s += " " + m;
    return s;
}

} // namespace

/* ---- Manager queries ---- */

int get_all_tarninfo(const char *snmp_user, int *count, tarninfo_t ***list)
{
    *count = 0;
    *list = NULL;
    fake_queries.push_back(std::string("all ") + snmp_user + " -");
    if (fake.list_fails || fake.details_fail)
        return -1;
    // An empty model can answer either way: success with a count of 0 and a NULL list, or -1. The
    // names query has no such switch and fails when it has no names.
    if (fake.domains.empty())
        return fake.empty_list_ok ? 0 : -1;
    tarninfo_t **out = (tarninfo_t **)calloc(fake.domains.size(), sizeof(tarninfo_t *));
    // The index is the position counted from 1, so removing the first of three domains moves the
    // others from 2 and 3 to 1 and 2.
    for (size_t i = 0; i < fake.domains.size(); i++)
        out[i] = domain_record(fake.domains[i], i + 1);
    *count = (int)fake.domains.size();
    *list = out;
    return 0;
}

int get_tarn_names(const char *snmp_user, int *count, tarninfo_t ***list)
{
    *count = 0;
    *list = NULL;
    fake_queries.push_back(std::string("names ") + snmp_user + " -");
    if (fake.list_fails || fake.names_fail)
        return -1;
    std::vector<std::string> names;
    // The override lets the name list disagree with the domains in the model, for instance by
    // naming one that the full query does not return.
    if (fake.names_override)
        names = fake.names;
    else
        for (const fake_domain &d : fake.domains)
            names.push_back(d.name);
    if (names.empty())
        return -1;
    tarninfo_t **out = (tarninfo_t **)calloc(names.size(), sizeof(tarninfo_t *));
    for (size_t i = 0; i < names.size(); i++) {
        // Only the name is filled in; index, state and the sizes stay 0.
        out[i] = (tarninfo_t *)calloc(1, sizeof(tarninfo_t));
        set_text(out[i]->name, names[i]);
    }
    *count = (int)names.size();
    *list = out;
    return 0;
}

int get_vds(const char *u, const char *d, int *c, vds_info_t ***l)
{
    return domain_query("vds", u, d, c, l, &fake_domain::vds);
}
int get_vdisk(const char *u, const char *d, int *c, vdisk_info_t ***l)
{
    return domain_query("vdisk", u, d, c, l, &fake_domain::vdisk);
}
int get_vsw(const char *u, const char *d, int *c, vsw_info_t ***l)
{
    return domain_query("vsw", u, d, c, l, &fake_domain::vsw);
}
int get_vnet(const char *u, const char *d, int *c, vnet_info_t ***l)
{
    return domain_query("vnet", u, d, c, l, &fake_domain::vnet);
}
int get_vcc(const char *u, const char *d, int *c, vcc_info_t ***l)
{
    return domain_query("vcc", u, d, c, l, &fake_domain::vcc);
}
int get_vcons(const char *u, const char *d, int *c, vcons_info_t ***l)
{
    return domain_query("vcons", u, d, c, l, &fake_domain::vcons);
}

/* ---- Senders ---- */

void send_tarn_create_trap(int64_t i, const char *n)
{
    fake_traps.push_back(format_trap("create", i, n, {}));
}
void send_tarn_destroy_trap(int64_t i, const char *n)
{
    fake_traps.push_back(format_trap("destroy", i, n, {}));
}
void send_state_change_trap(int64_t i, const char *n, int32_t p, int32_t c)
{
    fake_traps.push_back(format_trap("state", i, n, {std::to_string(p), std::to_string(c)}));
}
void send_vcpu_change_trap(int64_t i, const char *n, int32_t p, int32_t c)
{
    fake_traps.push_back(format_trap("vcpu", i, n, {std::to_string(p), std::to_string(c)}));
}
// Arguments come as previous and current size, then previous and current unit, and are recorded in
// that order.
void send_vmem_change_trap(int64_t i, const char *n, int32_t ps, int32_t cs, int32_t pu, int32_t cu)
{
    fake_traps.push_back(format_trap("vmem", i, n, {std::to_string(ps), std::to_string(cs),
                                                     std::to_string(pu), std::to_string(cu)}));
}
// The kind gives both the function name and the first word of the record: RES_SENDER(vds) defines
// send_vds_change_trap, which records "vds 1 a r 2" for index 1, domain "a", resource "r" and flag
// 2.
#define RES_SENDER(kind) \
    void send_##kind##_change_trap(int64_t i, const char *n, const char *r, int32_t f) \
    { \
        fake_traps.push_back(format_trap(#kind, i, n, {r, std::to_string(f)})); \
    }
RES_SENDER(vds)
RES_SENDER(vdisk)
RES_SENDER(vsw)
RES_SENDER(vnet)
RES_SENDER(vcc)
RES_SENDER(vcons)
#undef RES_SENDER

/* The poller pins its user's replies for a cycle; the model keeps none. */
void tgr_kept_hold(const char *) {}
void tgr_kept_release(const char *) {}

/* ---- Agent library ---- */

unsigned int snmp_alarm_register(unsigned int when, unsigned int flags, SNMPAlarmCallback *cb,
                                 void *clientarg)
{
    // The callback is only stored, never run; a test has to call it with the saved clientarg. The
    // call is recorded even when the result is 0.
    fake_alarms.push_back({when, flags, cb, clientarg});
    return fake_alarm_result;
}

// The numeric priority leads the line, so a LOG_ERR message starts with "3 ". Text beyond 1023
// characters is cut, and a newline in the format is kept.
int snmp_log(int priority, const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    fake_log.push_back(std::to_string(priority) + " " + buf);
    return 0;
}

/* ---- Record builders ---- */

vds_info_t make_vds(const std::string &service, int64_t avail, int64_t used)
{
    // Zeroing leaves tarn_name empty, which is what lets domain_query fill in the owning domain's
    // name. The other builders rely on the same.
    vds_info_t r = {};
    set_text(r.service_name, service);
    r.num_avail_volumes = avail;
    r.num_used_volumes = used;
    return r;
}

vdisk_info_t make_vdisk(const std::string &name, const std::string &service, const std::string &vol,
                        int64_t timeout, const std::string &id)
{
    vdisk_info_t r = {};
    set_text(r.vdisk_name, name);
    set_text(r.service_name, service);
    set_text(r.vol_name, vol);
    r.timeout = timeout;
    set_text(r.id, id);
    r.vdsdev_index = 5;
    return r;
}

// Everything but the service name is fixed, so a test that needs a difference in another field
// changes it on the returned copy.
vsw_info_t make_vsw(const std::string &service)
{
    vsw_info_t r = {};
    set_text(r.service_name, service);
    set_text(r.mac_addr, "00:14:4f:fb:90:01");
    set_text(r.dev_path, "net0");
    set_text(r.default_vlan_id, "1");
    set_text(r.pvid, "1");
    r.mtu = 1500;
    set_text(r.id, "0");
    return r;
}

vnet_info_t make_vnet(const std::string &name, const std::string &service)
{
    vnet_info_t r = {};
    set_text(r.vnet_name, name);
    set_text(r.mac_addr, "00:14:4f:f8:00:10");
    set_text(r.pvid, "1");
    r.mtu = 1500;
    set_text(r.id, "0");
    set_text(r.service_name, service);
    r.vsw_index = 3;
    return r;
}

vcc_info_t make_vcc(const std::string &service, int32_t min_port, int32_t max_port)
{
    vcc_info_t r = {};
    set_text(r.service_name, service);
    r.min_port = min_port;
    r.max_port = max_port;
    return r;
}

vcons_info_t make_vcons(const std::string &group, int32_t port, const std::string &service)
{
    vcons_info_t r = {};
    set_text(r.group, group);
    r.port = port;
    set_text(r.service_name, service);
    set_text(r.enable_log, "on");
    return r;
}
