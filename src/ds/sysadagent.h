#ifndef SYSADAGENT_H
#define SYSADAGENT_H
/*
 * System administration: asks a guest's agent over "agent-sysadmin" to
 * shut down or reboot, with an optional message text.
 */
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DSASYSAD_TIMEOUT   60          /* seconds */
/* The longest text: the request must stay within 67108864 bytes. */
#define DSASYSAD_MAX_TEXT  67108823u

/* Asks the guest tarnp to stop as mode says (SHUTDOWN, REBOOT or
 * DOWN_OR_QUICK), with text or NULL. 0, or DS_EINVAL for another mode or
 * a text too long (nothing sent), DS_EIO for an absent or unregistered
 * service or no reply, DS_EBADMSG for a reply that does not answer.
 * Blocks up to the time-out; any daemon thread but the receive thread. */
DS_EXPORT int dsasysad_send_shutdown(tarn_t *tarnp, cli_stop_t mode, const char *text);

#ifdef __cplusplus
}
#endif
#endif
