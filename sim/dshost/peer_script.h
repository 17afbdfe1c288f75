#ifndef DSHOST_PEER_SCRIPT_H
#define DSHOST_PEER_SCRIPT_H
/*
 * Scripted peers: a script plays the guest, service-processor or
 * fault-manager side of the services of the loaded plug-ins, calls their
 * exported routines, stands in for the daemon's answers and checks what
 * the plug-ins send, return, log and call. The statements and their
 * syntax are in sim/dshost/README.md.
 */
#include <stdio.h>

/* Runs the script at path against the started host with its plug-ins
 * loaded; 0 when every statement held and nothing was left unchecked,
 * else 1 after a message on err naming the script line. A fatal report of
 * a plug-in ends the process with that line and the report. */
int peer_script_run(const char *path, FILE *err);

#endif
