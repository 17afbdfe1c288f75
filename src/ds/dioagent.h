#ifndef DIOAGENT_H
#define DIOAGENT_H
/*
 * The direct-I/O agent of a guest ("agent-dio"): fetching the PCIe and IOV
 * agent MDs of root domains, validating IOV properties and dynamic I/O
 * configuration. Results are the control domain's error numbers
 * (ds_errno.h). Every routine blocks up to the 300 s wait; any daemon
 * thread but the receive thread.
 */
#include <stdint.h>

#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DSDIO_TIMEOUT 300    /* seconds */

/* The caller's dynamic configuration command; command c travels as
 * message type c + 4. */
typedef enum iov_dynamic_cmd {
    IOV_DYNAMIC_UNKNOWN = 0,
    IOV_DYNAMIC_ADD = 1,
    IOV_DYNAMIC_REMOVE = 2,
    IOV_DYNAMIC_ONLINE = 3,
    IOV_DYNAMIC_OFFLINE = 4,
    IOV_DYNAMIC_OFFLINE_QUERY = 5,
    IOV_DYNAMIC_REMOVE_QUERY = 6
} iov_dynamic_cmd_t;

typedef enum iov_devtype {
    IOV_DEVTYPE_UNKNOWN = 0,
    IOV_DEVTYPE_VRC = 1,
    IOV_DEVTYPE_VF = 2,
    IOV_DEVTYPE_PF = 3,
    IOV_DEVTYPE_PRC = 4,
    IOV_DEVTYPE_SLOT = 5
} iov_devtype_t;

/* Fetches the agent MD of kind type (IOV_WORK_*): 0 with *bufp (xmalloc;
 * the caller frees it) holding the reply's data of *lenp bytes; 5, 77 or
 * the wait's error number (62 after the time-out); 6 for a reply of 24
 * bytes or less or one whose msg_info passes its data. */
DS_EXPORT int dsdio_get_info(tarn_t *tarnp, void **bufp, uint32_t *lenp, int type);

/* Fetches the enabled kinds of agent MD (brix.pcie_agentmd_enabled, then
 * brix.iov_agentmd_enabled) and hands each to iov_seq_work, queued on the
 * sequencer when queue is not 0. The first failure, else 0. */
DS_EXPORT int dsdio_get_io_info(tarn_t *tarnp, int queue);

/* Asks the guest to validate len bytes of IOV properties. 48 below
 * IOV_CAPAB_SRIOV (nothing sent); 0 with *errp NULL; 22 with *errp a
 * heap text (the caller frees it) when the guest refuses, or for data
 * NULL with len not 0; 6 for a malformed reply; 5, 77, the wait's error. */
DS_EXPORT int dsdio_validate_iov_props(tarn_t *tarnp, void *data, uint32_t len, char **errp);

/* Carries out cmd on the device path of type dev_type under the root
 * complex rc_handle. 0 with *errp NULL; 22 with *errp the guest's text
 * (heap, the caller frees it), or for a command outside 1 to 6 or a NULL
 * path where the type needs one (nothing sent); 6, 5, 77, the wait's
 * error as above. */
DS_EXPORT int dsdio_iov_config_dynamic(tarn_t *tarnp, iov_dynamic_cmd_t cmd, const char *path,
                                       iov_devtype_t dev_type, uint64_t rc_handle, char **errp);

#ifdef __cplusplus
}
#endif
#endif
