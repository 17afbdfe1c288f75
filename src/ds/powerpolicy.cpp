/*
 * The "pm-rm" plug-in: registration, and the answer to every guest
 * message, worked on the sequencer. The daemon decides; this side only
 * translates messages into its pm_* and pmi_* calls.
 */
#include "powerpolicy.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "ds_desc.h"
#include "ds_msg.h"
#include "powerpolicy_internal.h"
#include "tgrd_pm.h"
#include "util.h"
#include "wire.h"

#define PM_RM_SVC "pm-rm"

static void pm_rm_reg_handler(ds_svc_t *svc);
static void pm_rm_unreg_handler(ds_svc_t *svc);
static void pm_rm_data_handler(ds_svc_t *svc, void *msg, uint32_t len);
static void pm_rm_seq_handler(ds_svc_t *svc, void *msg, uint32_t len);

static svc_ops_t pm_rm_ops = {
    .reg_handler = pm_rm_reg_handler,
    .unreg_handler = pm_rm_unreg_handler,
    .data_handler = pm_rm_data_handler,
    .seq_handler = pm_rm_seq_handler,
    .data = NULL,
};

static const char *const pm_rm_chans[] = { "ds", "libds" };
static const ds_service_t pm_rm_services[] = {
    { .id = PM_RM_SVC, .props = 0, .ops = &pm_rm_ops },
};
static const prot_version_t pm_rm_versions[] = { { 1, 1 }, { 1, 0 } };
static ds_ver_t pm_rm_lib_versions[] = { { 1, 1 }, { 1, 0 } };
static ds_lib_template_t pmsvc_info[] = {
    { PM_RM_SVC, pm_rm_lib_versions },
};

static const ds_plugin_desc_t pm_rm_desc = {
    .chans = pm_rm_chans,
    .services = pm_rm_services,
    .versions = pm_rm_versions,
    .lib_templates = pmsvc_info,
};

/* Guest policies exist from version 1.1 on. */
static bool has_policies(const ds_svc_t *svc)
{
    return svc->version.major_number > 1 ||
           (svc->version.major_number == 1 && svc->version.minor_number >= 1);
}

static void pm_rm_reg_handler(ds_svc_t *svc)
{
    if (!has_policies(svc))
        return;
    pmi_init_guest_policy_list();
    pmi_clear_guest_policy_list(svc->chan->tarnp);
}

static void pm_rm_unreg_handler(ds_svc_t *svc)
{
    if (has_policies(svc) && svc->chan->tarnp != NULL)
        pmi_del_guest_policy_by_name(svc->chan->tarnp->namep);
}

static void pm_rm_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_seq_enqueue(svc, msg, len);
}

/* The policy text of a PMRM_POLICY_TO_TARNS message, whose reader stands
 * after the header: its len bytes must lie within the message and hold
 * the text's NUL. */
static bool read_policy_text(wire_reader_t *r, std::string *text)
{
    uint32_t req, len;
    const uint8_t *data;
    if (wire_get_u32(r, &req) != 0 || wire_get_u32(r, &len) != 0 ||
        wire_get_bytes(r, &data, len) != 0)
        return false;
    const void *nul = memchr(data, '\0', len);
    if (nul == NULL)
        return false;
    text->assign((const char *)data, (size_t)((const uint8_t *)nul - data));
    return true;
}

/* Works one request of type type (its reader after the header) and gives
 * the reply's payload value; true when the daemon's function succeeded. */
static bool pm_rm_work(ds_svc_t *svc, uint32_t type, wire_reader_t *r, uint32_t *value)
{
    tarn_t *tarnp = svc->chan->tarnp;
    uint32_t rm_req;
    *value = 0;
    switch (type) {
    case PMRM_CLAIM_MSG:
        return wire_get_u32(r, &rm_req) == 0 &&
               pm_claim_rm(tarnp, rm_req, svc->version.major_number,
                           svc->version.minor_number, value) == 0;
    case PMRM_RELEASE_MSG:
        return wire_get_u32(r, &rm_req) == 0 && pm_release_rm(tarnp, 0, rm_req, value) == 0;
    case PMRM_POLICY_TO_TARNS: {
        std::string text;
        bool ok = read_policy_text(r, &text) &&
                  pm_svc_incoming_policy(svc, text.c_str()) == PS_SUCCESS;
        *value = ok ? PMRM_TARNS_POLICY_ACK : PMRM_TARNS_POLICY_NAK;
        return ok;
    }
    default:
        return false;
    }
}

/* Every message is answered one way with the layout of the negotiated
 * version, except the guest's own kind of message (131) and messages at a
 * version without a layout. A message too short for its header carries
 * no number to answer and is left. */
static void pm_rm_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    if (svc->version.major_number != 1 || svc->version.minor_number > 1)
        return;
    wire_reader_t r;
    uint32_t req_num, type;
    if (ds_payload_reader(&r, msg, len) != 0 || wire_get_u32(&r, &req_num) != 0 ||
        wire_get_u32(&r, &type) != 0 || type == PMRM_POLICY_TO_CORVANE)
        return;

    uint32_t value;
    bool ok = pm_rm_work(svc, type, &r, &value);

    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl,
                    svc->version.minor_number == 0 ? PMSVC_V1_0_LEN : PMSVC_V1_1_LEN);
    wire_put_u32(&m.w, req_num);
    wire_put_u32(&m.w, ok ? PMRM_ACK : PMRM_FAILURE);
    wire_put_u32(&m.w, value);
    (void)ds_send_answer(svc->chan, &m);
}

extern "C" {

const uint32_t _lib_version = DS_LIB_VERSION;

/* Nothing is offered where the daemon does not manage power. */
svc_info_t *info(void)
{
    return option.allow_pm != 0 ? ds_build_svc_info(&pm_rm_desc) : NULL;
}

svc_ops_t *ops(const char *svc_id)
{
    return ds_find_ops(&pm_rm_desc, svc_id);
}

} /* extern "C" */
