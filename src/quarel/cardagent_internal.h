#ifndef CARDAGENT_INTERNAL_H
#define CARDAGENT_INTERNAL_H
/* The units of the "agent-card" plug-in. */
#include "cardagent.h"
#include "tgrd.h"

#define DSCARD_SVC        "agent-card"
#define DSCARD_BK_SVC     "agent-card-backup"
#define DSCARD_BK_RELAY   "dscard_bk_relay_send"
#define DSCARD_TIMEOUT    120       /* seconds for a domain's reply */
#define DSCARD_WAIT       30        /* seconds for the sequencer's signal */
/* More hotplug-slot nodes than the platform has slots. */
#define DSCARD_MAX_SLOTS  1936

/* The argument of a worker. */
typedef struct agent_card_evt {
    ds_svc_t *svc;
} agent_card_evt_t;

/* ---- cardagent_params.cpp ---- */
/* The domain's record that is not being deleted, NULL when none. */
ds_card_param_t *dscard_find_param(uint64_t dom_id);
/* The same, returned locked; a record found is locked before the list is
 * let go, so it cannot be freed in between. */
ds_card_param_t *dscard_findlock_param(uint64_t dom_id);
void dscard_unlock_param(ds_card_param_t *p);
/* A new record for the first event (msg owned, ap_id CARD_AP_ID_LEN
 * bytes), appended to the chain. */
ds_card_param_t *dscard_add_param(uint64_t dom_id, void *msg, uint32_t len, uint32_t type,
                                  const uint8_t *ap_id);
/* Unlinks p under the list lock and frees it with what it holds. */
void dscard_destroy_param(ds_card_param_t *p);
/* Finds the domain's record and destroys it. */
void dscard_finddel_param(uint64_t dom_id);
/* Wakes the domain's worker if it waits for the sequencer. */
void dscard_wake_param(uint64_t dom_id);
/* Whether a message of this type and number is a card event. */
bool dscard_check_continue(uint32_t type, uint64_t msg_num);
/* Queues msg (owned by the daemon from here on) for the sequencer. */
void dscard_seq_enqueue(ds_svc_t *svc, void *msg, uint32_t len);

/* ---- cardagent_worker.cpp ---- */
void *dscard_work_thread(void *arg);
/* A request of type with an ap_id (CARD_AP_ID_LEN bytes) and an MD or
 * NULL to the domain; 0 with *reply (the caller frees its buf), 5 or 77. */
int dscard_send_dsdata(tarn_t *tarnp, uint32_t type, const uint8_t *ap_id, md_t *md,
                       ds_msg_t *reply);

/* ---- cardagent_md.cpp ---- */
/* Keeps in m only the slots of domain d (d not NULL) or the slot named s;
 * 1 when at least one slot was kept. */
int dscard_fix_md_data(md_t *m, tarn_t *d, const char *s);

#endif
