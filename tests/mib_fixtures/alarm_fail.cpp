/*
 * Preloaded into the agent: while the file named by TARN_ALARM_FAIL_FILE
 * exists, registering a high-resolution alarm fails (returns 0), so a test
 * can check what the module does with a varbind it cannot defer.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" unsigned int snmp_alarm_register_hr(struct timeval t, unsigned int flags,
    SNMPAlarmCallback *cb, void *cd)
{
    typedef unsigned int real_fn(struct timeval, unsigned int, SNMPAlarmCallback *, void *);
    static real_fn *real = (real_fn *)dlsym(RTLD_NEXT, "snmp_alarm_register_hr");
    const char *flag = getenv("TARN_ALARM_FAIL_FILE");
    if (flag != nullptr && access(flag, F_OK) == 0)
        return 0;
    return real(t, flags, cb, cd);
}
