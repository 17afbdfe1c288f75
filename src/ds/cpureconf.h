#ifndef CPURECONF_H
#define CPURECONF_H
/*
 * CPU reconfiguration: asks a running guest to add or remove virtual CPUs
 * over the "dr-cpu" service.
 */
#include <stdint.h>
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int processorid_t;

/* Results of both routines. */
#define DR_CPU_OK         0
#define DR_CPU_ERROR    (-1)   /* service absent, error reply, or another type */
#define DR_CPU_FAILED   (-2)   /* at least one CPU failed: texts in resp */
#define DR_CPU_NORESP   (-3)   /* no valid reply: text in resp */

/* Adds the n CPUs ids to tarnp; res (NULL or n entries) gets each CPU's
 * result. Blocks up to the time-out. */
DS_EXPORT int dr_cpu_configure(tarn_t *tarnp, int n, processorid_t *ids, int unused, int *res,
                               response_t *resp);
/* Removes them, forced when force is non-zero. */
DS_EXPORT int dr_cpu_unconfigure(tarn_t *tarnp, int n, processorid_t *ids, int force, int *res,
                                 response_t *resp);

#ifdef __cplusplus
}
#endif
#endif
