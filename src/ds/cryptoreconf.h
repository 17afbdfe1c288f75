#ifndef CRYPTORECONF_H
#define CRYPTORECONF_H
/*
 * Crypto-unit reconfiguration: asks a running guest to add or remove the
 * crypto units of given virtual CPUs, over "dr-crypto-mau" and, on
 * platforms with CWQs, "dr-crypto-cwq".
 */
#include <stdint.h>
#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ds_crypto_id_t;

/* Results of both routines; any other negative value is a failure that
 * ended the loop at that id. */
#define DR_CRYPTO_OK        0
#define DR_CRYPTO_FAILED  (-2)   /* at least one id failed: its entry is 1 */
#define DR_CRYPTO_NORESP  (-3)   /* no valid reply */
#define DR_CRYPTO_NOSVC   (-4)   /* service absent */

/* Adds the crypto units of the n virtual CPUs ids to tarnp, one request
 * per id; res (n entries) gets 0 or 1 for each id tried. */
DS_EXPORT int dr_crypto_configure(tarn_t *tarnp, int n, ds_crypto_id_t *ids, int unused,
                                  int *res, response_t *resp);
/* Removes them, forced when force is non-zero. */
DS_EXPORT int dr_crypto_unconfigure(tarn_t *tarnp, int n, ds_crypto_id_t *ids, int force,
                                    int *res, response_t *resp);

#ifdef __cplusplus
}
#endif
#endif
