#ifndef PLATNOTIFY_H
#define PLATNOTIFY_H
/*
 * Platform notifications to a guest's operating system: its MD changed
 * ("md-update"), shut down ("domain-shutdown"), panic ("domain-panic"),
 * suspend and the suspend capabilities ("domain-suspend"). Every routine
 * gives -1 without sending when the domain's service is absent or not
 * registered, and the send's error number when no reply came (62 when
 * the wait ran out). Each blocks up to its time-out; any daemon thread
 * but the receive thread.
 */
#include <stdint.h>

#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Time-outs of the requests, seconds. */
#define PLATSVC_MD_UPDATE_TIMEOUT 60
#define PLATSVC_SHUTDOWN_TIMEOUT  10
#define PLATSVC_PANIC_TIMEOUT     10
#define PLATSVC_SUSPEND_TIMEOUT   120

/* 0, or -1 when the guest's status is not 0. */
DS_EXPORT int platsvc_update_md(tarn_t *tarnp);
/* The guest's status (0 success; another is warned with its reason). The
 * request carries no stop mode. */
DS_EXPORT int platsvc_send_shutdown(tarn_t *tarnp, cli_stop_t mode);
DS_EXPORT int platsvc_send_panic(tarn_t *tarnp);
/* The guest's result (0 success); a failure is explained in resp. */
DS_EXPORT int platsvc_send_suspend(tarn_t *tarnp, response_t *resp);
/* The guest's suspend capabilities (version 1.1 and above): 0 with
 * *caps the capability bits (& 3) and, when bit 0 is set, gen[0] and
 * gen[1] the generation's major and minor numbers (else 0); -1 below
 * 1.1 (nothing sent) or when the guest's result is not 0. */
DS_EXPORT int platsvc_suspend_caps_request(tarn_t *tarnp, uint16_t gen[2], uint64_t *caps);

#ifdef __cplusplus
}
#endif
#endif
