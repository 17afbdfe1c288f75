#ifndef DEVAGENT_H
#define DEVAGENT_H
/*
 * Devices: asks a guest's agent over "agent-device" to validate a device
 * path or a network interface name, and returns its verdict as a status.
 */
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DSADEV_TIMEOUT      60         /* seconds */
#define DSADEV_MAX_NAME     1024       /* characters, without the NUL */

/* Status bits of a device path beside the verdict (1 or 2). */
#define DSADEV_STATUS_FLAG1 4          /* bit 1 of the reply's msg_info */
#define DSADEV_STATUS_FLAG2 8          /* bit 2 of the reply's msg_info */

/* *status is first set to 0. 0 with *status, DS_EINVAL for a NULL, empty
 * or too long name (nothing sent), DS_EIO for an absent or unregistered
 * service or no reply, DS_EBADMSG for a reply that does not answer.
 * Block up to the time-out; any daemon thread but the receive thread. */
DS_EXPORT int dsadev_get_path_status(tarn_t *tarnp, const char *path, int *status);
DS_EXPORT int dsadev_get_nic_status(tarn_t *tarnp, const char *nic, int *status);

#ifdef __cplusplus
}
#endif
#endif
