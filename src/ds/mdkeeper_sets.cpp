/*
 * The configuration listing: reading a LIST reply into timestamp order,
 * and the lists of configurations and bootsets.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mdkeeper_proto.h"
#include "util.h"

/* What follows each name's NUL: nothing at version 1, the timestamp from
 * version 2, and the degraded flag from version 3. */
static size_t trailer_len(uint16_t major)
{
    return major >= 3 ? 9 : major == 2 ? 8 : 0;
}

int md_set_cmp(const md_set_t *a, const md_set_t *b)
{
    return a->ts < b->ts ? -1 : a->ts > b->ts ? 1 : 0;
}

void md_set_insert(md_set_list_t *list, md_set_t *s)
{
    md_set_t *after = list->tail;
    while (after != NULL && md_set_cmp(after, s) > 0)
        after = after->prev;
    s->prev = after;
    s->next = after != NULL ? after->next : list->head;
    if (s->next != NULL)
        s->next->prev = s;
    else
        list->tail = s;
    if (after != NULL)
        after->next = s;
    else
        list->head = s;
    list->count++;
}

static void free_list(md_set_list_t *list, bool names)
{
    md_set_t *s = list->head;
    while (s != NULL) {
        md_set_t *next = s->next;
        if (names)
            free(s->name);
        free(s);
        s = next;
    }
    list->head = list->tail = NULL;
    list->count = 0;
}

void cleanup_sp_list(md_set_list_t *list)
{
    free_list(list, false);
}

void cleanup_brix_list(md_set_list_t *list)
{
    free_list(list, true);
}

/* One entry at the cursor: its name up to the NUL, then the trailer. */
static int read_entry(wire_reader_t *r, uint16_t major, md_set_t *s)
{
    const char *name;
    if (wire_get_cstr(r, &name, NULL) != 0)
        return -1;
    s->name = const_cast<char *>(name);
    if (major >= 2 && wire_get_u64(r, &s->ts) != 0)
        return -1;
    if (major >= 3 && wire_get_u8(r, &s->degraded) != 0)
        return -1;
    return 0;
}

int mds_read_sets(uint16_t major, const void *reply, uint32_t len, md_set_list_t *list)
{
    size_t t = trailer_len(major);
    /* The area must hold at least one name's NUL and its trailer, and the
     * last trailer must follow a NUL; neither is looked for before the
     * area. */
    if (len < MDS_LIST_HDR_LEN || len - MDS_LIST_HDR_LEN < t + 1)
        return -1;
    wire_reader_t r;
    uint8_t last_nul;
    wire_reader_init(&r, reply, len);
    if (wire_seek(&r, len - t - 1) != 0 || wire_get_u8(&r, &last_nul) != 0 || last_nul != 0 ||
        wire_seek(&r, MDS_LIST_HDR_LEN) != 0)
        return -1;
    for (uint16_t index = 0; wire_left(&r) > 0; index++) {
        md_set_t entry = {};
        if (read_entry(&r, major, &entry) != 0)
            return -1;
        md_set_t *s = (md_set_t *)xmalloc(sizeof(*s), __LINE__, __FILE__);
        *s = entry;
        s->index = index;
        md_set_insert(list, s);
    }
    return 0;
}

int mds_name_is_safe(const char *name)
{
    if (name == NULL || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++)
        if (*p == '/' || *p < 0x20 || *p == 0x7f)
            return 0;
    return 1;
}

int mds_importable_count(const md_set_list_t *list)
{
    int n = 0;
    for (const md_set_t *s = list->head; s != NULL; s = s->next)
        if (strcmp(s->name, MDS_FACTORY_DEFAULT) != 0)
            n++;
    return n;
}

int mds_sets_correspond(uint16_t major, const md_set_t *a, const md_set_t *b)
{
    return strcmp(a->name, b->name) == 0 && (major < 3 || a->degraded == b->degraded);
}

char *mds_backup_name(const char *dir, const char *stamp, int suffix)
{
    /* ".backup_", "-" and an int's digits. */
    size_t n = strlen(dir) + strlen(stamp) + 24;
    char *name = (char *)xmalloc((int)n, __LINE__, __FILE__);
    if (suffix < 0)
        snprintf(name, n, "%s.backup_%s", dir, stamp);
    else
        snprintf(name, n, "%s.backup_%s-%d", dir, stamp, suffix);
    return name;
}
