/*
 * The daemon's side of memory reconfiguration: the size of a domain's
 * bound memory, progress events and the resynchronisation work, each
 * journalled like the other stand-ins.
 */
#include <string>

#include "host_internal.h"

extern "C" {

/* Scripted answers replace the sum of the domain's bound blocks, which
 * is the default (the row's -1). */
uint64_t tarn_size_bound_mem(tarn_t *tarnp)
{
    long r = host_daemon_called("tarn_size_bound_mem", {host_arg_tarn(tarnp)});
    if (r >= 0)
        return (uint64_t)r;
    uint64_t sum = 0;
    for (const mblock_t *m = tarnp != NULL ? tarnp->bound.memory : NULL; m != NULL; m = m->next)
        sum += m->size;
    return sum;
}

/* The domain's progress value at the call goes into the journal: it is
 * what the daemon's clients would be told. */
void event_send_progress_event(const char *event, tarn_t *tarnp, const char *state)
{
    host_daemon_called("event_send_progress_event",
                       {host_arg_text(event), host_arg_tarn(tarnp), host_arg_text(state),
                        host_arg_num(tarnp != NULL ? tarnp->mem_dr_state.progress : 0)});
}

int mem_sync_with_domain(void *arg)
{
    return (int)host_daemon_called("mem_sync_with_domain", {arg != NULL ? "ARG" : "NULL"});
}

} /* extern "C" */
