/*
 * The "agent-dio" plug-in: its registration, the registration handlers
 * that follow the guest's IOV generation and start the poll of a root
 * domain, and the data handler that matches replies and takes in the
 * guest's state changes.
 */
#include <stdlib.h>

#include "dioagent_internal.h"
#include "ds_agent.h"
#include "ds_desc.h"
#include "ds_msg.h"
#include "util.h"
#include "wire.h"

#define DSDIO_REG_REPETITIONS 3
#define DSDIO_REG_INTERVAL    15     /* seconds */

/* From these versions on the guest speaks dynamic IOV, and SR-IOV. */
static const prot_version_t dynamic_iov_version = { 1, 2 };
static const prot_version_t sriov_version = { 1, 1 };

static void dsdio_reg_handler(ds_svc_t *svc);
static void dsdio_unreg_handler(ds_svc_t *svc);
static void dsdio_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t dsdio_ops = {
    .reg_handler = dsdio_reg_handler,
    .unreg_handler = dsdio_unreg_handler,
    .data_handler = dsdio_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const dsdio_chans[] = { "ds", "libds" };
static const ds_service_t dsdio_services[] = {
    { .id = DSDIO_SVC, .props = 0, .ops = &dsdio_ops },
};
static const prot_version_t dsdio_versions[] = { { 1, 2 }, { 1, 1 }, { 1, 0 } };
static ds_ver_t dsdio_lib_versions[] = { { 1, 2 }, { 1, 1 }, { 1, 0 } };
static ds_lib_template_t dsdio_info[] = {
    { DSDIO_SVC, dsdio_lib_versions },
};

static const ds_plugin_desc_t dsdio_desc = {
    .chans = dsdio_chans,
    .services = dsdio_services,
    .versions = dsdio_versions,
    .lib_templates = dsdio_info,
};

DS_PLUGIN_ENTRY_POINTS(dsdio_desc)

static iov_capab_t capab_of(prot_version_t v)
{
    if (ds_version_at_least(v, dynamic_iov_version))
        return IOV_CAPAB_DIOV;
    if (ds_version_at_least(v, sriov_version))
        return IOV_CAPAB_SRIOV;
    return IOV_CAPAB_SDIO;
}

static tarn_t *svc_tarn(ds_svc_t *svc)
{
    return svc->chan != NULL ? svc->chan->tarnp : NULL;
}

static void dsdio_reg_handler(ds_svc_t *svc)
{
    tarn_t *tarnp = svc_tarn(svc);
    if (tarnp == NULL)
        return;
    __atomic_store_n(&tarnp->iov_capab, capab_of(svc->version), __ATOMIC_SEQ_CST);
    if (pcie_is_root_domain(tarnp))
        (void)dsdio_start_poll(tarnp, DSDIO_REG_REPETITIONS, DSDIO_REG_INTERVAL, 0);
}

/* Under the lock, so that a poll thread about to sleep sees it. */
static void dsdio_unreg_handler(ds_svc_t *svc)
{
    tarn_t *tarnp = svc_tarn(svc);
    if (tarnp == NULL)
        return;
    mutex_lock(&tarnp->iov_cv_lock);
    __atomic_store_n(&tarnp->iov_capab, IOV_CAPAB_NONE, __ATOMIC_SEQ_CST);
    cond_signal(&tarnp->iov_cv);
    mutex_unlock(&tarnp->iov_cv_lock);
}

/* A state change of a root domain that speaks SR-IOV or later asks for
 * one fresh fetch, unless a poll thread runs already. */
static void dsdio_state_change(tarn_t *tarnp, uint64_t msg_num)
{
    if (!pcie_is_root_domain(tarnp) ||
        __atomic_load_n(&tarnp->iov_capab, __ATOMIC_SEQ_CST) < IOV_CAPAB_SRIOV)
        return;
    if (msg_num == DSDIO_STATE_CHANGE_NUM) {
        (void)dsdio_start_poll(tarnp, 1, 0, 1);
        return;
    }
    mutex_lock(&tarnp->iov_cv_lock);
    int polling = tarnp->flag.iov_disable_async_refresh;
    mutex_unlock(&tarnp->iov_cv_lock);
    if (!polling)
        warning("Expected msg num 0x%llx for STATE CHANGE msg, but received 0x%llx",
                (unsigned long long)DSDIO_STATE_CHANGE_NUM, (unsigned long long)msg_num);
}

static void dsdio_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    wire_reader_t r;
    tgra_message_header_t h;
    if (ds_agent_header(&r, msg, len, &h) != 0) {
        free(msg);
        return;
    }
    if (ds_offer_reply(svc, msg, len, h.msg_num) == 1)
        return;
    /* ds_offer_reply freed it: only the header read above is used. */
    tarn_t *tarnp = svc_tarn(svc);
    if (h.msg_type == DSDIO_STATE_CHANGE && tarnp != NULL)
        dsdio_state_change(tarnp, h.msg_num);
}
