/*
 * The "agent-device" plug-in: validation requests for a device path
 * (msg_type 1) or a network interface (msg_type 2). Request: msg_info the
 * name's length with its NUL, body the name and its NUL. Reply: flag bits
 * in msg_info and, for a device path, a verdict word as its first data.
 */
#include "devagent.h"

#include <string.h>

#include "ds_agent.h"
#include "ds_desc.h"
#include "ds_errno.h"

#define DSADEV_SVC "agent-device"
#define DSADEV_PATH 1
#define DSADEV_NIC  2

static uint64_t dsadev_seq;

/* Replies go to their requester; nothing else is expected. */
static void dsadev_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_agent_offer(svc, msg, len);
}

static svc_ops_t dsadev_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = dsadev_data_handler,
    .seq_handler = NULL,
    .data = NULL,
};

static const char *const dsadev_chans[] = { "ds", "libds" };
static const ds_service_t dsadev_services[] = {
    { .id = DSADEV_SVC, .props = 0, .ops = &dsadev_ops },
};
static const prot_version_t dsadev_versions[] = { { 1, 0 } };
static ds_ver_t dsadev_lib_versions[] = { { 1, 0 } };
static ds_lib_template_t dsadev_info[] = {
    { DSADEV_SVC, dsadev_lib_versions },
};

static const ds_plugin_desc_t dsadev_desc = {
    .chans = dsadev_chans,
    .services = dsadev_services,
    .versions = dsadev_versions,
    .lib_templates = dsadev_info,
};

DS_PLUGIN_ENTRY_POINTS(dsadev_desc)

/* The status a reply gives for a request of type. */
static int reply_status(uint32_t type, ds_agent_reply_t *reply)
{
    if (type == DSADEV_NIC)
        return (reply->msg_info & 1) != 0 ? 1 : 0;
    uint32_t verdict = 0;
    int status = 0;
    /* Only a reply that holds the verdict word has one. */
    if (wire_get_u32(&reply->data, &verdict) == 0 && (verdict == 1 || verdict == 2))
        status = (int)verdict;
    if ((reply->msg_info & 2) != 0)
        status += DSADEV_STATUS_FLAG1;
    if ((reply->msg_info & 4) != 0)
        status += DSADEV_STATUS_FLAG2;
    return status;
}

static int dsadev_validate(tarn_t *tarnp, uint32_t type, const char *name, int *status)
{
    *status = 0;
    size_t namelen = name != NULL ? strlen(name) : 0;
    if (namelen == 0 || namelen > DSADEV_MAX_NAME)
        return DS_EINVAL;

    ds_agent_req_t req;
    int rc = ds_agent_begin(&req, tarnp, DSADEV_SVC, &dsadev_seq, type, (uint32_t)namelen + 1,
                            namelen + 1);
    if (rc != 0)
        return rc;
    wire_put_bytes(&req.msg.w, name, namelen);   /* the NUL is already 0 */

    ds_agent_reply_t reply;
    rc = ds_agent_finish(&req, DSADEV_TIMEOUT, &reply);
    if (rc != 0)
        return rc;
    *status = reply_status(type, &reply);
    ds_agent_reply_free(&reply);
    return 0;
}

extern "C" {

int dsadev_get_path_status(tarn_t *tarnp, const char *path, int *status)
{
    return dsadev_validate(tarnp, DSADEV_PATH, path, status);
}

int dsadev_get_nic_status(tarn_t *tarnp, const char *nic, int *status)
{
    return dsadev_validate(tarnp, DSADEV_NIC, nic, status);
}

} /* extern "C" */
