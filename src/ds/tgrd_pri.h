#ifndef TGRD_PRI_H
#define TGRD_PRI_H
/*
 * The daemon's slot for an inventory the service processor sent: the
 * daemon waits on pri_cond for latest_pri to be filled and takes it from
 * there; pri_lock guards the slot.
 */
#include "thr.h"
#include "tgrd_md.h"

#ifdef __cplusplus
extern "C" {
#endif

extern md_t *latest_pri;
extern mutex_t pri_lock;
extern cond_t pri_cond;

#ifdef __cplusplus
}
#endif
#endif
