/*
 * The members of the daemon's records that scripts set and check, by
 * name: "DOMAIN.FIELD" for a domain, "brix.FIELD", "pri.FIELD" and
 * "option.FIELD" for the daemon's own records. A later plug-in's member
 * is one row here.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "host_internal.h"
#include "host_pm.h"

namespace {

// Values cross this table as long long, whatever the member's own type, so each setter narrows or
// tests v itself. The members are plain function pointers, which is why the rows can only use
// lambdas that capture nothing. with_field holds host_lock while its callback calls them.
typedef struct tarn_field {
    const char *name;
    long long (*get)(const tarn_t *t);
    void (*set)(tarn_t *t, long long v);
} tarn_field_t;

/* A bit of mem_dr_state.flag, which the plug-in reads and writes
 * atomically from several threads. */
template <unsigned int BIT> long long mem_dr_flag_get(const tarn_t *t)
{
    // The comparison turns the bit into 0 or 1, so a script sees the same value wherever the bit
    // sits in the word.
    return (__atomic_load_n(&t->mem_dr_state.flag, __ATOMIC_SEQ_CST) & BIT) != 0;
}

// A non-zero v sets BIT and zero clears it. The single atomic operation leaves the other bits as
// they are; a separate load and store could lose a bit another thread changes in between.
template <unsigned int BIT> void mem_dr_flag_set(tarn_t *t, long long v)
{
    if (v != 0)
        __atomic_fetch_or(&t->mem_dr_state.flag, BIT, __ATOMIC_SEQ_CST);
    else
        __atomic_fetch_and(&t->mem_dr_state.flag, ~BIT, __ATOMIC_SEQ_CST);
}

// Each name is what follows the first dot of a path, so it may hold dots itself. On and off
// members store v != 0, so writing 4 turns them on just as 1 does. Rows that use __atomic calls
// must keep them, because host_lock alone does not order them against threads that access the
// member without it. The pcie_is_root_domain row takes dio_lock while host_lock is held, so code
// holding dio_lock must not then wait for host_lock.
const tarn_field_t tarn_fields[] = {
    { .name = "state",
      .get = [](const tarn_t *t) -> long long { return t->state; },
      .set = [](tarn_t *t, long long v) { t->state = (tarn_state_t)v; } },
    { .name = "flag.md_notify",
      .get = [](const tarn_t *t) -> long long { return t->flag.md_notify; },
      .set = [](tarn_t *t, long long v) { t->flag.md_notify = v != 0; } },
    { .name = "flag.pri_waiting",
      .get = [](const tarn_t *t) -> long long { return t->flag.pri_waiting; },
      .set = [](tarn_t *t, long long v) { t->flag.pri_waiting = v != 0; } },
    { .name = "flag.iov_disable_async_refresh",
      .get = [](const tarn_t *t) -> long long { return t->flag.iov_disable_async_refresh; },
      .set = [](tarn_t *t, long long v) { t->flag.iov_disable_async_refresh = v != 0; } },
    { .name = "mem_dr_state.flag.inprog",
      .get = mem_dr_flag_get<MEM_DR_FLAG_INPROG>, .set = mem_dr_flag_set<MEM_DR_FLAG_INPROG> },
    { .name = "mem_dr_state.flag.cancel",
      .get = mem_dr_flag_get<MEM_DR_FLAG_CANCEL>, .set = mem_dr_flag_set<MEM_DR_FLAG_CANCEL> },
    { .name = "mem_dr_state.size",
      .get = [](const tarn_t *t) -> long long { return (long long)t->mem_dr_state.size; },
      .set = [](tarn_t *t, long long v) { t->mem_dr_state.size = (uint64_t)v; } },
    { .name = "mem_dr_state.progress",
      .get = [](const tarn_t *t) -> long long { return t->mem_dr_state.progress; },
      .set = [](tarn_t *t, long long v) { t->mem_dr_state.progress = (int)v; } },
    { .name = "mem_dr_state.status",
      .get = [](const tarn_t *t) -> long long { return t->mem_dr_state.status; },
      .set = [](tarn_t *t, long long v) { t->mem_dr_state.status = (int)v; } },
    /* 1 while a removal's record is set; only 0 can be set (the record is
     * the plug-in's). */
    { .name = "mem_dr_state.statp",
      .get = [](const tarn_t *t) -> long long { return t->mem_dr_state.statp != NULL; },
      .set = [](tarn_t *t, long long v) { if (v == 0) t->mem_dr_state.statp = NULL; } },
    { .name = "flag.gen_new_md",
      .get = [](const tarn_t *t) -> long long { return t->flag.gen_new_md; },
      .set = [](tarn_t *t, long long v) { t->flag.gen_new_md = v != 0; } },
    { .name = "num_bound_iodevs",
      .get = [](const tarn_t *t) -> long long { return t->num_bound_iodevs; },
      .set = [](tarn_t *t, long long v) { t->num_bound_iodevs = (int)v; } },
    { .name = "iov_capab",
      .get = [](const tarn_t *t) -> long long { return __atomic_load_n(&t->iov_capab, __ATOMIC_SEQ_CST); },
      .set = [](tarn_t *t, long long v) { __atomic_store_n(&t->iov_capab, (iov_capab_t)v, __ATOMIC_SEQ_CST); } },
    { .name = "dsdio_done",
      .get = [](const tarn_t *t) -> long long { return __atomic_load_n(&t->dsdio_done, __ATOMIC_SEQ_CST); },
      .set = [](tarn_t *t, long long v) { __atomic_store_n(&t->dsdio_done, (int)v, __ATOMIC_SEQ_CST); } },
    /* the stand-in's answer for the domain (host_dio.cpp), default 0 */
    { .name = "pcie_is_root_domain",
      .get = [](const tarn_t *t) -> long long { return host_dio_root_domain(t); },
      .set = [](tarn_t *t, long long v) { host_dio_set_root_domain(t, v != 0); } },
    { .name = "suspend_async.status_code",
      .get = [](const tarn_t *t) -> long long { return t->suspend_async.status_code; },
      .set = [](tarn_t *t, long long v) { t->suspend_async.status_code = (int32_t)v; } },
};

