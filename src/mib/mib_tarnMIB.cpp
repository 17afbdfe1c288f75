/*
 * The module entry: the agent calls init_tarnMIB once when it loads the
 * module. It registers the tables one after the other through the table
 * list; a table that fails is logged and left out.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <libxml/parser.h>
#include <malloc.h>

#include "mib_tarnMIB_scalar.h"
#include "mib_tarnMIB.h"
#include "mib_tarnMIB_trap.h"
#include "mib_table.h"
#include "mib_tgr_kept.h"
#include "mib_trace.h"

/*
 * The module's tables in registration order: row(name in the messages
 * below, initialiser). Each initialiser is its unit's only visible
 * function (0, the agent's registration code, -1 for a duplicate, or -2);
 * a new table is one more row here.
 */
#define TARNMIB_TABLES(row)                                                                        \
    row("tarnTable", tarnTable_init)                                                               \
    row("vcpuTable", vcpuTable_init)                                                               \
    row("vmemTable", vmemTable_init)                                                               \
    row("vmemPhysBindTable", vmemPhysBindTable_init)                                               \
    row("vdsTable", vdsTable_init)                                                                 \
    row("vdsdevTable", vdsdevTable_init)                                                           \
    row("vdiskTable", vdiskTable_init)                                                             \
    row("vswTable", vswTable_init)                                                                 \
    row("vnetTable", vnetTable_init)                                                               \
    row("envVarsTable", envVarsTable_init)                                                         \
    row("vccTable", vccTable_init)                                                                 \
    row("vconsTable", vconsTable_init)                                                             \
    row("vconsVccRelTable", vconsVccRelTable_init)                                                 \
    row("cryptoTable", cryptoTable_init)                                                           \
    row("iobusTable", iobusTable_init)                                                             \
    row("policyTable", policyTable_init)                                                           \
    row("spconfigTable", spconfigTable_init)                                                       \
    row("coreTable", coreTable_init)

#define TARNMIB_DECLARE_INIT(name, init) int init(void);
TARNMIB_TABLES(TARNMIB_DECLARE_INIT)
#undef TARNMIB_DECLARE_INIT

namespace {

struct tarnMIB_table_t {
    const char *name;
    int (*init)(void);
};

#define TARNMIB_TABLE_ROW(name, init) {name, init},
const tarnMIB_table_t tarnMIB_tables[] = {
    TARNMIB_TABLES(TARNMIB_TABLE_ROW)
    {nullptr, nullptr},
};
#undef TARNMIB_TABLE_ROW

} // namespace

extern "C" int init_tarnMIB(void)
{
    MIB_TRACE_ENTRY_AS("init_tarnMIB");
    /* The workers parse replies: the XML library is set up before any starts. */
    xmlInitParser();

    /* Twenty threads parse replies; an arena each would hold the peak of
     * every one of them. Two arenas keep memory near what is in use. */
    mallopt(M_ARENA_MAX, 2);
    /* Every question to the manager is asked once per user and window. */
    tgr_kept_enable(MIB_REFRESH_WINDOW_MS);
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
