#ifndef DSHOST_SCRIPT_PM_H
#define DSHOST_SCRIPT_PM_H
/* The statements of power policy and of variables and keys
 * (script_pm.cpp). */
#include "script_internal.h"

bool st_pm_change(runner &r, const stmt &s);
bool st_pm_exit(runner &r, const stmt &s);
bool st_pm_ended(runner &r, const stmt &s);
bool st_pm_gate(runner &r, const stmt &s);
bool st_tarn_var(runner &r, const stmt &s);
bool st_tarn_vars(runner &r, const stmt &s);

#endif