// One int of a daemon-wide record, reached by pointer and not through functions. A member of
// another type does not fit here.
typedef struct global_field {
    const char *name;
    int *value;
} global_field_t;

// Here the name is the whole path, record prefix included, since no lookup of the record is
// needed.
const global_field_t global_fields[] = {
    { .name = "brix.spconfig_current", .value = &brix.spconfig_current },
    { .name = "brix.spconfig_degraded", .value = &brix.spconfig_degraded },
    { .name = "pri.bin_size", .value = &pri.bin_size },
    { .name = "pri.cwqs", .value = &pri.cwqs },
    { .name = "option.allow_pm", .value = &option.allow_pm },
    { .name = "brix.pcie_agentmd_enabled", .value = &brix.pcie_agentmd_enabled },
    { .name = "brix.iov_agentmd_enabled", .value = &brix.iov_agentmd_enabled },
    { .name = "brix.io_state_flag", .value = &brix.io_state_flag },
    { .name = "pm.applied_policy", .value = &host_pm_applied_policy },
};

/* Names a script may write for a domain state. */
typedef struct state_name {
    const char *name;
    tarn_state_t state;
} state_name_t;

// host_field_value tries these names without knowing the field, so they are accepted as the value
// of any field, not just of "state". The match is exact and case-sensitive.
const state_name_t state_names[] = {
    { .name = "INACTIVE", .state = TARN_STATE_INACTIVE },
    { .name = "BINDING", .state = TARN_STATE_BINDING },
    { .name = "UNBINDING", .state = TARN_STATE_UNBINDING },
    { .name = "BOUND", .state = TARN_STATE_BOUND },
    { .name = "STARTING", .state = TARN_STATE_STARTING },
    { .name = "STOPPING", .state = TARN_STATE_STOPPING },
    { .name = "SUSPENDING", .state = TARN_STATE_SUSPENDING },
    { .name = "RESUMING", .state = TARN_STATE_RESUMING },
    { .name = "SUSPENDED", .state = TARN_STATE_SUSPENDED },
    { .name = "ACTIVE", .state = TARN_STATE_ACTIVE },
};

