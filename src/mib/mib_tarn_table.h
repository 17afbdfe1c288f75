#ifndef MIB_TARN_TABLE_H
#define MIB_TARN_TABLE_H
/* Registers tarnTable; 0, the agent's registration code (-1 duplicate) or -2. Main thread, once. */
int tarnTable_init(void);
#endif
