#ifndef DIOAGENT_INTERNAL_H
#define DIOAGENT_INTERNAL_H
/*
 * What the units of the "agent-dio" plug-in share: the request types and
 * the poll thread's start. Hidden inside the plug-in.
 */
#include <stdint.h>

#include "dioagent.h"

#define DSDIO_SVC "agent-dio"

/* Request types beside the agent MDs (IOV_WORK_*, 1 and 2). */
#define DSDIO_VALIDATE_IOV_PROPS 3
#define DSDIO_STATE_CHANGE       4     /* from the guest, never answered */
#define DSDIO_CMD_TYPE_OFFSET    4     /* IOV_DYNAMIC_* c travels as c + 4 */
/* The msg_num of a state change. */
#define DSDIO_STATE_CHANGE_NUM   UINT64_MAX

/* The argument of a poll thread; the thread frees it. */
typedef struct iov_getinfo_poll {
    tarn_t *tarnp;
    int poll_repetitions;
    int poll_interval;           /* seconds */
} iov_getinfo_poll_t;

/* Starts a detached poll thread of repetitions fetches interval seconds
 * apart, setting the domain's iov_disable_async_refresh first. With
 * only_if_idle, nothing starts while the flag is set (a thread runs):
 * 0 when none started for that reason. 1 when a thread started; a thread
 * that cannot be created is warned about (-1). */
int dsdio_start_poll(tarn_t *tarnp, int repetitions, int interval, int only_if_idle);

#endif
