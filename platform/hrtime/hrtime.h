#ifndef PLATFORM_HRTIME_H
#define PLATFORM_HRTIME_H
/* The monotonic high-resolution clock. */
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef int64_t hrtime_t;
/* Nanoseconds of the monotonic clock; never goes back, any thread. */
hrtime_t gethrtime(void);
#ifdef __cplusplus
}
#endif
#endif
