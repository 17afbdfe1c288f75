#ifndef POWERPOLICY_H
#define POWERPOLICY_H
/*
 * Power policy over "pm-rm": guests claim and release power-managed
 * resources and send the policy they want; a thread per such guest sends
 * it the system's applied policy at start and whenever it changes.
 */
#include "ds_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The policy thread's body, which the plug-in hands to the daemon with a
 * new guest record (pm_guest_policy_t *); it frees the record when the
 * daemon asks it to end. */
DS_EXPORT void *pmsvc_tx_policy_thread(void *record);

#ifdef __cplusplus
}
#endif
#endif
