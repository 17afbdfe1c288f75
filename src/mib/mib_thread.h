#ifndef MIB_THREAD_H
#define MIB_THREAD_H
/*
 * The module's own threads. The agent may fork after loading the module
 * (when it is not kept in the foreground), and threads do not survive a
 * fork: each is started by the process that is going to use it.
 */
#include <sys/types.h>

/*
 * Starts fn on a detached thread unless *started_in names this process
 * already; true when the thread runs. A failure is logged at error
 * priority as "tarnMIB: error creating the <what> thread: ...".
 */
bool mib_thread_in_process(pid_t *started_in, void *(*fn)(void *), const char *what);

#endif
