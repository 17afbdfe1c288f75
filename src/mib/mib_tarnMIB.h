#ifndef MIB_TARNMIB_H
#define MIB_TARNMIB_H
/*
 * The module's only export: registers the scalars and tables and starts the
 * notification poller. Called once by the agent, on its main thread, when it
 * loads the module; returns 0 (a failed table is logged and left out).
 */
extern "C" int init_tarnMIB(void);

/*
 * The identifier of one of the module's objects, as a braced initialiser:
 * the module's root 1.3.6.1.4.1.32473.5.12, then the given arcs.
 * TARN_MIB_OID(1, 1, 3, 6) is vdiskTable. Every OID of the module is built
 * by it, so the root is written here alone.
 */
#define TARN_MIB_OID(...) {1, 3, 6, 1, 4, 1, 32473, 5, 12, __VA_ARGS__}

#endif
