/*
 * tgr_cancel_probe VERB DOMAIN|- PROGRAM WORD...: runs the client's entry
 * on PROGRAM WORD... as a verb driver would while its operation VERB on
 * DOMAIN ("-": none) is running, so that a signal meets the cancel path
 * the drivers rely on.
 */
#include "tgr.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: tgr_cancel_probe VERB DOMAIN|- PROGRAM WORD...\n");
        return 2;
    }
    tgr_set_running_op(argv[1], strcmp(argv[2], "-") == 0 ? NULL : argv[2]);
    return tgr_main(argc - 3, argv + 3);
}
