/*
 * Reads a variable or key request in place, checks it against a service's limits and sends the
 * two-word answer. var_req_read comes first: var_req_check relies on the plen and NULL pointers it
 * leaves.
 */
#include "varmsg.h"

#include "ds_msg.h"
#include "wire.h"

/* cmd and status. */
#define RESPONSE_PAYLOAD 8

int var_req_read(const void *msg, uint32_t len, var_req_t *req)
{
    wire_reader_t r;
    *req = var_req_t();
    if (ds_payload_reader(&r, msg, len) != 0)
        return -1;
    // Taken before cmd is read, so its 4 bytes count: a 10-byte body gives 14.
    req->plen = wire_left(&r);
    if (wire_get_u32(&r, &req->cmd) != 0)
        return -1;
    // An unterminated name still returns 0, keeping cmd usable for a reply; var_req_check then
    // refuses the NULL.
    if (wire_get_cstr(&r, &req->name, &req->name_len) != 0) {
        req->name = NULL;
        return 0;
    }
    if (wire_get_cstr(&r, &req->value, &req->value_len) != 0)
        req->value = NULL;
    return 0;
}

uint32_t var_req_check(const var_req_t *req, bool is_set, const var_limits_t *lim)
{
    /* The whole length counts: a payload past 64 KiB is not taken for a
     * short one. */
    if (req->plen >= (is_set ? lim->max_set_plen : lim->max_del_plen))
        return VAR_STATUS_INVALID_NAME;
    if (req->name == NULL || req->name_len == 0 || req->name_len > lim->max_name)
        return VAR_STATUS_INVALID_NAME;
    // A delete needs no value, so a NULL one must not reach the test below.
    if (!is_set)
        return VAR_STATUS_SUCCESS;
    if (req->value == NULL)
        return VAR_STATUS_INVALID_NAME;
    if ((lim->value_required && req->value_len == 0) ||
        (lim->max_value != 0 && req->value_len > lim->max_value))
        return VAR_STATUS_INVALID_VAL;
    return VAR_STATUS_SUCCESS;
}

void var_send_response(ds_svc_t *svc, uint32_t cmd, uint32_t status)
{
    ds_out_msg_t m;
    ds_out_msg_init(&m, svc->hdl, RESPONSE_PAYLOAD);
    wire_put_u32(&m.w, cmd);
    wire_put_u32(&m.w, status);
    (void)ds_send_one_way(svc->chan, &m, 0);
}
