#ifndef POWERPOLICY_INTERNAL_H
#define POWERPOLICY_INTERNAL_H
/* What the message handlers and the policy thread of "pm-rm" share. */
#include <stdint.h>

#include "ds_plugin.h"

/* Message types after the handle: req_num u32, msg_type u32. */
#define PMRM_ACK                0
#define PMRM_FAILURE            1
#define PMRM_CLAIM_MSG          128
#define PMRM_RELEASE_MSG        129
#define PMRM_POLICY_TO_TARNS    130
#define PMRM_POLICY_TO_CORVANE  131

#define PMRM_TARNS_POLICY_ACK   0
#define PMRM_TARNS_POLICY_NAK   2

/* Payload sizes of pmsvc_msg_v1_0_t and pmsvc_msg_v1_1_t: the header,
 * then a claim (4 bytes) or a policy union (12 bytes). */
#define PMSVC_HDR_LEN     8
#define PMSVC_V1_0_LEN    12
#define PMSVC_V1_1_LEN    20

/* Applies a guest's policy text (NUL-terminated): PS_SUCCESS or the
 * failure to answer with. Sequencer thread. */
int pm_svc_incoming_policy(ds_svc_t *svc, const char *text);

#endif
