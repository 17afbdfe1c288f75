/*
 * The user's store commands as the daemon passes them on: select the
 * configuration for the next power-on, remove one (on the service
 * processor and locally), list them, save the running one.
 */
#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "mdkeeper_internal.h"
#include "mdkeeper_texts.h"
#include "util.h"

static int verb_select(const char *name, response_t *resp, xmlNodePtr)
{
    return manage_md_set(MDS_CMD_SELECT, name, 0, resp);
}

/* The local bootsets go whatever the service processor answers; the
 * result is that of deleting the normal configuration. A name that could
 * leave the bootset directory is refused before anything is sent. */
static int verb_remove(const char *name, response_t *resp, xmlNodePtr)
{
    if (!mds_name_is_safe(name)) {
        rprintf(resp, "%s", gettext(MDS_TXT_BAD_NAME));
        return -1;
    }
    char *degraded = NULL;
    if (get_degraded_mdset(&degraded, resp) == 0) {
        if (strcmp(degraded, name) == 0) {
            (void)manage_md_set(MDS_CMD_DELETE, name, 1, resp);
            (void)bootset_remove(name, 1);
        }
        free(degraded);
    }
    int rc = manage_md_set(MDS_CMD_DELETE, name, 0, resp);
    (void)bootset_remove(name, 0);
    autosave_remove_spconfig_update(name);
    return rc;
}

static int verb_list(const char *, response_t *resp, xmlNodePtr node)
{
    return list_sets(resp, node);
}

/* A name the service processor already holds is refused before anything
 * of the save is sent. */
static int verb_download(const char *name, response_t *resp, xmlNodePtr)
{
    if (sp_has_mdset(name, 0, resp)) {
        rprintf(resp, gettext(MDS_TXT_EXISTS), name);
        return -1;
    }
    return mdstore_download(name, resp, 1, 0, 0);
}

typedef struct mds_verb {
    const char *verb;
    int (*run)(const char *name, response_t *resp, xmlNodePtr node);
} mds_verb_t;

static const mds_verb_t verbs[] = {
    { .verb = "select", .run = verb_select },
    { .verb = "remove", .run = verb_remove },
    { .verb = "list", .run = verb_list },
    { .verb = "download", .run = verb_download },
};

extern "C" int mdstore(const char *verb, const char *name, response_t *resp, xmlNodePtr node)
{
    if (verb == NULL)
        return -1;
    for (const mds_verb_t &v : verbs)
        if (strcmp(v.verb, verb) == 0)
            return get_mdstore_service(resp) != NULL ? v.run(name, resp, node) : -1;
    return -1;
}
