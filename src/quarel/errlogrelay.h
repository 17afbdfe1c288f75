#ifndef ERRLOGRELAY_H
#define ERRLOGRELAY_H
/*
 * The "agent-errlog-backup" plug-in: error-log records relayed by the
 * error-log agent go to the service processor.
 */
#include <stdint.h>

#include "ds_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends a complete data message of len bytes (from its frame header on)
 * one way to the service processor, with the service's own handle put
 * in: the send's result, -1 when the service is absent or not
 * registered. The caller keeps msg. */
typedef int relay_send_aerl_bk_f(void *msg, uint32_t len);
DS_EXPORT relay_send_aerl_bk_f relay_send_aerl_bk;

#ifdef __cplusplus
}
#endif
#endif
