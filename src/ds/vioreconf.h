#ifndef VIORECONF_H
#define VIORECONF_H
/*
 * Virtual-I/O reconfiguration: asks a running guest to configure or
 * unconfigure a virtual I/O device over the "dr-vio" service.
 */
#include <stdint.h>
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of both routines. */
#define DR_VIO_OK                 0
#define DR_VIO_NOSVC           (-120)  /* service absent or not registered */
#define DR_VIO_RESULT2         (-121)  /* the guest answered result 2 */
#define DR_VIO_RESULT1         (-122)  /* the guest answered result 1 */
#define DR_VIO_NORESP          (-123)  /* no valid reply */
#define DR_VIO_RESULT1_STATUS1 (-125)  /* result 1, status 1, to a configure */
#define DR_VIO_NONAME          (-126)  /* no device name */
#define DR_VIO_RESULT3         (-127)  /* the guest answered result 3 */

/* Request types: "IOC", "IOU", "IOF" in the low three bytes. */
#define DR_VIO_CONFIGURE          0x494f43u
#define DR_VIO_UNCONFIGURE        0x494f55u
#define DR_VIO_FORCE_UNCONFIGURE  0x494f46u

#define DR_VIO_TIMEOUT            60   /* seconds */
#define DR_VIO_MAXNAMELEN         64   /* with the NUL */

/* Asks the guest tarnp to configure device dev_id named name; failure
 * texts go to resp. One of the DR_VIO_* results. Blocks up to the
 * time-out; any daemon thread but the receive thread. */
DS_EXPORT int dr_vio_configure(tarn_t *tarnp, uint64_t dev_id, char *name,
                               int unused, response_t *resp);
/* The same for an unconfigure, forced when force is non-zero. */
DS_EXPORT int dr_vio_unconfigure(tarn_t *tarnp, uint64_t dev_id, char *name,
                                 int force, response_t *resp);

#ifdef __cplusplus
}
#endif
#endif
