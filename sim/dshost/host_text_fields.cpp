/*
 * The text members of the daemon's records that scripts set and check:
 * heap strings the plug-ins may free and replace, NULL when unset. A
 * later plug-in's text member is one row here.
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

const text_field_t *find_field(const std::string &path)
{
    for (const text_field_t &f : text_fields)
        if (path == f.name)
            return &f;
    return NULL;
}

} // namespace

bool host_text_field_known(const std::string &path)
{
    return find_field(path) != NULL;
}

void host_text_field_set(const std::string &path, const char *v)
{
    const text_field_t *f = find_field(path);
    if (f == NULL)
        return;
    pthread_mutex_lock(&host_lock);
    free(*f->value);
    *f->value = v != NULL ? xstrdup(v, __LINE__, __FILE__) : NULL;
    pthread_mutex_unlock(&host_lock);
}

std::string host_text_field_get(const std::string &path, bool *is_null)
{
    const text_field_t *f = find_field(path);
    pthread_mutex_lock(&host_lock);
    *is_null = f == NULL || *f->value == NULL;
    std::string v = *is_null ? "" : *f->value;
    pthread_mutex_unlock(&host_lock);
    return v;
}
