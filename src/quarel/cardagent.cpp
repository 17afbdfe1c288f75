/*
 * The "agent-card" plug-in's registration and handlers: card events are
 * coalesced into the domain's record, whose worker does the talking; the
 * sequencer step keeps the domain's own slots and relays them.
 */
#include <stdlib.h>
#include <string.h>

#include "cardagent_internal.h"
#include "cardrelay.h"
#include "ds_desc.h"
#include "ds_msg.h"
#include "util.h"

/* The domain a service's channel belongs to, NULL when none. */
static tarn_t *svc_tarn(ds_svc_t *svc)
{
    tarn_t *t = svc != NULL && svc->chan != NULL ? svc->chan->tarnp : NULL;
    return t != NULL && t->idp != NULL ? t : NULL;
}

/* A registration change of the domain's service lets its worker go on. */
static void dscard_reg_handler(ds_svc_t *svc)
{
    tarn_t *t = svc_tarn(svc);
    if (t != NULL)
        dscard_wake_param(t->idp->id);
}

static void dscard_unreg_handler(ds_svc_t *svc)
{
    dscard_reg_handler(svc);
}

/* Adds a card event to the domain's record, or starts a record and its
 * worker. msg is owned. */
static void dscard_add_event(ds_svc_t *svc, tarn_t *t, void *msg, uint32_t len,
                             const card_msg_view_t *v)
{
    uint64_t dom_id = t->idp->id;
    ds_card_param_t *p = dscard_findlock_param(dom_id);
    if (p != NULL) {
        p->busy++;
        p->last_msg_type = v->hdr.msg_type;
        free(p->last_msg);
        p->last_msg = msg;
        p->last_msg_len = len;
        memcpy(p->last_ap_id, v->ap_id, CARD_AP_ID_LEN);
        dscard_unlock_param(p);
        return;
    }
    dscard_add_param(dom_id, msg, len, v->hdr.msg_type, v->ap_id);
    agent_card_evt_t *evt = (agent_card_evt_t *)xmalloc(sizeof(*evt), __LINE__, __FILE__);
    evt->svc = svc;
    if (thr_create(NULL, 0, dscard_work_thread, evt, THR_DAEMON, NULL) != 0) {
        warning("%s, %s : Could not create worker thread. dom_id = %llu", DSCARD_SVC,
                "dscard_data_handler", (unsigned long long)dom_id);
        dscard_finddel_param(dom_id);
        free(evt);
    }
}

static void dscard_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    card_msg_view_t v;
    tarn_t *t = svc_tarn(svc);
    if (card_read(msg, len, &v) != 0) {
        free(msg);
        return;
    }
    uint32_t type = v.hdr.msg_type;
    if (type != CARD_MSG_EVENT && type != CARD_MSG_REQUEST &&
        ds_check_reply(svc, msg, len, v.hdr.msg_num) == 1)
        return;
    if (t == NULL || !dscard_check_continue(type, v.hdr.msg_num)) {
        free(msg);
        return;
    }
    /* msg_info is the peer's: the record keeps the ap_id as its 1024
     * bytes, whatever they hold. */
    dscard_add_event(svc, t, msg, len, &v);
}

/* Relays the fixed MD through "agent-card-backup". */
static void relay(md_t *md, const char *dom_name)
{
    dscard_bk_relay_send_f *send = (dscard_bk_relay_send_f *)ds_channel_service_routine(
        ds_sp_channel(), DSCARD_BK_SVC, DSCARD_BK_RELAY);
    if (send != NULL && send(md) != 0)
        warning("%s, %s : It failed to send message.", DSCARD_SVC, dom_name);
}

static void dscard_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    tarn_t *t = svc_tarn(svc);
    if (t == NULL)
        return;
    card_msg_view_t v;
    if (msg != NULL && card_read(msg, len, &v) == 0) {
        md_t *md = v.md != NULL ? md_scan_bin(v.md, v.md_len) : NULL;
        if (md == NULL)
            warning("%s, %s : Data format error", DSCARD_SVC, t->namep);
        else if (dscard_fix_md_data(md, t, NULL) != 1)
            warning("%s, %s : Data fix error.", DSCARD_SVC, t->namep);
        else
            relay(md, t->namep);
        md_fini(md);
    }
    dscard_wake_param(t->idp->id);
}

static svc_ops_t ds_card_ops = {
    .reg_handler = dscard_reg_handler,
    .unreg_handler = dscard_unreg_handler,
    .data_handler = dscard_data_handler,
    .seq_handler = dscard_seq_handler,
    .data = NULL,
};

static const char *const ds_card_chans[] = { "ds", "libds" };
static const ds_service_t ds_card_services[] = {
    { .id = DSCARD_SVC, .props = 0, .ops = &ds_card_ops },
};
static const prot_version_t ds_card_versions[] = { { 1, 0 } };
static ds_ver_t ds_card_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t ds_card_info[] = {
    { DSCARD_SVC, ds_card_lib_versions },
};

static const ds_plugin_desc_t ds_card_desc = {
    .chans = ds_card_chans,
    .services = ds_card_services,
    .versions = ds_card_versions,
    .lib_templates = ds_card_info,
};

DS_PLUGIN_ENTRY_POINTS(ds_card_desc)
