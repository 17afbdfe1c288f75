#ifndef DSHOST_HOST_PM_H
#define DSHOST_HOST_PM_H
/* The host's power management, as its script statements and records see
 * it (host_pm.cpp). */
#include <string>

#include "dshost.h"

/* The system's applied policy (pm.applied_policy), read by
 * pmi_get_snmp_applied_policy under host_lock. */
extern int host_pm_applied_policy;

/* Sets pmsvc_policy_change (change) or pmsvc_thread_exit of the domain's
 * record that was listed (also one unlisted since) and signals its thread; false with *why when the
 * domain has no such record or its thread was asked to end. */
bool host_pm_signal(const tarn_t *t, bool change, std::string *why);
/* Waits up to wait_ms for every policy thread of the domain to end. */
bool host_pm_ended(const tarn_t *t, int wait_ms);
/* Where policy threads wait while a gate is closed: before the plug-in's
 * body starts, and in pmi_get_snmp_applied_policy before it is
 * journalled. */
enum host_pm_gate_t { PM_GATE_START = 0, PM_GATE_READ = 1 };
void host_pm_gate(host_pm_gate_t gate, bool closed);
/* Ends the policy threads still running and waits for them. */
void host_pm_fini(void);

#endif
