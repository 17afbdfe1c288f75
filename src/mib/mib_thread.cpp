/*
 * One detached thread per process and purpose.
 */
#include "mib_thread.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <pthread.h>
#include <string.h>
#include <unistd.h>

// Runs a worker once per process: the stored pid is compared with getpid(), so a forked child
// starts its own. Only success stores the pid, so a failed start can be tried again.
bool mib_thread_in_process(pid_t *started_in, void *(*fn)(void *), const char *what)
{
    if (*started_in == getpid())
        return true;
    pthread_t tid;
    int e = pthread_create(&tid, nullptr, fn, nullptr);
    if (e != 0) {
        // pthread_create returns its error code instead of setting errno.
        snmp_log(LOG_ERR, "tarnMIB: error creating the %s thread: %s\n", what, strerror(e));
        return false;
    }
    pthread_detach(tid);
    *started_in = getpid();
    return true;
}
