#ifndef VARMSG_H
#define VARMSG_H
/*
 * The requests of "var-config" and "keystore", which share one layout:
 * cmd u32, then for a set the name and the value, for a delete the name,
 * each with its NUL; no request number. Read only within the message.
 * The statuses are shared too.
 */
#include <stddef.h>
#include <stdint.h>

#include "ds_plugin.h"

#define VAR_STATUS_SUCCESS      0
#define VAR_STATUS_NO_SPACE     1
#define VAR_STATUS_INVALID_NAME 2
#define VAR_STATUS_INVALID_VAL  3
#define VAR_STATUS_NOT_PRESENT  4

/* A request as it arrived. name and value point into the message and are
 * NULL when the text does not end within it. */
typedef struct var_req {
    uint32_t cmd;
    size_t plen;                 /* bytes after the handle: cmd and body */
    const char *name;
    size_t name_len;
    const char *value;
    size_t value_len;
} var_req_t;

/* What a service accepts: payloads shorter than max_plen, names of 1 to
 * max_name characters and, for a set, values up to max_value characters
 * (and at least one when value_required). */
typedef struct var_limits {
    size_t max_set_plen;
    size_t max_del_plen;
    size_t max_name;
    size_t max_value;            /* 0: the payload bounds the value */
    bool value_required;
} var_limits_t;

/* Reads the request in msg (len bytes from the handle on); -1 when the
 * message is too short for cmd. */
int var_req_read(const void *msg, uint32_t len, var_req_t *req);

/* The status of a set (is_set) or delete before anything is changed:
 * 0 when it is within the limits, else the status that refuses it. */
uint32_t var_req_check(const var_req_t *req, bool is_set, const var_limits_t *lim);

/* Sends the 24-byte response (cmd, status) one way on the requester's
 * service. */
void var_send_response(ds_svc_t *svc, uint32_t cmd, uint32_t status);

#endif
