/*
 * The text members of the daemon's records that scripts set and check,
 * "brix.FIELD" for the daemon's own records and "DOMAIN.FIELD" for a
 * domain: heap strings the plug-ins may free and replace, NULL when unset.
 * A later plug-in's text member is one row here.
 */
#include <stdlib.h>

#include <string>

#include "host_internal.h"
#include "util.h"

namespace {

typedef struct text_field {
    const char *name;
    char **value;
} text_field_t;

const text_field_t text_fields[] = {
    { .name = "brix.spconfig_name", .value = &brix.spconfig_name },
};

typedef struct tarn_text_field {
    const char *name;
    char **(*at)(tarn_t *t);
} tarn_text_field_t;

const tarn_text_field_t tarn_text_fields[] = {
    { .name = "mem_dr_state.dr_err_str",
      .at = [](tarn_t *t) -> char ** { return &t->mem_dr_state.dr_err_str; } },
    { .name = "suspend_async.status_str",
      .at = [](tarn_t *t) -> char ** { return &t->suspend_async.status_str; } },
};

/* The member path names, or NULL. */
char **find_field(const std::string &path)
{
    for (const text_field_t &f : text_fields)
        if (path == f.name)
            return f.value;
    size_t dot = path.find('.');
    tarn_t *t = dot != std::string::npos ? dshost_find_tarn(path.substr(0, dot).c_str()) : NULL;
    if (t == NULL)
        return NULL;
    for (const tarn_text_field_t &f : tarn_text_fields)
        if (path.compare(dot + 1, std::string::npos, f.name) == 0)
            return f.at(t);
    return NULL;
}

} // namespace

bool host_text_field_known(const std::string &path)
{
    return find_field(path) != NULL;
}

void host_text_field_set(const std::string &path, const char *v)
{
    char **value = find_field(path);
    if (value == NULL)
        return;
    pthread_mutex_lock(&host_lock);
    free(*value);
    *value = v != NULL ? xstrdup(v, __LINE__, __FILE__) : NULL;
    pthread_mutex_unlock(&host_lock);
}

std::string host_text_field_get(const std::string &path, bool *is_null)
{
    char **value = find_field(path);
    pthread_mutex_lock(&host_lock);
    *is_null = value == NULL || *value == NULL;
    std::string v = *is_null ? "" : *value;
    pthread_mutex_unlock(&host_lock);
    return v;
}
