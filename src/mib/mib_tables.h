#ifndef MIB_TABLES_H
#define MIB_TABLES_H
/*
 * Initialisers of the CPU, core, crypto-unit, I/O-bus, configuration and
 * console tables. Each registers its table with the agent and starts the
 * table's refresh worker; 0, the agent's registration code (-1 duplicate)
 * or -2 for any other failure. Main thread, once, from the module entry.
 */
int vcpuTable_init(void);
int coreTable_init(void);
int cryptoTable_init(void);
int iobusTable_init(void);
int envVarsTable_init(void);
int policyTable_init(void);
int spconfigTable_init(void);
int vccTable_init(void);
int vconsTable_init(void);
int vconsVccRelTable_init(void);
#endif
