/*
 * The "dr-mem" plug-in: its registration, the registration and data
 * handlers, and cancelling a removal. Adding, removing and querying
 * memory are in their own units.
 */
#include <stdlib.h>

#include "ds_desc.h"
#include "ds_msg.h"
#include "memreconf_internal.h"
#include "util.h"

static void dr_mem_reg_handler(ds_svc_t *svc);
static void dr_mem_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t dr_mem_ops = {
    .reg_handler = dr_mem_reg_handler,
    .unreg_handler = NULL,
    .data_handler = dr_mem_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const dr_mem_chans[] = { "ds", "libds" };
static const ds_service_t dr_mem_services[] = {
    { .id = DR_MEM_SVC, .props = 0, .ops = &dr_mem_ops },
};
static const prot_version_t dr_mem_versions[] = { { 1, 0 } };
static ds_ver_t dr_mem_cap_versions[] = { { 1, 1 }, { 1, 0 } };
static ds_lib_template_t ds_mem_info[] = {
    { DR_MEM_SVC, dr_mem_cap_versions },
};

static const ds_plugin_desc_t dr_mem_desc = {
    .chans = dr_mem_chans,
    .services = dr_mem_services,
    .versions = dr_mem_versions,
    .lib_templates = ds_mem_info,
};

DS_PLUGIN_ENTRY_POINTS(dr_mem_desc)

/* A domain that registers again while a reconfiguration was under way
 * has to be brought in line by the daemon. */
static void dr_mem_reg_handler(ds_svc_t *svc)
{
    tarn_t *tarnp = svc->chan != NULL ? svc->chan->tarnp : NULL;
    if (tarnp != NULL && dr_mem_flag_is_set(tarnp, MEM_DR_FLAG_INPROG))
        seq_enqueue_work(mem_sync_with_domain, NULL, 0);
}

/* Replies go to their requester; anything else is dropped. */
static void dr_mem_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    uint32_t type;
    uint64_t req_num;
    if (len < DR_MEM_MIN_MSG_LEN || get_resp_msg_type(msg, len, &type, &req_num) != 0 ||
        (type != MEMDR_OK && type != MEMDR_ERROR)) {
        free(msg);
        return;
    }
    if (ds_offer_reply(svc, msg, len, req_num) == 0)
        zprintf("%s: dropping %s response %lld %c\n", "dr_mem_data_handler", DR_MEM_SVC,
                (long long)req_num, (char)type);
}

extern "C" int dr_mem_cancel(tarn_t *tarnp)
{
    mem_dr_state_t *st = &tarnp->mem_dr_state;
    if (__atomic_load_n(&st->statp, __ATOMIC_SEQ_CST) == NULL || !dr_mem_flag_is_set(tarnp, MEM_DR_FLAG_INPROG) ||
        tarnp->state != TARN_STATE_ACTIVE)
        return DR_MEM_FAILED;
    /* The removal reads the bit on its own thread before its next block. */
    __atomic_fetch_or(&st->flag, MEM_DR_FLAG_CANCEL, __ATOMIC_SEQ_CST);
    dr_mem_reply_t reply;
    int rv = dr_mem_send_request(tarnp, MEMDR_CANCEL, 0, NULL, &reply);
    if (rv == 0)
        dr_mem_reply_free(&reply);
    return rv;
}
