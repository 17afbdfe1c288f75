/*
 * The worker of one domain: it takes the domain's pending card events,
 * asks the domain for its card configuration, hands the reply to the
 * sequencer and waits for it, until a round ends with no new event.
 */
#include <stdlib.h>
#include <string.h>

#include "card_md.h"
#include "cardagent_internal.h"
#include "ds_agent.h"
#include "ds_errno.h"
#include "util.h"

/* The numbers of the requests to the domains. */
static uint64_t ds_card_seq = 1;

int dscard_send_dsdata(tarn_t *tarnp, uint32_t type, const uint8_t *ap_id, md_t *md,
                       ds_msg_t *reply)
{
    reply->buf = NULL;
    reply->len = 0;
    card_md_bin_t bin;
    if (card_md_bin(md, &bin) != 0) {
        card_md_bin_free(&bin);
        return DS_EINVAL;
    }
    ds_agent_req_t req;
    int rc = ds_agent_begin(&req, tarnp, DSCARD_SVC, &ds_card_seq, type, card_msg_info(bin.len),
                            card_body_len(bin.len));
    if (rc == 0) {
        card_put_body(&req.msg.w, ap_id, bin.buf, bin.len);
        ds_agent_reply_t r;
        rc = ds_agent_finish(&req, DSCARD_TIMEOUT, &r);
        if (rc == 0) {
            reply->buf = r.buf;
            reply->len = r.len;
        }
    }
    card_md_bin_free(&bin);
    return rc;
}

/* Takes the pending event out of the locked record p: its type, a copy
 * of it, and the ap_id to send (zero when several events are pending). */
static uint32_t take_event(ds_card_param_t *p, void **copy, uint32_t *len,
                           uint8_t ap_id[CARD_AP_ID_LEN])
{
    uint32_t type = p->last_msg_type;
    *copy = p->last_msg;
    *len = p->last_msg_len;
    if (p->busy == 1)
        memcpy(ap_id, p->last_ap_id, CARD_AP_ID_LEN);
    else
        memset(ap_id, 0, CARD_AP_ID_LEN);
    p->busy = 0;
    p->last_msg = NULL;
    p->last_msg_len = 0;
    p->last_msg_type = 0;
    memset(p->last_ap_id, 0, CARD_AP_ID_LEN);
    return type;
}

/* Waits on the locked record p until the sequencer handler has run;
 * after a failed wait the events counted meanwhile are dropped. */
static void wait_for_sequencer(ds_card_param_t *p)
{
    while (p->sync) {
        int rc = cond_reltimedwait(&p->cond, &p->lock, &p->to);
        if (rc != 0 && p->sync) {
            warning("%s, %s : call to cond_reltimedwait dom_id = %llu %s", DSCARD_SVC,
                    "dscard_work_thread", (unsigned long long)p->dom_id,
                    rc == THR_ETIME ? "timed out" : "failed");
            p->sync = false;
            p->busy = 0;
        }
    }
}

void *dscard_work_thread(void *arg)
{
    if (arg == NULL) {
        warning("%s Internal error : the argument is missing.", DSCARD_SVC);
        return NULL;
    }
    ds_svc_t *svc = ((agent_card_evt_t *)arg)->svc;
    free(arg);
    tarn_t *d = svc->chan->tarnp;
    uint64_t dom_id = d->idp->id;

    ds_card_param_t *p = dscard_findlock_param(dom_id);
    if (p == NULL) {
        warning("%s, %s : Data was not found at first. dom_id = %llu", DSCARD_SVC,
                "dscard_work_thread", (unsigned long long)dom_id);
        return NULL;
    }
    while (p->busy > 0) {
        void *msg;
        uint32_t len;
        uint8_t ap_id[CARD_AP_ID_LEN];
        uint32_t type = take_event(p, &msg, &len, ap_id);
        dscard_unlock_param(p);

        if (type == CARD_MSG_EVENT) {
            free(msg);
            ds_msg_t reply;
            int rc = dscard_send_dsdata(d, CARD_MSG_REQUEST, ap_id, NULL, &reply);
            if (rc != 0) {
                p = dscard_findlock_param(dom_id);
                break;
            }
            msg = reply.buf;
            len = reply.len;
        }
        p = dscard_findlock_param(dom_id);
        if (p == NULL) {
            warning("%s, %s : Data was not found. dom_id = %llu", DSCARD_SVC, "dscard_work_thread",
                    (unsigned long long)dom_id);
            free(msg);
            return NULL;
        }
        dscard_seq_enqueue(svc, msg, len);
        p->sync = true;
        wait_for_sequencer(p);
    }
    if (p != NULL) {
        /* From here on a new event starts a new record and worker. */
        __atomic_store_n(&p->deleting, true, __ATOMIC_SEQ_CST);
        dscard_unlock_param(p);
        dscard_destroy_param(p);
    }
    return NULL;
}
