/*
 * Loading a plug-in and checking what it offers before any service of it
 * is attached to a channel.
 */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_internal.h"
#include "util.h"

// Accepted plug-ins in load order, which is also the search order of dshost_find_routine. Guarded
// by host_lock.
static std::vector<dshost_plugin_t *> plugins;

/* An id no plug-in serves: ops() must refuse it. */
static const char *const UNKNOWN_SVC = "dshost-no-such-service";

static int fail(char *err, int errlen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Returns -1 in every case, so a check can report and leave in one statement. The text is dropped
// when err is NULL or errlen is not positive, and cut to fit otherwise.
static int fail(char *err, int errlen, const char *fmt, ...)
{
    if (err != NULL && errlen > 0) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(err, (size_t)errlen, fmt, ap);
        va_end(ap);
    }
    return -1;
}

// Also gets records that check_info rejected, so it takes NULL arrays and NULL entries as they
// come. The counts are read from si throughout, which is why si itself is freed last.
extern "C" void dshost_free_info(svc_info_t *si)
{
    if (si == NULL)
        return;
    for (int i = 0; si->chan_names != NULL && i < si->num_chans; i++)
        free(si->chan_names[i]);
    free(si->chan_names);
    for (int i = 0; si->svcs != NULL && i < si->num_svcs; i++)
        free(si->svcs[i]);
    if (si->libds_svcs != NULL) {
        for (int i = 0; i < si->num_svcs; i++) {
            libds_info_t *l = si->libds_svcs[i];
            if (l == NULL)
                continue;
            if (l->cap != NULL) {
                // The cast only removes const from the id; the capability record owns that string.
                free((void *)l->cap->svc_id);
                free(l->cap->vers);
                free(l->cap);
            }
            free(l->ds_ops);
            free(l);
        }
        free(si->libds_svcs);
    }
    free(si->svcs);
    free(si->props);
    free(si->versions);
    free(si);
}

/* The registration record must be complete and consistent in itself. */
static int check_info(const char *path, const svc_info_t *si, char *err, int errlen)
{
    // The version comes first because it says how the rest of the record is laid out.
    if (si->svcs_ver.major_number != 1 || si->svcs_ver.minor_number != 0)
        return fail(err, errlen, "plug-in \"%s\": registration record version %u.%u, expected 1.0",
                    path, si->svcs_ver.major_number, si->svcs_ver.minor_number);
    if (si->num_chans < 1 || si->chan_names == NULL)
        return fail(err, errlen, "plug-in \"%s\": registration names no channel", path);
    for (int i = 0; i < si->num_chans; i++) {
        // Stays false for a NULL name, which is then reported as unknown without being passed to
        // host_kind_of.
        bool known = false;
        if (si->chan_names[i] != NULL)
            host_kind_of(si->chan_names[i], &known);
        if (!known)
            return fail(err, errlen, "plug-in \"%s\": unknown channel \"%s\"", path,
                        si->chan_names[i] != NULL ? si->chan_names[i] : "(null)");
    }
    // props is indexed in step with svcs, so both arrays have to be there before the loop reads
    // them.
    if (si->num_svcs < 1 || si->svcs == NULL || si->props == NULL)
        return fail(err, errlen, "plug-in \"%s\": registration names no service", path);
    for (int i = 0; i < si->num_svcs; i++) {
        if (si->svcs[i] == NULL || si->svcs[i][0] == '\0')
            return fail(err, errlen, "plug-in \"%s\": service %d has no id", path, i);
        if (si->props[i] != 0 && si->props[i] != 1)
            return fail(err, errlen, "plug-in \"%s\": service \"%s\" has props %d, expected 0 or 1",
                        path, si->svcs[i], si->props[i]);
    }
    if (si->num_vers < 1 || si->versions == NULL)
        return fail(err, errlen, "plug-in \"%s\": registration lists no version", path);
    // Each entry must be strictly lower than the one before it. 2.0, 1.1, 1.0 passes; 1.0, 1.1
    // fails because the majors match and 0 <= 1; a repeated 1.1 fails too. A single version has no
    // pair to compare.
    for (int i = 1; i < si->num_vers; i++) {
        const prot_version_t &a = si->versions[i - 1], &b = si->versions[i];
        if (a.major_number < b.major_number ||
            (a.major_number == b.major_number && a.minor_number <= b.minor_number))
            return fail(err, errlen, "plug-in \"%s\": versions are not listed newest first", path);
    }
    // The library records are optional, but once the array exists every service needs one at its
    // own index.
    if (si->libds_svcs != NULL) {
        for (int i = 0; i < si->num_svcs; i++) {
            const libds_info_t *l = si->libds_svcs[i];
            if (l == NULL || l->cap == NULL || l->ds_ops == NULL)
                return fail(err, errlen, "plug-in \"%s\": service \"%s\" has no library capability record",
                            path, si->svcs[i]);
            if (l->ds_type != DS_CLIENT || l->cap->svc_id == NULL ||
                strcmp(l->cap->svc_id, si->svcs[i]) != 0 || l->cap->nvers < 1 ||
                l->cap->vers == NULL)
                return fail(err, errlen, "plug-in \"%s\": library capability record %d does not describe service \"%s\"",
                            path, i, si->svcs[i]);
            // The handlers are compared by address, so the plug-in must have been bound to the
            // host's own dslib functions. cb_arg is compared as text and may be a separate copy of
            // the service id.
            if (l->ds_ops->ds_reg_cb != dslib_register_handler ||
                l->ds_ops->ds_unreg_cb != dslib_unregister_handler ||
                l->ds_ops->ds_data_cb != dslib_data_handler ||
                l->ds_ops->cb_arg == NULL ||
                strcmp((const char *)l->ds_ops->cb_arg, si->svcs[i]) != 0)
                return fail(err, errlen, "plug-in \"%s\": library callbacks of service \"%s\" are not the daemon's",
                            path, si->svcs[i]);
        }
    }
    return 0;
}

