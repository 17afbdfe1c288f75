#ifndef DSHOST_PEER_SCRIPT_H
#define DSHOST_PEER_SCRIPT_H
/*
 * Scripted peers: a script plays the guest, service-processor or
 * fault-manager side of the services of the loaded plug-ins, checking
 * every message the host sends byte for byte and answering as written.
 *
 * One statement per line; '#' starts a comment; a line that starts with
 * blanks continues the statement before it. Statements:
 *   domain NAME ID                  a guest with its own channel NAME
 *   register CHAN SVC HDL MAJ.MIN   the peer registers SVC on CHAN
 *   unregister CHAN SVC
 *   call ROUTINE SIG ARG...         runs a plug-in routine on its own
 *                                   thread; SIG letters: T domain name,
 *                                   U u64, S string or NULL, I int,
 *                                   R the call's response (no argument)
 *   expect CHAN BYTES...            the next message the peer receives
 *   send CHAN BYTES...              the peer sends a message
 *   silent CHAN SECONDS             nothing arrives for that long
 *   result N                        the call ends with N
 *   response TEXT...                the call's response text
 *   took-at-least SECONDS           the call lasted at least that long
 *   sleep SECONDS                   waits
 *   drain                           waits until the sequencer is idle
 * BYTES: hex digits in pairs (any grouping), "text" for its characters
 * without a NUL, HH*N for N bytes HH. TEXT and string arguments are
 * "quoted" with \n, \t, \\ and \" escapes; "x"*N repeats. SECONDS are
 * product seconds, scaled by dshost_ms_per_second().
 */
#include <stdio.h>

/* Runs the script at path against the started host with its plug-ins
 * loaded; 0 when every statement held, else 1 after a message on err
 * naming the script line. */
int peer_script_run(const char *path, FILE *err);

#endif
