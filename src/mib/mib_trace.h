#ifndef MIB_TRACE_H
#define MIB_TRACE_H
/*
 * The module's debug traces. Every function traces its entry under the
 * token "trace" (source file and line) and under "tarnMIB" (its name);
 * each step or failure it reports is a line under "tarnMIB" after a
 * "trace" line naming its place. Traces are emitted only while the agent's
 * debugging is on and never change behaviour; worker threads may use them.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

/* The "trace" line: where the code is. */
#define MIB_TRACE_HERE() DEBUGMSGTL(("trace", " %s, %d\n", __FILE__, __LINE__))

/* Entry of the calling function, or of the function named name (for units
 * whose traces name a function other than the C++ one that runs). */
#define MIB_TRACE_ENTRY_AS(name)                                                                   \
    do {                                                                                           \
        MIB_TRACE_HERE();                                                                          \
        DEBUGMSGTL(("tarnMIB", "%s\n", (name)));                                                   \
    } while (0)
#define MIB_TRACE_ENTRY() MIB_TRACE_ENTRY_AS(__func__)

/* One step: the "trace" line, then printf-style text under "tarnMIB". */
#define MIB_TRACE(...)                                                                             \
    do {                                                                                           \
        MIB_TRACE_HERE();                                                                          \
        DEBUGMSGTL(("tarnMIB", __VA_ARGS__));                                                      \
    } while (0)

#endif