/* info() must build a new record on every call. */
static int check_fresh(const char *path, const svc_info_t *a, const svc_info_t *b,
                       char *err, int errlen)
{
    // check_info has already passed a, so its four main arrays are not NULL and equal pointers
    // mean real sharing. libds_svcs may be NULL in both records, hence the extra test.
    if (b == NULL || a == b || a->svcs == b->svcs || a->chan_names == b->chan_names ||
        a->versions == b->versions || a->props == b->props ||
        (a->libds_svcs != NULL && a->libds_svcs == b->libds_svcs))
        return fail(err, errlen, "plug-in \"%s\": info() does not return a new record on each call", path);
    // Only the counts are compared, not the names or versions themselves.
    if (a->num_svcs != b->num_svcs || a->num_chans != b->num_chans || a->num_vers != b->num_vers)
        return fail(err, errlen, "plug-in \"%s\": info() returns different registrations", path);
    return 0;
}

extern "C" {

void *dshost_lookup_symbol(void *handle, const char *name)
{
    // Clears any older error, so that a dlerror() after this call speaks of this lookup alone.
    dlerror();
    return dlsym(handle, name);
}

dshost_plugin_t *dshost_load_plugin(const char *path, char *err, int errlen)
{
    // RTLD_NOW makes an unresolved symbol fail here rather than at the first call into the
    // plug-in. RTLD_LOCAL keeps its names apart from those of other plug-ins, which all export the
    // same "info" and "ops".
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (h == NULL) {
        fail(err, errlen, "cannot load plug-in \"%s\": %s", path, dlerror());
        return NULL;
    }
    const uint32_t *ver = (const uint32_t *)dlsym(h, "_lib_version");
    ds_info_fn_t info_fn = (ds_info_fn_t)dlsym(h, "info");
    ds_ops_fn_t ops_fn = (ds_ops_fn_t)dlsym(h, "ops");
    // Names the first missing export in this fixed order, so one message is given even if several
    // are absent.
    const char *missing = ver == NULL ? "_lib_version" : info_fn == NULL ? "info"
                          : ops_fn == NULL ? "ops" : NULL;
    if (missing != NULL) {
        fail(err, errlen, "plug-in \"%s\" does not export \"%s\"", path, missing);
        dlclose(h);
        return NULL;
    }
    // Checked before info() is called, as the layout of what it returns depends on the interface
    // version.
    if (*ver != DS_LIB_VERSION) {
        fail(err, errlen, "plug-in \"%s\" has interface version %u, expected %u", path,
             *ver, (unsigned)DS_LIB_VERSION);
        dlclose(h);
        return NULL;
    }

    dshost_plugin_t *p = new dshost_plugin_t();
    p->path = path;
    p->handle = h;
    p->info = info_fn();
    int rc = 0;
    // A NULL record is not a failure: all checks are skipped and the plug-in is kept with an empty
    // ops list.
    if (p->info != NULL) {
        rc = check_info(path, p->info, err, errlen);
        if (rc == 0) {
            svc_info_t *again = info_fn();
            rc = check_fresh(path, p->info, again, err, errlen);
            // If info() gave the same pointer twice, the record is freed once, through p->info in
            // the failure path below.
            if (again != p->info)
                dshost_free_info(again);
        }
        // Tables are pushed in service order, so ops[i] belongs to svcs[i]; dshost_plugin_ops
        // relies on that. The first failure ends the loop through rc.
        for (int i = 0; rc == 0 && i < p->info->num_svcs; i++) {
            svc_ops_t *o = ops_fn(p->info->svcs[i]);
            if (o == NULL)
                rc = fail(err, errlen, "plug-in \"%s\": ops(\"%s\") gives no handler table for a service it registers",
                          path, p->info->svcs[i]);
            p->ops.push_back(o);
        }
        if (rc == 0 && ops_fn(UNKNOWN_SVC) != NULL)
            rc = fail(err, errlen, "plug-in \"%s\": ops() gives a handler table for the unknown service \"%s\"",
                      path, UNKNOWN_SVC);
    }
    // The plug-in is not yet listed or attached to a channel, so dropping it here needs no lock
    // and leaves nothing pointing at it.
    if (rc != 0) {
        dshost_free_info(p->info);
        dlclose(h);
        delete p;
        return NULL;
    }
    // Only the list change is under the lock; attaching runs after it is released, when
    // dshost_find_routine can already see the plug-in.
    pthread_mutex_lock(&host_lock);
    plugins.push_back(p);
    pthread_mutex_unlock(&host_lock);
    host_chans_attach_plugin(p);
    return p;
}

void *dshost_find_routine(const char *name)
{
    pthread_mutex_lock(&host_lock);
    // Searching a copy keeps host_lock from being held during the symbol lookups. When several
    // plug-ins export the name, the one loaded first wins.
    std::vector<dshost_plugin_t *> ps = plugins;
    pthread_mutex_unlock(&host_lock);
    for (dshost_plugin_t *p : ps) {
        void *f = dshost_lookup_symbol(p->handle, name);
        if (f != NULL)
            return f;
    }
    return NULL;
}

const svc_info_t *dshost_plugin_info(const dshost_plugin_t *p)
{
    return p != NULL ? p->info : NULL;
}

// An index outside the registered services gives NULL, as does any index for a plug-in whose
// info() returned NULL.
svc_ops_t *dshost_plugin_ops(const dshost_plugin_t *p, int i)
{
    return (p != NULL && i >= 0 && (size_t)i < p->ops.size()) ? p->ops[i] : NULL;
}

void *dshost_plugin_handle(const dshost_plugin_t *p)
{
    return p != NULL ? p->handle : NULL;
}

} /* extern "C" */

void host_plugins_fini(void)
{
    pthread_mutex_lock(&host_lock);
    std::vector<dshost_plugin_t *> ps;
    // Emptying the list under the lock means later searches find no plug-in, while the records are
    // freed outside it. Plug-in pointers handed out earlier must not be used after this.
    ps.swap(plugins);
    pthread_mutex_unlock(&host_lock);
    for (dshost_plugin_t *p : ps) {
        dshost_free_info(p->info);
        /* Keep the code mapped: under the sanitizers a leak report may
         * still need its symbols, and the process ends soon after. */
        delete p;
    }
}