/* The record and the row a path names; false with *why otherwise. */
bool resolve(const std::string &path, tarn_t **t, const tarn_field_t **tf,
             const global_field_t **gf, std::string *why)
{
    *t = NULL;
    *tf = NULL;
    *gf = NULL;
    // The daemon-wide rows come first, so they win over a domain of the same name. A path such as
    // "brix.other" matches no row here and goes on to be looked up as a domain called "brix".
    for (const global_field_t &g : global_fields)
        if (path == g.name) {
            *gf = &g;
            return true;
        }
    // Only the first dot separates: "ldg1.mem_dr_state.flag.cancel" gives the domain "ldg1" and
    // the field "mem_dr_state.flag.cancel".
    size_t dot = path.find('.');
    if (dot == std::string::npos) {
        *why = "\"" + path + "\" is not RECORD.FIELD";
        return false;
    }
    *t = dshost_find_tarn(path.substr(0, dot).c_str());
    if (*t == NULL) {
        *why = "no record \"" + path.substr(0, dot) + "\"";
        return false;
    }
    // The whole rest of the path must equal the name, so "flag" alone does not match
    // "flag.md_notify". If no row matches, *t stays set although the result is false, so the
    // outputs count only on true.
    for (const tarn_field_t &f : tarn_fields)
        if (path.compare(dot + 1, std::string::npos, f.name) == 0) {
            *tf = &f;
            return true;
        }
    *why = "a domain has no field \"" + path.substr(dot + 1) + "\"";
    return false;
}

} // namespace

bool host_field_value(const std::string &text, long long *v)
{
    for (const state_name_t &s : state_names)
        if (text == s.name) {
            *v = s.state;
            return true;
        }
    // Base 0 lets the prefix choose: "16" and "0x10" both give 16, while "010" gives 8. A number
    // too large for long long is clamped to its limit and still accepted.
    char *end = NULL;
    *v = strtoll(text.c_str(), &end, 0);
    // Text left over, as in "12x", fails because end stops at the x. Empty text needs its own
    // test, since end then already points at the terminator. *v is written even when the answer is
    // false.
    return !text.empty() && *end == '\0';
}

/* Runs use on the field path names, under the host lock. */
static bool with_field(const std::string &path, std::string *why,
                       const std::function<void(tarn_t *, const tarn_field_t *, const global_field_t *)> &use)
{
    tarn_t *t;
    const tarn_field_t *tf;
    const global_field_t *gf;
    // The path is resolved before host_lock is taken, so this return has nothing to unlock. Past
    // it, either gf is set, or both t and tf are; the callbacks rely on that when they test gf
    // alone.
    if (!resolve(path, &t, &tf, &gf, why))
        return false;
    pthread_mutex_lock(&host_lock);
    use(t, tf, gf);
    pthread_mutex_unlock(&host_lock);
    return true;
}

// True means the path was found and its setter ran, not that the value was kept: a non-zero value
// for mem_dr_state.statp changes nothing and still succeeds. Daemon-wide values are cut to int
// here, domain values in their own setters.
bool host_field_set(const std::string &path, long long v, std::string *why)
{
    return with_field(path, why, [v](tarn_t *t, const tarn_field_t *tf, const global_field_t *gf) {
        if (gf != NULL)
            *gf->value = (int)v;
        else
            tf->set(t, v);
    });
}

// *v is left untouched when the path does not resolve.
bool host_field_get(const std::string &path, long long *v, std::string *why)
{
    return with_field(path, why, [v](tarn_t *t, const tarn_field_t *tf, const global_field_t *gf) {
        *v = gf != NULL ? *gf->value : tf->get(t);
    });
}

// Returns 0 when the value was handed to the field and -1 otherwise, with the reason in err, cut
// to errlen. The text is split at its first "=", so "ldg1.state=BOUND" sets the field "state" of
// "ldg1".
extern "C" int dshost_set_record(const char *assignment, char *err, size_t errlen)
{
    std::string a = assignment != NULL ? assignment : "";
    size_t eq = a.find('=');
    long long v;
    // This reason stands when the "=" is missing or the value cannot be read; host_field_set
    // replaces it when the path is at fault. The value is read first, so a bad path with a bad
    // value gets this message.
    std::string why = "\"" + a + "\" is not RECORD.FIELD=VALUE";
    if (eq != std::string::npos && host_field_value(a.substr(eq + 1), &v) &&
        host_field_set(a.substr(0, eq), v, &why))
        return 0;
    if (err != NULL && errlen > 0)
        snprintf(err, errlen, "%s", why.c_str());
    return -1;
}
