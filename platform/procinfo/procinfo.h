#ifndef PLATFORM_PROCINFO_H
#define PLATFORM_PROCINFO_H
/*
 * Processor information: the clock of one processor (strand) by its id.
 *
 * On Linux a processor id is a CPU number that exists in sysfs and is
 * online. Its clock is the "cpu MHz" line of /proc/cpuinfo for that CPU,
 * or the highest frequency cpufreq gives for it. The environment variable
 * TARN_PI_CLOCK_MHZ (a positive decimal number) pins the clock of every
 * processor that answers, so that tests see a known value.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int processorid_t;

/* The highest processor id the system can have. */
#define PI_MAX_PROCESSOR_ID 4095

#define PI_TYPELEN 16
#define PI_FPUTYPE 32

typedef struct {
    int pi_state;                       /* 1 online */
    char pi_processor_type[PI_TYPELEN]; /* e.g. "x86_64" */
    char pi_fputypes[PI_FPUTYPE];
    int pi_clock;                       /* MHz */
} processor_info_t;

/* Fills *info for processor id and returns 0; -1 with errno EINVAL when
 * no such processor exists, is offline, or gives no clock. Keeps no state;
 * any thread may call it. */
int processor_info(processorid_t id, processor_info_t *info);

#ifdef __cplusplus
}
#endif
#endif
