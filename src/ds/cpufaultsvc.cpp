/*
 * The "fma-phys-cpu-service" plug-in: the fault manager's CPU state
 * requests, answered on the sequencer through the daemon's CPU status
 * functions.
 */
#include "ds_desc.h"
#include "fma_msg.h"

#define FMA_PHYS_CPU_SVC "fma-phys-cpu-service"

/* msg_type 0 reads the CPU's state; every other value sets it. */
#define FMA_CPU_GET_STATUS 0u

static void cpu_seq_handler(ds_svc_t *svc, void *msg, uint32_t len);

/* Every request is answered on the sequencer. */
static void cpu_data_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    ds_seq_enqueue(svc, msg, len);
}

static svc_ops_t cpu_ops = {
    .reg_handler = NULL,
    .unreg_handler = NULL,
    .data_handler = cpu_data_handler,
    .seq_handler = cpu_seq_handler,
    .data = NULL,
};

static const char *const cpu_chans[] = { "fmactl", "spds" };
static const ds_service_t cpu_services[] = {
    { .id = FMA_PHYS_CPU_SVC, .props = 1, .ops = &cpu_ops },
};
static const prot_version_t cpu_versions[] = { { 1, 0 } };

static const ds_plugin_desc_t cpu_desc = {
    .chans = cpu_chans,
    .services = cpu_services,
    .versions = cpu_versions,
    .lib_templates = {},
};

DS_PLUGIN_ENTRY_POINTS(cpu_desc)

static void cpu_seq_handler(ds_svc_t *svc, void *msg, uint32_t len)
{
    fma_cpu_service_req_t req;
    if (fma_cpu_req_read(msg, len, &req) != 0)
        return;
    fma_cpu_resp_t resp = {};
    int rc = req.msg_type == FMA_CPU_GET_STATUS ? fma_cpu_svc_get_p_status(&req, &resp)
                                                : fma_cpu_svc_set_p_status(&req, &resp);
    if (rc != 0) {
        resp.result = FMA_FAIL_RESULT;
        resp.status = FMA_FAIL_STATUS;
    }
    resp.req_num = req.req_num;
    (void)fma_cpu_answer(svc, &resp);
}
