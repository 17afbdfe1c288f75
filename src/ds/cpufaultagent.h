#ifndef CPUFAULTAGENT_H
#define CPUFAULTAGENT_H
/*
 * The "fma-cpu-service" plug-in: reads or sets the state of a guest's
 * CPU through its operating system, for the daemon's CPU status functions.
 */
#include "ds_plugin.h"
#include "tgrd_fma.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both send req's msg_type for CPU cpuid of tarnp and copy the guest's
 * req_num, result and status into resp: 0 when the guest answered, -1
 * without the service, else the send's error number. */
DS_EXPORT int fma_cpu_get_p_status(tarn_t *tarnp, processorid_t cpuid, fma_cpu_service_req_t *req,
                                   fma_cpu_resp_t *resp);
DS_EXPORT int fma_cpu_set_p_status(tarn_t *tarnp, processorid_t cpuid, fma_cpu_service_req_t *req,
                                   fma_cpu_resp_t *resp);
/* The service's data handler, exported for the daemon. */
DS_EXPORT void fma_cpu_data_handler(ds_svc_t *svc, void *msg, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
