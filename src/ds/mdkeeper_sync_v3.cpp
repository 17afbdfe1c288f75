/*
 * Version 3 keeps the service processor's configurations and the bootsets
 * in step by whole configurations: what only the service processor holds
 * is deleted there, what it lacks or holds older is sent again, and when
 * it holds something newer than the bootsets they are moved aside and
 * everything is imported afresh.
 */
#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "mdkeeper_internal.h"
#include "util.h"

/* Version 3 tells configurations apart by name and degraded flag. */
static const uint16_t V3 = 3;

static md_set_t *find_corresponding(const md_set_list_t *list, const md_set_t *s)
{
    for (md_set_t *e = list->head; e != NULL; e = e->next)
        if (mds_sets_correspond(V3, e, s))
            return e;
    return NULL;
}

static void unlink_set(md_set_list_t *list, md_set_t *s)
{
    if (s->prev != NULL)
        s->prev->next = s->next;
    else
        list->head = s->next;
    if (s->next != NULL)
        s->next->prev = s->prev;
    else
        list->tail = s->prev;
    list->count--;
    free(s);
}

int sanity_check_timestamps(const md_set_list_t *sp, const md_set_list_t *bs)
{
    uint64_t newest = 0;
    for (const md_set_t *b = bs->head; b != NULL; b = b->next)
        if (b->ts > newest)
            newest = b->ts;
    for (const md_set_t *s = sp->head; s != NULL; s = s->next) {
        if (s->ts > newest) {
            warning(gettext("Configuration '%s' on the system controller is newer than the newest "
                            "bootset"),
                    s->name);
            return 0;
        }
        const md_set_t *b = find_corresponding(bs, s);
        if (b != NULL && s->ts > b->ts) {
            warning(
                gettext("Configuration '%s' on the system controller is newer than its bootset"),
                s->name);
            return 0;
        }
    }
    return 1;
}

void mdstore_v3_sync(md_set_list_t *sp, const md_set_list_t *bs, uint16_t boot_set,
                     response_t *resp)
{
    if (!sanity_check_timestamps(sp, bs)) {
        backup_bootsets();
        init_bootsets(sp, resp);
        return;
    }
    for (md_set_t *s = sp->head, *next; s != NULL; s = next) {
        next = s->next;
        if (strcmp(s->name, MDS_FACTORY_DEFAULT) == 0 || find_corresponding(bs, s) != NULL)
            continue;
        (void)manage_md_set(MDS_CMD_DELETE, s->name, s->degraded, resp);
        unlink_set(sp, s);
    }
    /* What each request answers is not examined: the next run retries. */
    for (const md_set_t *b = bs->head; b != NULL; b = b->next) {
        const md_set_t *s = find_corresponding(sp, b);
        if (s == NULL) {
            (void)bootset_download(b->name, b->degraded, resp);
        } else if (s->ts < b->ts) {
            (void)manage_md_set(MDS_CMD_DELETE, b->name, b->degraded, resp);
            (void)bootset_download(b->name, b->degraded, resp);
            if (s->index == boot_set && !s->degraded)
                (void)manage_md_set(MDS_CMD_SELECT, b->name, 0, resp);
        }
    }
}
