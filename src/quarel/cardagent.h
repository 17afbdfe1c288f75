#ifndef CARDAGENT_H
#define CARDAGENT_H
/*
 * The "agent-card" plug-in: card events from the domains, one worker per
 * domain that asks the domain for its card configuration, and the relay of
 * the slots the domain owns to the service processor through
 * "agent-card-backup". Its records are exported for the daemon.
 */
#include <stdbool.h>
#include <stdint.h>

#include "card_frame.h"
#include "ds_plugin.h"
#include "thr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One domain with card work under way. lock guards every field but link,
 * which the chain's all_lock guards; deleting is also read under all_lock
 * alone, so it is set and read atomically. */
typedef struct ds_card_param {
    uint64_t dom_id;
    uint64_t busy;               /* events received and not yet handled */
    uint32_t last_msg_type;      /* of the latest event: 1 or 0x8000 */
    void *last_msg;              /* the latest event, owned */
    uint32_t last_msg_len;
    char last_ap_id[CARD_AP_ID_LEN];
    bool deleting;               /* the worker is finishing: no more events */
    bool sync;                   /* the worker waits for the sequencer */
    cond_t cond;
    mutex_t lock;
    timestruc_t to;              /* the worker's wait */
    struct ds_card_param *link;
} ds_card_param_t;

/* Every record; all_lock is taken before a record's lock. */
typedef struct ds_card_chain {
    mutex_t all_lock;
    ds_card_param_t *params;
} ds_card_chain_t;

DS_EXPORT extern ds_card_chain_t ds_card_chain;

#ifdef __cplusplus
}
#endif
#endif
