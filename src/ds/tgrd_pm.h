#ifndef TGRD_PM_H
#define TGRD_PM_H
/*
 * The daemon's power management as the power-policy plug-in sees it: the
 * record of a guest that sent a policy, the policy values, and the claim,
 * release and policy functions. The record's lock and condition are the
 * light-weight thread layer's.
 */
#include <stdint.h>

#include "thr.h"
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum pm_policy {
    PM_POLICY_NOT_SUPPORTED = 1,
    PM_POLICY_UNKNOWN = 2,
    PM_POLICY_PERFORMANCE = 3,
    PM_POLICY_ELASTIC = 4,
    PM_POLICY_DISABLED = 5,
    PM_POLICY_MAX = 6
} pm_policy_t;

typedef enum pwr_req_status {
    PS_SUCCESS = 0,
    PS_BADSEQN = 1,
    PS_EAUTH = 2,
    PS_ENOTSUPP = 3,
    PS_EINVAL = 4,
    PS_EILLEGAL = 5,
    PS_TIMEDOUT = 6,
    PS_ASYNC = 7,
    PS_AGAIN = 8,
    PS_PENDING = 9,
    PS_FAILURE = 10
} pwr_req_status_t;

/*
 * One guest that sent a policy. The daemon creates it and starts the
 * policy thread on it; the thread sets up the lock, the condition and the
 * two flags, and frees the record when it ends. The daemon sets
 * pmsvc_policy_change or pmsvc_thread_exit and signals, both under
 * pmsvc_tx_lock.
 */
typedef struct pm_guest_policy {
    ds_svc_t *svc;               /* the guest's "pm-rm" */
    int pmsvc_policy_change;
    int pmsvc_thread_exit;
    cond_t pmsvc_tx_cv;
    mutex_t pmsvc_tx_lock;
    int disabled;
    uint64_t ttfc;
    uint64_t ttmr;
    pm_policy_t applied_policy;
} pm_guest_policy_t;

typedef void *(*pm_policy_thread_t)(void *record);

/* Claims or releases the resource rm_req for tarnp; *out is the verdict.
 * 0 when the daemon's function succeeded. */
int pm_claim_rm(tarn_t *tarnp, uint32_t rm_req, int major, int minor, uint32_t *out);
int pm_release_rm(tarn_t *tarnp, int flag, uint32_t rm_req, uint32_t *out);

/* A guest's policy text and the values it stands for; non-zero when the
 * text is not a policy. */
int pmi_decode_policy(const char *text, int *disabled, uint64_t *t1, uint64_t *t2);
void pmi_corvane_to_kral_policy(pm_policy_t *policy, int disabled, uint64_t t1);
void pmi_kral_to_corvane_policy(pm_policy_t policy, int *disabled, uint64_t *t1, uint64_t *t2);
/* With buf NULL the length of the text (without its NUL); with a buffer
 * of at least that length 0 when the text was written. */
int pmi_encode_policy(int disabled, uint64_t t1, uint64_t t2, char *buf, int len);
/* The system-wide applied policy. */
void pmi_get_snmp_applied_policy(pm_policy_t *policy);

/* The guests' records: the list's reset at registration, the record of a
 * domain, a new record with its thread started on body (NULL on
 * failure), the record entered or updated in the daemon's list, and a
 * domain's entry removed. */
void pmi_init_guest_policy_list(void);
void pmi_clear_guest_policy_list(tarn_t *tarnp);
pm_guest_policy_t *pmi_find_guest_policy(tarn_t *tarnp, int flag);
pm_guest_policy_t *pmi_create_guest_policy(ds_svc_t *svc, pm_policy_thread_t body);
pwr_req_status_t pmi_add_guest_policy(pm_guest_policy_t *record);
void pmi_del_guest_policy_by_name(const char *tarn_name);

#ifdef __cplusplus
}
#endif
#endif
