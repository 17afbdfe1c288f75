/*
 * The module entry: the agent calls init_tarnMIB once when it loads the
 * module. It registers the tables one after the other through the table
 * list; a table that fails is logged and left out.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <libxml/parser.h>

#include "mib_res_tables.h"
#include "mib_tables.h"
#include "mib_tarn_table.h"
#include "mib_tarnMIB_scalar.h"
#include "mib_tarnMIB.h"
#include "mib_tarnMIB_trap.h"
#include "mib_trace.h"

namespace {

struct tarnMIB_table_t {
    const char *name;
    int (*init)(void);
};

const tarnMIB_table_t tarnMIB_tables[] = {
    {"tarnTable", tarnTable_init},
    {"vcpuTable", vcpuTable_init},
    {"vmemTable", vmemTable_init},
    {"vmemPhysBindTable", vmemPhysBindTable_init},
    {"vdsTable", vdsTable_init},
    {"vdsdevTable", vdsdevTable_init},
    {"vdiskTable", vdiskTable_init},
    {"vswTable", vswTable_init},
    {"vnetTable", vnetTable_init},
    {"envVarsTable", envVarsTable_init},
    {"vccTable", vccTable_init},
    {"vconsTable", vconsTable_init},
    {"vconsVccRelTable", vconsVccRelTable_init},
    {"cryptoTable", cryptoTable_init},
    {"iobusTable", iobusTable_init},
    {"policyTable", policyTable_init},
    {"spconfigTable", spconfigTable_init},
    {"coreTable", coreTable_init},
    {nullptr, nullptr},
};

} // namespace

extern "C" int init_tarnMIB(void)
{
    MIB_TRACE_ENTRY_AS("init_tarnMIB");
    /* The workers parse replies: the XML library is set up before any starts. */
    xmlInitParser();

    init_tarnMIB_scalar();

    int result = 0;
    for (const tarnMIB_table_t *row = tarnMIB_tables; row->name != nullptr; row++) {
        int rc = row->init();
        switch (rc) {
        case 0:
            DEBUGMSGTL(("tarnMIB", "registered table %s\n", row->name));
            break;
        case -1:
            snmp_log(LOG_ERR, "tarnMIB: table %s initialization failed: duplicate registration\n", row->name);
            break;
        case -2:
            snmp_log(LOG_ERR, "tarnMIB: table %s initialization failed: agent registration failure\n", row->name);
            break;
        default:
            snmp_log(LOG_ERR, "tarnMIB: table %s initialization failed: unknown reason\n", row->name);
            break;
        }
        if (rc > result)
            result = rc;
    }

    /* Last, once every table stands: the notification poller. */
    init_tarnMIB_trap();
    return result;
}
