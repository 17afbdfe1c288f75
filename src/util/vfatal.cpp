/* The common core of fatal, efatal, warning and ewarning. */
#include "vfatal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zprintf.h"

int tgrd_is_terminating = 0;

void vfatal(int is_fatal, int no_errno, const char *fmt, va_list ap)
{
    int err = errno;
    const char *label = is_fatal ? "fatal error" : "warning";

    if (tgrd_is_terminating) {
        if (is_fatal)
            sleep(120);
        return;
    }

    char *prefix;
    if (err != 0 && no_errno == 0)
        prefix = zsprintf("%s: %s: ", label, strerror(err));
    else
        prefix = zsprintf("%s: ", label);
    char *msg = zvsprintf(fmt, ap);

    /* Either text is NULL when it could not be formatted or allocated; the
     * report still goes out, with the label alone or the raw format. */
    if (prefix == NULL)
        zprintf("%s: %s\n", label, msg != NULL ? msg : fmt);
    else
        zprintf("%s%s\n", prefix, msg != NULL ? msg : fmt);

    free(prefix);
    free(msg);
    if (is_fatal)
        abort();
}
