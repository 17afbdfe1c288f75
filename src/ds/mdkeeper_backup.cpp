/*
 * Moving the bootset directory aside, under a name of the local time,
 * before the store is filled again from the service processor.
 */
#include <errno.h>
#include <libintl.h>
#include <stdio.h>
#include <time.h>

#include "guards.h"
#include "mdkeeper_internal.h"
#include "util.h"

/* Suffixes tried after the plain name is taken. */
static const int LAST_SUFFIX = 8;

/* Linux refuses to rename onto a non-empty directory with ENOTEMPTY,
 * others with EEXIST: either way the name is taken. */
static bool name_taken(int err)
{
    return err == EEXIST || err == ENOTEMPTY;
}

void backup_bootsets(void)
{
    const char *dir = brix.bootset_dir;
    char stamp[32];
    time_t now = time(NULL);
    struct tm tm;
    if (localtime_r(&now, &tm) == NULL || strftime(stamp, sizeof(stamp), "%F_%H:%M:%S", &tm) == 0)
        stamp[0] = '\0';
    heap_ptr<char> name(mds_backup_name(dir, stamp, -1));
    for (int suffix = 0;; suffix++) {
        if (rename(dir, name.get()) == 0)
            break;
        int err = errno;
        if (!name_taken(err) || suffix > LAST_SUFFIX) {
            const char *text = gettext("Cannot rename '%s' to '%s'");
            errno = err;
            efatal(text, dir, name.get());
        }
        name.reset(mds_backup_name(dir, stamp, suffix));
    }
    zprintf(gettext("Existing bootsets have been saved in '%s'\n"), name.get());
    bootset_init();
}
