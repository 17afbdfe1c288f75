#ifndef MIB_TARNMIB_H
#define MIB_TARNMIB_H
/*
 * The module's only export: registers the scalars and tables and starts the
 * notification poller. Called once by the agent, on its main thread, when it
 * loads the module; returns 0 (a failed table is logged and left out).
 */
extern "C" int init_tarnMIB(void);
#endif
