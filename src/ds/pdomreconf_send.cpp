/*
 * The messages the daemon sends on "dr-pdom": status and progress of the
 * request being served, the heartbeat and its interval, and events.
 */
#include <stdlib.h>
#include <string.h>

#include "ds_msg.h"
#include "pdomreconf.h"
#include "pdomreconf_internal.h"
#include "util.h"
#include "wire.h"

#define DR_PDOM_TIMEOUT      60          /* seconds, SET_HEARTBEAT */
/* STATUS and PROGRESS: header, status, the text, 8 zero bytes. */
#define UPDATE_FIXED_LEN     (DR_PDOM_HDR_LEN + 8 + 8)
/* SET_HEARTBEAT: header, interval, 6 reserved bytes. */
#define SET_HEARTBEAT_LEN    (DR_PDOM_HDR_LEN + 8)
/* Unsolicited messages carry no request's number. */
#define ASYNC_SEQ            UINT64_MAX
/* The reply to SET_HEARTBEAT: handle, header, status. */
#define STATUS_REPLY_MIN     (DS_HANDLE_LEN + DR_PDOM_HDR_LEN + 8)

/* The result of an absent service, for SET_HEARTBEAT. */
#define HEARTBEAT_REFUSED    1

std::atomic<uint64_t> pending_seq{0};

ds_svc_t *get_dr_pdom_service(void)
{
    return ds_registered_svc(ds_sp_channel(), DR_PDOM_SVC);
}

/* Sends m one way; 0 when it was sent. */
static int do_send_msg(ds_out_msg_t *m, uint64_t seq)
{
    return ds_send_one_way(ds_sp_channel(), m, seq) == 0 ? 0 : -1;
}

int do_send_update_msg(uint64_t type, int status, const char *text)
{
    if (status < 0 || status > DR_PDOM_STATUS_MAX)
        return -1;
    ds_svc_t *svc = get_dr_pdom_service();
    if (svc == NULL)
        return -1;
    uint64_t seq = pending_seq.load();
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, UPDATE_FIXED_LEN + (text != NULL ? strlen(text) + 1 : 0));
    wire_put_u64(&m.w, seq);
    wire_put_u64(&m.w, type);
    wire_put_u64(&m.w, (uint64_t)status);
    if (text != NULL)
        wire_put_cstr(&m.w, text);
    return do_send_msg(&m, seq);
}

static int do_send_async_msg(uint64_t type)
{
    ds_svc_t *svc = get_dr_pdom_service();
    if (svc == NULL)
        return -1;
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, DR_PDOM_HDR_LEN);
    wire_put_u64(&m.w, ASYNC_SEQ);
    wire_put_u64(&m.w, type);
    return do_send_msg(&m, ASYNC_SEQ);
}

/* 0 for a STATUS reply with status 0, else 1. */
static int set_heartbeat_outcome(const ds_msg_t *reply)
{
    wire_reader_t r;
    uint64_t seq, type, status;
    if (reply->len < STATUS_REPLY_MIN || ds_payload_reader(&r, reply->buf, reply->len) != 0 ||
        wire_get_u64(&r, &seq) != 0 || wire_get_u64(&r, &type) != 0 ||
        wire_get_u64(&r, &status) != 0)
        return 1;
    return (type == DR_PDOM_STATUS && status == 0) ? 0 : 1;
}

extern "C" {

DS_EXPORT int dr_pdom_send_status(int status, const char *text)
{
    return do_send_update_msg(DR_PDOM_STATUS, status, text);
}

DS_EXPORT int dr_pdom_send_progress(const char *text)
{
    return do_send_update_msg(DR_PDOM_PROGRESS, 0, text);
}

DS_EXPORT int dr_pdom_send_pending_complete(void)
{
    return do_send_async_msg(DR_PDOM_PENDING_EVAC_COMPLETE);
}

DS_EXPORT int dr_pdom_send_blacklist_replay(void)
{
    return do_send_async_msg(DR_PDOM_REPLAY_BLACKLIST);
}

DS_EXPORT int dr_pdom_send_heartbeat(void)
{
    return do_send_async_msg(DR_PDOM_HEARTBEAT);
}

DS_EXPORT int dr_pdom_send_set_heartbeat(uint16_t interval)
{
    ds_svc_t *svc = get_dr_pdom_service();
    if (svc == NULL)
        return HEARTBEAT_REFUSED;
    uint64_t seq = pending_seq.load();
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, SET_HEARTBEAT_LEN);
    wire_put_u64(&m.w, seq);
    wire_put_u64(&m.w, DR_PDOM_SET_HEARTBEAT);
    wire_put_u16(&m.w, interval);

    ds_msg_t reply;
    int rc = ds_exchange(ds_sp_channel(), &m, seq, DR_PDOM_TIMEOUT, &reply);
    if (rc != 0 || reply.buf == NULL) {
        free(reply.buf);
        return -1;
    }
    int rv = set_heartbeat_outcome(&reply);
    free(reply.buf);
    return rv;
}

} /* extern "C" */
