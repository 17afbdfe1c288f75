#ifndef PDOMRECONF_INTERNAL_H
#define PDOMRECONF_INTERNAL_H
/* What the handlers and the sends of "dr-pdom" share. */
#include <stdint.h>

#include <atomic>

#include "ds_plugin.h"

#define DR_PDOM_SVC      "dr-pdom"
/* seq_num and msg_type. */
#define DR_PDOM_HDR_LEN  16

/* The seq_num of the request last taken by the sequencer handler; the
 * daemon's threads read it while the sequencer sets it. */
extern std::atomic<uint64_t> pending_seq;

/* The registered service on the service processor's channel, or NULL. */
ds_svc_t *get_dr_pdom_service(void);

/* Sends a STATUS or PROGRESS message (-1 for a status out of range). */
int do_send_update_msg(uint64_t type, int status, const char *text);

#endif
