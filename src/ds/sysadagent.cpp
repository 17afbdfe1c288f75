/*
 * The "agent-sysadmin" plug-in: shutdown and reboot requests to a guest's
 * agent. Request body: reboot flag u32, text length u32, the text and its
 * NUL (a single 0 byte without text).
 */
#include "sysadagent.h"

#include <string.h>

#include "ds_agent.h"
#include "ds_desc.h"
#include "ds_errno.h"

#define DSASYSAD_SVC "agent-sysadmin"
#define DSASYSAD_SHUTDOWN 1      /* msg_type of the request */

static uint64_t dsasysad_seq;

/* Replies go to their requester; nothing else is expected. */
static void dsasysad_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_agent_offer(svc, msg, len);
}

static svc_ops_t dsasysad_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = dsasysad_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const dsasysad_chans[] = { "ds", "libds" };
static const ds_service_t dsasysad_services[] = {
    { .id = DSASYSAD_SVC, .props = 0, .ops = &dsasysad_ops },
};
static const prot_version_t dsasysad_versions[] = { { 1, 0 } };
static ds_ver_t dsasysad_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t dsasysad_info[] = {
    { DSASYSAD_SVC, dsasysad_lib_versions },
};

static const ds_plugin_desc_t dsasysad_desc = {
    .chans = dsasysad_chans,
    .services = dsasysad_services,
    .versions = dsasysad_versions,
    .lib_templates = dsasysad_info,
};

DS_PLUGIN_ENTRY_POINTS(dsasysad_desc)

extern "C" {

int dsasysad_send_shutdown(tarn_t *tarnp, cli_stop_t mode, const char *text)
{
    if (mode != SHUTDOWN && mode != REBOOT && mode != DOWN_OR_QUICK)
        return DS_EINVAL;
    size_t textlen = text != NULL ? strlen(text) : 0;
    if (textlen > DSASYSAD_MAX_TEXT)
        return DS_EINVAL;

    ds_agent_req_t req;
    int rc = ds_agent_begin(&req, tarnp, DSASYSAD_SVC, &dsasysad_seq, DSASYSAD_SHUTDOWN, 0,
                            8 + textlen + 1);
    if (rc != 0)
        return rc;
    wire_put_u32(&req.msg.w, mode == REBOOT ? 1 : 0);
    wire_put_u32(&req.msg.w, (uint32_t)textlen);
    wire_put_bytes(&req.msg.w, text, textlen);   /* the NUL is already 0 */

    ds_agent_reply_t reply;
    rc = ds_agent_finish(&req, DSASYSAD_TIMEOUT, &reply);
    if (rc == 0)
        ds_agent_reply_free(&reply);
    return rc;
}

} /* extern "C" */
