#ifndef INVENTORY_H
#define INVENTORY_H
/*
 * The "pri" plug-in: asks the service processor for the physical resource
 * inventory and hands it to the daemon; answers each guest with the part
 * of it that the guest's bound I/O devices lead to.
 */
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tells the guest that its inventory changed: 2 when the guest has no
 * registered "pri" service (nothing sent), else the send's result. */
DS_EXPORT int pri_request_update(tarn_t *tarnp);

#ifdef __cplusplus
}
#endif
#endif
