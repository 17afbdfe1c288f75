#ifndef DS_DESC_H
#define DS_DESC_H
/*
 * A plug-in's registration as static data, and the entry points made from
 * it. A plug-in fills one ds_plugin_desc_t by field name from its arrays
 * (every count is taken from an array, none is written by hand) and gets
 * info() and ops() from DS_PLUGIN_ENTRY_POINTS. Linked into every plug-in,
 * hidden.
 */
#include <stddef.h>

#include "ds_entry.h"

/* An array and its length, taken from the array itself. */
template <typename T> struct ds_list {
    T *items = nullptr;
    int count = 0;

    constexpr ds_list() = default;
    template <size_t N> constexpr ds_list(T (&a)[N]) : items(a), count((int)N) {}
};

/* One service of the plug-in: its id, its props value and its handler
 * table. Services may share one table. */
typedef struct ds_service {
    const char *id;
    int props;
    svc_ops_t *ops;
} ds_service_t;

/*
 * One library capability template: the capability (the id and its
 * versions, newest first), the daemon's three callbacks with the id as
 * their argument, and the libds_info_t that points at both. Built in place
 * by its constructor, so it is never copied.
 */
struct ds_lib_template {
    ds_capability_t cap;
    ds_ops_t lib_ops;
    libds_info_t info;

    template <size_t N>
    ds_lib_template(const char *svc_id, ds_ver_t (&vers)[N])
        : cap{svc_id, vers, (unsigned)N},
          lib_ops{dslib_register_handler, dslib_unregister_handler, dslib_data_handler,
                  (ds_cb_arg_t)svc_id},
          info{DS_CLIENT, &cap, &lib_ops}
    {
    }
    ds_lib_template(const ds_lib_template &) = delete;
    ds_lib_template &operator=(const ds_lib_template &) = delete;
};
typedef struct ds_lib_template ds_lib_template_t;

/*
 * The registration. lib_templates is empty for a plug-in without library
 * capability records, else it holds one template per service: template i
 * is copied by the daemon for service i, whatever id the template itself
 * carries.
 */
typedef struct ds_plugin_desc {
    ds_list<const char *const> chans;
    ds_list<const ds_service_t> services;
    ds_list<const prot_version_t> versions;     /* newest first */
    ds_list<ds_lib_template_t> lib_templates;
} ds_plugin_desc_t;

/* A new registration record (daemon allocators; the daemon owns it). Entry
 * i of libds_svcs is cp_dsinfo(template i, id of service i). */
svc_info_t *ds_build_svc_info(const ds_plugin_desc_t *desc);

/* The handler table of svc_id, NULL for an id (or NULL) not served. */
svc_ops_t *ds_find_ops(const ds_plugin_desc_t *desc, const char *svc_id);

/* The three entry points of a plug-in whose registration is desc. */
#define DS_PLUGIN_ENTRY_POINTS(desc)                                              \
    extern "C" {                                                                  \
    const uint32_t _lib_version = DS_LIB_VERSION;                                 \
    svc_info_t *info(void) { return ds_build_svc_info(&(desc)); }                 \
    svc_ops_t *ops(const char *svc_id) { return ds_find_ops(&(desc), svc_id); }   \
    }

#endif
