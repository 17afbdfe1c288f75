/*
 * Verbs served over the daemon's XMPP service (migration, memory
 * reconfiguration, init-system). This client has no XMPP transport, so the
 * verbs fail without sending anything.
 */
#include "tgr.h"

#include <stdio.h>

static int not_available(const char *verb)
{
    fprintf(stderr, "%s: %s: command not available\n", prog, verb);
    return 1;
}

int tgr_migrate(int argc, char **argv) { return not_available(argc > 0 ? argv[0] : "migrate"); }

int tgr_mem_dr(int argc, char **argv) { return not_available(argc > 0 ? argv[0] : "set-memory"); }

int do_init_system(int argc, char **argv) { return not_available(argc > 0 ? argv[0] : "init-system"); }
