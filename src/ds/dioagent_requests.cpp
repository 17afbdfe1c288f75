/*
 * The "agent-dio" requests: the agent MD fetches and their hand-over to
 * the daemon, IOV property validation and dynamic configuration. Every
 * request carries its data padded with zeros to a multiple of 8 bytes.
 */
#include <stdlib.h>
#include <string.h>

#include "dioagent_internal.h"
#include "ds_agent.h"
#include "ds_errno.h"
#include "util.h"
#include "wire.h"

/* The handle and the agent header: the shortest reply a data request
 * accepts, and the longest that still carries no agent MD. */
#define DSDIO_MIN_REPLY   (DS_HANDLE_LEN + TGRA_HDR_LEN)

/* tgra_diov_cfg_msg_t: dev_type u64, rc_handle u64, then the path. */
#define DIOV_CFG_FIXED    16

static uint64_t dsdio_seq;

/* Sends a request of type with len bytes of data and judges its reply by
 * the agent rule; the send's own error (the time-out's 62) is passed on.
 * On 0 the caller frees *reply. */
static int dsdio_send_request_data(tarn_t *tarnp, uint32_t type, const void *data, uint32_t len,
                                   ds_agent_reply_t *reply)
{
    size_t padded = ((size_t)len + 7) & ~(size_t)7;
    ds_agent_req_t req;
    int rc = ds_agent_begin(&req, tarnp, DSDIO_SVC, &dsdio_seq, type, len, padded);
    if (rc != 0)
        return rc;
    if (len > 0)
        wire_put_bytes(&req.msg.w, data, len);
    rc = ds_agent_finish(&req, DSDIO_TIMEOUT, reply);
    return (rc == DS_EIO && reply->send_rc != 0) ? reply->send_rc : rc;
}

/* The reply's data of msg_info bytes; -1 when it claims more than came. */
static int reply_data(ds_agent_reply_t *reply, const uint8_t **data)
{
    return wire_get_bytes(&reply->data, data, reply->msg_info);
}

/* The guest's refusal: a buffer of msg_info bytes holding at most
 * msg_info - 1 characters of the reply's text and a NUL, read no further
 * than the reply's data, which the guest need not terminate. */
static char *reply_text(const uint8_t *data, uint32_t msg_info)
{
    char *text = (char *)xcalloc(1, (int)msg_info, __LINE__, __FILE__);
    memcpy(text, data, strnlen((const char *)data, msg_info - 1));
    return text;
}

/* The result of a request answered with nothing or a failure text. */
static int dsdio_text_result(ds_agent_reply_t *reply, char **errp)
{
    const uint8_t *data;
    int rc;
    if (reply->len < DSDIO_MIN_REPLY || reply_data(reply, &data) != 0)
        rc = DS_ENXIO;
    else if (reply->msg_info == 0)
        rc = 0;
    else {
        *errp = reply_text(data, reply->msg_info);
        rc = DS_EINVAL;
    }
    ds_agent_reply_free(reply);
    return rc;
}

/* Parses an agent MD and gives it to the daemon, on the sequencer when
 * queue is set; one that does not parse is dropped. */
static void dsdio_process_agent_data(tarn_t *tarnp, iov_seq_work_t type, const void *buf,
                                     uint32_t len, int queue)
{
    md_t *md = md_scan_bin(buf, len);
    if (md == NULL)
        return;
    iov_seq_work_arg_t *arg = (iov_seq_work_arg_t *)xcalloc(1, sizeof(*arg), __LINE__, __FILE__);
    arg->type = type;
    arg->tarnp = tarnp;
    arg->agent_mdp = md;
    if (queue)
        seq_enqueue_work(iov_seq_work, arg, 0);
    else
        (void)iov_seq_work(arg);
}

static int dsdio_fetch(tarn_t *tarnp, iov_seq_work_t type, int queue)
{
    void *buf;
    uint32_t len;
    int rc = dsdio_get_info(tarnp, &buf, &len, type);
    if (rc != 0)
        return rc;
    dsdio_process_agent_data(tarnp, type, buf, len, queue);
    free(buf);
    return 0;
}

extern "C" {

int dsdio_get_info(tarn_t *tarnp, void **bufp, uint32_t *lenp, int type)
{
    *bufp = NULL;
    *lenp = 0;
    ds_agent_reply_t reply;
    int rc = dsdio_send_request_data(tarnp, (uint32_t)type, NULL, 0, &reply);
    if (rc != 0)
        return rc;
    const uint8_t *data;
    if (reply.len <= DSDIO_MIN_REPLY || reply_data(&reply, &data) != 0) {
        ds_agent_reply_free(&reply);
        return DS_ENXIO;
    }
    /* A reply may carry more bytes than its msg_info, even none of them. */
    *bufp = xmalloc(reply.msg_info > 0 ? (int)reply.msg_info : 1, __LINE__, __FILE__);
    memcpy(*bufp, data, reply.msg_info);
    *lenp = reply.msg_info;
    ds_agent_reply_free(&reply);
    return 0;
}

int dsdio_get_io_info(tarn_t *tarnp, int queue)
{
    /* A PCIe agent MD that cannot be fetched skips the IOV one. */
    if (brix.pcie_agentmd_enabled) {
        int rc = dsdio_fetch(tarnp, IOV_WORK_PCIE_AGENTMD, queue);
        if (rc != 0)
            return rc;
    }
    if (!brix.iov_agentmd_enabled)
        return 0;
    return dsdio_fetch(tarnp, IOV_WORK_IOV_AGENTMD, queue);
}

int dsdio_validate_iov_props(tarn_t *tarnp, void *data, uint32_t len, char **errp)
{
    *errp = NULL;
    if (__atomic_load_n(&tarnp->iov_capab, __ATOMIC_SEQ_CST) < IOV_CAPAB_SRIOV)
        return DS_ENOTSUP;
    if (len != 0 && data == NULL)
        return DS_EINVAL;
    ds_agent_reply_t reply;
    int rc = dsdio_send_request_data(tarnp, DSDIO_VALIDATE_IOV_PROPS, data, len, &reply);
    return rc != 0 ? rc : dsdio_text_result(&reply, errp);
}

int dsdio_iov_config_dynamic(tarn_t *tarnp, iov_dynamic_cmd_t cmd, const char *path,
                             iov_devtype_t dev_type, uint64_t rc_handle, char **errp)
{
    *errp = NULL;
    /* No message type exists outside these. */
    if (cmd < IOV_DYNAMIC_ADD || cmd > IOV_DYNAMIC_REMOVE_QUERY)
        return DS_EINVAL;
    int with_path = dev_type != IOV_DEVTYPE_VRC && dev_type != IOV_DEVTYPE_PRC;
    if (with_path && path == NULL)
        return DS_EINVAL;

    size_t len = DIOV_CFG_FIXED + (with_path ? strlen(path) + 1 : 0);
    uint8_t *cfg = (uint8_t *)xcalloc(1, (int)len, __LINE__, __FILE__);
    wire_writer_t w;
    wire_writer_init(&w, cfg, len);
    wire_put_u64(&w, (uint64_t)dev_type);
    wire_put_u64(&w, rc_handle);
    if (with_path)
        wire_put_cstr(&w, path);
    ds_agent_reply_t reply;
    int rc = dsdio_send_request_data(tarnp, (uint32_t)cmd + DSDIO_CMD_TYPE_OFFSET, cfg,
                                     (uint32_t)len, &reply);
    free(cfg);
    return rc != 0 ? rc : dsdio_text_result(&reply, errp);
}

} /* extern "C" */
