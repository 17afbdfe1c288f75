#ifndef MEMFAULTAGENT_H
#define MEMFAULTAGENT_H
/*
 * The "fma-mem-service" plug-in: asks a guest's operating system to
 * retire a page of its memory, for the fault manager's memory service.
 */
#include "ds_plugin.h"
#include "tgrd_fma.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Retires the page at real address raddr of tarnp for req; fills the
 * result, status, res_addr and res_length of resp. 0 when the guest
 * answered, -1 without the service, else the send's error number. */
DS_EXPORT int fma_mem_page_retire(tarn_t *tarnp, uint64_t raddr, fma_mem_service_req_t *req,
                                  fma_mem_resp_t *resp);

#ifdef __cplusplus
}
#endif
#endif
