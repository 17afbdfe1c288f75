/*
 * The daemon's copy of every domain's boot variables and keystore
 * entries, kept per domain and not journalled (scripts see them with
 * tarn-vars and tarn-keys), and the journalled stand-ins of the
 * configuration database's variable records and of resource events.
 */
#include "host_vars.h"

#include <pthread.h>

#include "host_internal.h"
#include "tgrd_vars.h"

namespace {

// Keeps two sets of name and value pairs per domain, one for each host_var_kind, behind a single
// lock. The variable and key functions only pick the kind and pass on to store_add, store_get or
// store_del, and host_vars_set writes by the same path. The database and event functions at the
// end leave these stores alone and just journal their arguments.
typedef std::map<std::string, std::string> store_t;

pthread_mutex_t vars_lock = PTHREAD_MUTEX_INITIALIZER;
// Indexed by host_var_kind. The domain pointer serves purely as a key and is not followed.
std::map<const tarn_t *, store_t> stores[2];

/* 0 when name held value already. */
int store_add(host_var_kind kind, const tarn_t *t, const char *name, const char *value)
{
    // A missing name or value stores nothing and returns 0, just like an unchanged value.
    if (name == NULL || value == NULL)
        return 0;
    pthread_mutex_lock(&vars_lock);
    store_t &s = stores[kind][t];
    auto it = s.find(name);
    // On an empty store, setting a to 1 returns 1, repeating it returns 0, and setting a to 2
    // returns 1. An unchanged value is not rewritten, which keeps pointers from store_get good.
    bool same = it != s.end() && it->second == value;
    if (!same)
        s[name] = value;
    pthread_mutex_unlock(&vars_lock);
    return same ? 0 : 1;
}

/* The stored value stays where it is until the name changes again. */
const char *store_get(host_var_kind kind, const tarn_t *t, const char *name)
{
    if (name == NULL)
        return NULL;
    pthread_mutex_lock(&vars_lock);
    store_t &s = stores[kind][t];
    auto it = s.find(name);
    // This points into the map's own string. Map nodes do not move, so adding other names leaves
    // it valid; deleting this name or host_vars_fini ends it.
    const char *v = it != s.end() ? it->second.c_str() : NULL;
    pthread_mutex_unlock(&vars_lock);
    return v;
}

void store_del(host_var_kind kind, const tarn_t *t, const char *name)
{
    if (name == NULL)
        return;
    pthread_mutex_lock(&vars_lock);
    stores[kind][t].erase(name);
    pthread_mutex_unlock(&vars_lock);
}

// Addresses differ between runs, so the journal records only whether a pointer was given.
std::string arg_ptr(const void *p)
{
    return p == NULL ? "0" : "ARG";
}

} // namespace

void host_vars_set(host_var_kind kind, const tarn_t *t, const std::string &name,
                   const std::string &value)
{
    store_add(kind, t, name.c_str(), value.c_str());
}

std::map<std::string, std::string> host_vars_of(host_var_kind kind, const tarn_t *t)
{
    pthread_mutex_lock(&vars_lock);
    // Copied under the lock so the caller can walk the result without it. A domain with nothing
    // stored gives an empty map.
    store_t s = stores[kind][t];
    pthread_mutex_unlock(&vars_lock);
    return s;
}

void host_vars_fini(void)
{
    pthread_mutex_lock(&vars_lock);
    stores[HOST_VARIABLES].clear();
    stores[HOST_KEYS].clear();
    pthread_mutex_unlock(&vars_lock);
}

extern "C" {

int add_tarn_variable(tarn_t *tarnp, const char *name, const char *value)
{
    return store_add(HOST_VARIABLES, tarnp, name, value);
}

const char *get_tarn_variable(tarn_t *tarnp, const char *name)
{
    return store_get(HOST_VARIABLES, tarnp, name);
}

void del_tarn_variable(tarn_t *tarnp, const char *name)
{
    store_del(HOST_VARIABLES, tarnp, name);
}

int add_tarn_key(tarn_t *tarnp, const char *name, const char *value)
{
    return store_add(HOST_KEYS, tarnp, name, value);
}

const char *get_tarn_key(tarn_t *tarnp, const char *name)
{
    return store_get(HOST_KEYS, tarnp, name);
}

void del_tarn_key(tarn_t *tarnp, const char *name)
{
    store_del(HOST_KEYS, tarnp, name);
}

void database_tarn_add_variable(tarn_t *tarnp, const char *name, const char *value)
{
    host_daemon_called("database_tarn_add_variable",
                       {host_arg_tarn(tarnp), host_arg_text(name), host_arg_text(value)});
}

void database_tarn_del_variable(tarn_t *tarnp, const char *name)
{
    host_daemon_called("database_tarn_del_variable", {host_arg_tarn(tarnp), host_arg_text(name)});
}

void event_send_res_event(const char *event, tarn_t *tarnp, void *rsrc, void *old, int flag)
{
    // An event with a resource but no old one is journalled with ARG, then 0, before the flag.
    host_daemon_called("event_send_res_event", {host_arg_text(event), host_arg_tarn(tarnp),
                                                arg_ptr(rsrc), arg_ptr(old), host_arg_num(flag)});
}

} /* extern "C" */
