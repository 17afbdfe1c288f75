#ifndef PDOMRECONF_H
#define PDOMRECONF_H
/*
 * Physical-domain reconfiguration: the "dr-pdom" service with the service
 * processor. It serves the processor's evacuate and blacklist requests
 * and carries the daemon's status, progress, heartbeat and events back.
 */
#include <stdint.h>
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message types. */
#define DR_PDOM_STATUS                 0
#define DR_PDOM_PROGRESS               1
#define DR_PDOM_EVACUATE_BLACKLIST     5
#define DR_PDOM_PENDING_EVAC_COMPLETE  8
#define DR_PDOM_REPLAY_BLACKLIST       9
#define DR_PDOM_HEARTBEAT              10
#define DR_PDOM_SET_HEARTBEAT          11
#define DR_PDOM_BLACKLIST              12

/* Status values of a STATUS message. */
#define DR_PDOM_STATUS_DONE            0
#define DR_PDOM_STATUS_FAILED          1
#define DR_PDOM_STATUS_EVAC_FAILED     5   /* failed with no failure marked */
#define DR_PDOM_STATUS_MAX             5

/* One-way sends to the service processor: 0 sent, -1 status above the
 * largest, service absent, or the send failed. text may be NULL. */
DS_EXPORT int dr_pdom_send_status(int status, const char *text);
DS_EXPORT int dr_pdom_send_progress(const char *text);
DS_EXPORT int dr_pdom_send_pending_complete(void);
DS_EXPORT int dr_pdom_send_blacklist_replay(void);
DS_EXPORT int dr_pdom_send_heartbeat(void);
/* Sets the heartbeat interval and waits for the processor's STATUS: 0
 * for status 0; 1 for another status or type, or an absent service; -1
 * when the send or the wait failed. */
DS_EXPORT int dr_pdom_send_set_heartbeat(uint16_t interval);

/* Requests that no waiting sender takes go to the sequencer. */
DS_EXPORT void dr_pdom_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
