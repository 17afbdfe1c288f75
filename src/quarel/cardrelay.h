#ifndef CARDRELAY_H
#define CARDRELAY_H
/*
 * The "agent-card-backup" plug-in: the card configuration of every slot
 * to the service processor, when it asks, when the service registers, and
 * as a report of each change the card agent relays.
 */
#include "ds_plugin.h"
#include "tgrd_md.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends md to the service processor as a report (msg_num 0, type 0x8000,
 * zero ap_id): the send's result, 5 when the service is absent or not
 * registered, 22 for an MD that cannot be sent (none, or no nodes). */
typedef int dscard_bk_relay_send_f(md_t *md);
DS_EXPORT dscard_bk_relay_send_f dscard_bk_relay_send;

#ifdef __cplusplus
}
#endif
#endif
