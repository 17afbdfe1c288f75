#ifndef PLATNOTIFY_INTERNAL_H
#define PLATNOTIFY_INTERNAL_H
/* What the units of the platform notification plug-in share. Hidden. */
#include <stddef.h>
#include <stdint.h>

#include "platnotify.h"
#include "wire.h"

#define MD_UPDATE_SVC       "md-update"
#define DOMAIN_SHUTDOWN_SVC "domain-shutdown"
#define DOMAIN_PANIC_SVC    "domain-panic"
#define DOMAIN_SUSPEND_SVC  "domain-suspend"

/* Replies counted from the handle: md-update, shutdown and panic are
 * exactly this long, suspend replies at least this long. */
#define PLATSVC_REPLY_LEN         24
#define PLATSVC_SUSPEND_MIN_REPLY 32

/* The suspend outcome the guest reports (domain_suspend_resp_t); reason
 * points into the message, reason_len bytes, not terminated. */
typedef struct platsvc_suspend_resp {
    uint64_t seq_no;
    uint32_t result;
    uint32_t rec_result;
    const char *reason;
    size_t reason_len;
} platsvc_suspend_resp_t;

/* Reads a suspend reply or outcome (from the handle on); -1 when it is
 * too short. */
int platsvc_read_suspend(const void *msg, uint32_t len, platsvc_suspend_resp_t *resp);

/* The translated recovery text; one %s, the domain's name. */
const char *platsvc_recovery_fmt(void);

#endif
