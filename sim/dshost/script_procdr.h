#ifndef DSHOST_SCRIPT_PROCDR_H
#define DSHOST_SCRIPT_PROCDR_H
/* The statements of CPU, crypto-unit and physical-domain reconfiguration
 * (script_procdr.cpp). */
#include "script_internal.h"

bool st_vcpu(runner &r, const stmt &s);
bool st_answer_response(runner &r, const stmt &s);
/* Fails the run when a response answer was left untaken. */
bool procdr_check_end(runner &r);

#endif
