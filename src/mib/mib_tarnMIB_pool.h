#ifndef MIB_TARNMIB_POOL_H
#define MIB_TARNMIB_POOL_H
/*
 * The resource-pool figures the pool scalars answer, fetched for each SNMP
 * user on a thread of their own (the agent's main thread never waits on
 * the manager for them) and answered for the refresh window from there.
 * The figures of one pool type (capacity or reserved) come from one kept
 * reply of the manager.
 */
#include <stdint.h>

/* What a lookup found. */
enum pool_state_t {
    POOL_READY,     /* the figures are fresh: *rc, *qty and *unit are set */
    POOL_FETCHING   /* being fetched for the user; ask again later */
};

/*
 * The figure of resource (RP_RES_*) and rp_type for user: POOL_READY with
 * get_rp's result (*rc 0 or -1) and outputs, or POOL_FETCHING after asking
 * the fetcher for them. Never waits on the manager; main thread.
 */
pool_state_t pool_figure(const char *user, int resource, int rp_type, int *rc, uint64_t *qty,
                         int *unit);

#endif
