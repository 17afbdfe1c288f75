/*
 * Guest policies: applying the policy a guest sent, and the thread per
 * such guest that sends it the system's applied policy at start and after
 * every change.
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "ds_msg.h"
#include "powerpolicy.h"
#include "powerpolicy_internal.h"
#include "tgrd_pm.h"
#include "util.h"
#include "wire.h"

/* The number of the next policy sent to any guest. */
static uint32_t pmsvc_seqno = 1;
static pthread_mutex_t pmsvc_lock = PTHREAD_MUTEX_INITIALIZER;
/* Records whose thread has set up its lock, condition and flags; the
 * record is given to the daemon's list only then, so that the daemon
 * never signals a condition not yet made nor has a flag it set cleared. */
static pthread_cond_t pmsvc_ready_cv = PTHREAD_COND_INITIALIZER;
static std::vector<pm_guest_policy_t *> pmsvc_ready;

static uint32_t next_seqno(void)
{
    pthread_mutex_lock(&pmsvc_lock);
    uint32_t n = pmsvc_seqno++;
    pthread_mutex_unlock(&pmsvc_lock);
    return n;
}

static void announce_ready(pm_guest_policy_t *p)
{
    pthread_mutex_lock(&pmsvc_lock);
    pmsvc_ready.push_back(p);
    pthread_cond_broadcast(&pmsvc_ready_cv);
    pthread_mutex_unlock(&pmsvc_lock);
}

static void wait_ready(pm_guest_policy_t *p)
{
    pthread_mutex_lock(&pmsvc_lock);
    std::vector<pm_guest_policy_t *>::iterator it;
    while ((it = std::find(pmsvc_ready.begin(), pmsvc_ready.end(), p)) == pmsvc_ready.end())
        pthread_cond_wait(&pmsvc_ready_cv, &pmsvc_lock);
    pmsvc_ready.erase(it);
    pthread_mutex_unlock(&pmsvc_lock);
}

/* Asks the thread of a record the daemon never listed to end. */
static void end_thread(pm_guest_policy_t *p)
{
    mutex_lock(&p->pmsvc_tx_lock);
    p->pmsvc_thread_exit = 1;
    cond_signal(&p->pmsvc_tx_cv);
    mutex_unlock(&p->pmsvc_tx_lock);
}

int pm_svc_incoming_policy(ds_svc_t *svc, const char *text)
{
    int disabled = 0;
    uint64_t t1 = 0, t2 = 0;
    if (pmi_decode_policy(text, &disabled, &t1, &t2) != 0)
        return PS_FAILURE;
    pm_policy_t policy;
    pmi_corvane_to_kral_policy(&policy, disabled, t1);

    bool created = false;
    pm_guest_policy_t *p = pmi_find_guest_policy(svc->chan->tarnp, 1);
    if (p == NULL) {
        p = pmi_create_guest_policy(svc, pmsvc_tx_policy_thread);
        if (p == NULL)
            return PS_FAILURE;
        wait_ready(p);
        created = true;
    }
    p->disabled = disabled;
    p->ttfc = t1 * 1000;
    p->ttmr = t2 * 1000000;
    p->applied_policy = policy;
    pwr_req_status_t st = pmi_add_guest_policy(p);
    /* A record the daemon did not take has nobody else to end its thread. */
    if (st != PS_SUCCESS && created)
        end_thread(p);
    return st;
}

/* Sends policy to the guest as text; nothing when it cannot be encoded
 * or the guest's service is no longer registered. */
static void pm_svc_send_policy(ds_svc_t *svc, pm_policy_t policy)
{
    if (svc->hdl == 0)
        return;
    int disabled = 0;
    uint64_t t1 = 0, t2 = 0;
    pmi_kral_to_corvane_policy(policy, &disabled, &t1, &t2);
    int textlen = pmi_encode_policy(disabled, t1, t2, NULL, 0);
    if (textlen < 0)
        return;
    /* Room for the NUL beside the text the daemon counts. */
    std::vector<char> text((size_t)textlen + 1, '\0');
    if (pmi_encode_policy(disabled, t1, t2, text.data(), textlen + 1) != 0)
        return;
    size_t n = strnlen(text.data(), (size_t)textlen);

    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, PMSVC_V1_1_LEN + n + 1);
    wire_put_u32(&m.w, next_seqno());
    wire_put_u32(&m.w, PMRM_POLICY_TO_CORVANE);
    wire_put_u32(&m.w, PMRM_POLICY_TO_CORVANE);
    wire_put_u32(&m.w, (uint32_t)(n + 1));
    wire_put_bytes(&m.w, text.data(), n);
    (void)ds_send_answer(svc->chan, &m);
}

extern "C" {

DS_EXPORT void *pmsvc_tx_policy_thread(void *record)
{
    pm_guest_policy_t *p = (pm_guest_policy_t *)record;
    p->pmsvc_policy_change = 0;
    p->pmsvc_thread_exit = 0;
    mutex_init(&p->pmsvc_tx_lock, USYNC_THREAD, NULL);
    cond_init(&p->pmsvc_tx_cv, USYNC_THREAD, NULL);
    announce_ready(p);

    pm_policy_t last;
    pmi_get_snmp_applied_policy(&last);
    pm_svc_send_policy(p->svc, last);

    mutex_lock(&p->pmsvc_tx_lock);
    for (;;) {
        /* A change or an exit asked while the thread was sending is
         * waiting in its flag. */
        while (p->pmsvc_policy_change == 0 && p->pmsvc_thread_exit == 0)
            cond_wait(&p->pmsvc_tx_cv, &p->pmsvc_tx_lock);
        if (p->pmsvc_thread_exit != 0)
            break;
        p->pmsvc_policy_change = 0;
        mutex_unlock(&p->pmsvc_tx_lock);

        pm_policy_t now;
        pmi_get_snmp_applied_policy(&now);
        if (now != last)
            pm_svc_send_policy(p->svc, now);
        last = now;
        mutex_lock(&p->pmsvc_tx_lock);
    }
    mutex_unlock(&p->pmsvc_tx_lock);

    cond_destroy(&p->pmsvc_tx_cv);
    mutex_destroy(&p->pmsvc_tx_lock);
    free(p);
    return NULL;
}

} /* extern "C" */
