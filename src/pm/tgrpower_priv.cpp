// tgrpower's privileges: only the file-search override survives start-up,
// held in the permitted set until the connect needs it.
#include <libintl.h>
#include <stdio.h>

#include "priv.h"
#include "tgrpower.h"

static void setup_failed(void)
{
    printf("%s", gettext("Cannot setup privileges\n"));
}

// Builds the set to keep, the basic privileges plus the file search and without exec, fork, info
// and session, then switches off its inverse: all the rest leaves the permitted set.
int tgrpwr_priv_init(void)
{
    priv_set_t *keep = priv_str_to_set("basic", ",", NULL);
    if (keep == NULL) {
        setup_failed();
        return 1;
    }
    priv_addset(keep, PRIV_FILE_DAC_SEARCH);
    priv_delset(keep, PRIV_PROC_EXEC);
    priv_delset(keep, PRIV_PROC_FORK);
    priv_delset(keep, PRIV_PROC_INFO);
    priv_delset(keep, PRIV_PROC_SESSION);
    priv_inverse(keep);
    if (setppriv(PRIV_OFF, PRIV_PERMITTED, keep) != 0)
        setup_failed();
    priv_freeset(keep);

    priv_set_t *none = priv_allocset();
    if (none == NULL) {
        setup_failed();
        return 1;
    }
    priv_emptyset(none);
    if (setppriv(PRIV_SET, PRIV_INHERITABLE, none) != 0 ||
        setppriv(PRIV_SET, PRIV_LIMIT, none) != 0)
        setup_failed();
    priv_freeset(none);

    // Cleared in the effective set only; it stays permitted, so tgrpwr_connect_local can raise it
    // for its connect.
    priv_set(PRIV_OFF, PRIV_EFFECTIVE, PRIV_FILE_DAC_SEARCH, NULL);
    return 0;
}
