#ifndef TGRD_FMA_H
#define TGRD_FMA_H
/*
 * The fault manager's memory and CPU requests and their answers, in host
 * order, as the fault-management plug-ins and the daemon hand them to
 * each other; the daemon's CPU status functions and its optional
 * page-retire hooks.
 */
#include <stdint.h>

#include "tgrd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fma_mem_service_req {
    uint64_t req_num;
    uint32_t msg_type;
    uint32_t _resvd;
    uint64_t addr;
    uint64_t length;
} fma_mem_service_req_t;

typedef struct fma_mem_resp {
    uint64_t req_num;
    uint32_t result;
    uint32_t status;
    uint64_t res_addr;
    uint64_t res_length;
} fma_mem_resp_t;

typedef struct fma_cpu_service_req {
    uint64_t req_num;
    uint32_t msg_type;           /* 0: read the CPU's state; else set it */
    uint32_t cpu_id;
} fma_cpu_service_req_t;

typedef struct fma_cpu_resp {
    uint64_t req_num;
    uint32_t result;
    uint32_t status;
} fma_cpu_resp_t;

typedef int processorid_t;

/* The guest agents' exported routines, as their callers look them up. */
typedef int (*ds_page_retire_f)(tarn_t *tarnp, uint64_t raddr, fma_mem_service_req_t *req,
                                fma_mem_resp_t *resp);
typedef int (*ds_cpu_status_f)(tarn_t *tarnp, processorid_t cpuid, fma_cpu_service_req_t *req,
                               fma_cpu_resp_t *resp);

/* Read or set a CPU's state through its domain; 0 when answered. */
int fma_cpu_svc_get_p_status(fma_cpu_service_req_t *req, fma_cpu_resp_t *resp);
int fma_cpu_svc_set_p_status(fma_cpu_service_req_t *req, fma_cpu_resp_t *resp);

/* Offered by some daemons only (NULL otherwise): init refuses a retire
 * with 0; start follows a guest's retire; isolate takes a page nobody
 * owns. */
int page_retire_init_extent(uint64_t *pa) __attribute__((weak));
void page_retire_start_pa_extent(tarn_t *tarnp) __attribute__((weak));
void page_isolate_extent(uint64_t *pa) __attribute__((weak));

#ifdef __cplusplus
}
#endif
#endif
