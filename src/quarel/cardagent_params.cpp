/*
 * The records of the domains with card work under way. A record leaves
 * the chain only under all_lock and while its own lock is held, so a
 * lookup, which locks the record it found before it lets the list go,
 * never holds a record that is being freed; and one marked deleting is
 * never found, so a new event starts a new record.
 */
#include <stdlib.h>
#include <string.h>

#include "cardagent_internal.h"
#include "ds_msg.h"
#include "util.h"

extern "C" {
ds_card_chain_t ds_card_chain = { { PTHREAD_MUTEX_INITIALIZER }, NULL };
}

static bool is_deleting(ds_card_param_t *p)
{
    return __atomic_load_n(&p->deleting, __ATOMIC_SEQ_CST);
}

/* Under all_lock. */
static ds_card_param_t *find_live(uint64_t dom_id)
{
    for (ds_card_param_t *p = ds_card_chain.params; p != NULL; p = p->link)
        if (p->dom_id == dom_id && !is_deleting(p))
            return p;
    return NULL;
}

ds_card_param_t *dscard_find_param(uint64_t dom_id)
{
    mutex_lock(&ds_card_chain.all_lock);
    ds_card_param_t *p = find_live(dom_id);
    mutex_unlock(&ds_card_chain.all_lock);
    return p;
}

ds_card_param_t *dscard_findlock_param(uint64_t dom_id)
{
    mutex_lock(&ds_card_chain.all_lock);
    ds_card_param_t *p;
    for (p = ds_card_chain.params; p != NULL; p = p->link) {
        if (p->dom_id != dom_id || is_deleting(p))
            continue;
        mutex_lock(&p->lock);
        /* Its worker may have finished while we waited for the lock. */
        if (!is_deleting(p))
            break;
        mutex_unlock(&p->lock);
    }
    mutex_unlock(&ds_card_chain.all_lock);
    return p;
}

void dscard_unlock_param(ds_card_param_t *p)
{
    mutex_unlock(&p->lock);
}

ds_card_param_t *dscard_add_param(uint64_t dom_id, void *msg, uint32_t len, uint32_t type,
                                  const uint8_t *ap_id)
{
    ds_card_param_t *p = (ds_card_param_t *)xcalloc(1, sizeof(*p), __LINE__, __FILE__);
    p->dom_id = dom_id;
    p->busy = 1;
    p->last_msg_type = type;
    p->last_msg = msg;
    p->last_msg_len = len;
    memcpy(p->last_ap_id, ap_id, CARD_AP_ID_LEN);
    p->to.tv_sec = DSCARD_WAIT;
    p->to.tv_nsec = 0;
    mutex_init(&p->lock, USYNC_THREAD, NULL);
    cond_init(&p->cond, USYNC_THREAD, NULL);

    mutex_lock(&ds_card_chain.all_lock);
    ds_card_param_t **pp = &ds_card_chain.params;
    while (*pp != NULL)
        pp = &(*pp)->link;
    *pp = p;
    mutex_unlock(&ds_card_chain.all_lock);
    return p;
}

void dscard_destroy_param(ds_card_param_t *p)
{
    __atomic_store_n(&p->deleting, true, __ATOMIC_SEQ_CST);
    mutex_lock(&ds_card_chain.all_lock);
    /* Whoever found p before it left the list holds its lock: wait. */
    mutex_lock(&p->lock);
    for (ds_card_param_t **pp = &ds_card_chain.params; *pp != NULL; pp = &(*pp)->link)
        if (*pp == p) {
            *pp = p->link;
            break;
        }
    mutex_unlock(&p->lock);
    mutex_unlock(&ds_card_chain.all_lock);
    free(p->last_msg);
    cond_destroy(&p->cond);
    mutex_destroy(&p->lock);
    free(p);
}

void dscard_finddel_param(uint64_t dom_id)
{
    ds_card_param_t *p = dscard_find_param(dom_id);
    if (p != NULL)
        dscard_destroy_param(p);
}

void dscard_wake_param(uint64_t dom_id)
{
    ds_card_param_t *p = dscard_findlock_param(dom_id);
    if (p == NULL)
        return;
    p->sync = false;
    cond_signal(&p->cond);
    dscard_unlock_param(p);
}

bool dscard_check_continue(uint32_t type, uint64_t msg_num)
{
    return (type == CARD_MSG_EVENT || type == CARD_MSG_REPLY) && msg_num == 0;
}

void dscard_seq_enqueue(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_seq_enqueue(svc, msg, len);
}
