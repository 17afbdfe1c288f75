#ifndef MIB_TARNMIB_SCALAR_H
#define MIB_TARNMIB_SCALAR_H
/*
 * The module's 14 read-only scalars: capacity and reserved amount of the
 * CPU, memory, crypto-unit and I/O-bus pools with the units of the CPU and
 * memory figures, and the manager's major and minor version.
 */

/* Registers the 14 scalars with the agent; a scalar whose registration
 * fails is left out. Main thread, once, before any table. */
void init_tarnMIB_scalar(void);

/*
 * The manager's version from the first line of "tgr list -p" that holds
 * "VERSION": its major number when which is 1, else its minor; 0 when the
 * program cannot be run or prints no such line. Runs the program and waits
 * for it; main thread (any thread may call it).
 */
int get_tarnVersion_from_tgr(int which);

#endif
