/*
 * Gives the script runner one function per statement, each taking the run's state and the
 * statement's tokens and returning whether it succeeded.
 */
#ifndef DSHOST_SCRIPT_PRI_H
#define DSHOST_SCRIPT_PRI_H
/* Statements for the inventory and fault-management scripts. */
#include "script_internal.h"

bool st_pri_fm_md(runner &r, const stmt &s);
bool st_latest_pri(runner &r, const stmt &s);
bool st_pri_iodevice(runner &r, const stmt &s);
bool st_bind_iodevice(runner &r, const stmt &s);
bool st_cpu_owner(runner &r, const stmt &s);
bool st_fail_md_gen(runner &r, const stmt &s);

#endif
